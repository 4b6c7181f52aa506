// Mirroring the host's XSL tree, with links in it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "reports/copy_tree.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

class CopyTree : public ::testing::Test {
protected:
    fs::path Source() const { return env.Drive('E') / "XMLRes"; }
    fs::path Target() const { return env.Drive('D') / "copy"; }
    TempEnvironment env;
};

TEST_F(CopyTree, NestedTreeIsMirroredAtEveryDepthWithoutFollowingALinkLoop) {
    fs::create_directories(Source() / "a" / "b" / "c");
    fs::create_directories(Source() / "empty");
    WriteFile(Source() / "top.xsl", "top");
    WriteFile(Source() / "no_extension", "plain");
    WriteFile(Source() / "a" / "one.css", "one");
    WriteFile(Source() / "a" / "b" / "two.js", "two");
    WriteFile(Source() / "a" / "b" / "c" / "three.xsl", "three");
    // A loop back to the top of the tree, and one to its own directory.
    fs::create_directory_symlink(Source(), Source() / "a" / "b" / "up");
    fs::create_directory_symlink(".", Source() / "a" / "here");
    // A link to a file is copied as the file it names.
    fs::create_symlink(Source() / "top.xsl", Source() / "a" / "top-link.xsl");
    fs::create_directories(Target());

    reports::CopyTree("E:\\XMLRes\\", "D:\\copy\\");

    EXPECT_EQ(ReadFile(Target() / "top.xsl"), "top");
    EXPECT_EQ(ReadFile(Target() / "no_extension"), "plain");
    EXPECT_EQ(ReadFile(Target() / "a" / "one.css"), "one");
    EXPECT_EQ(ReadFile(Target() / "a" / "b" / "two.js"), "two");
    EXPECT_EQ(ReadFile(Target() / "a" / "b" / "c" / "three.xsl"), "three");
    EXPECT_EQ(ReadFile(Target() / "a" / "top-link.xsl"), "top");
    EXPECT_TRUE(fs::is_directory(Target() / "empty"));
    EXPECT_FALSE(fs::exists(Target() / "a" / "b" / "up"));
    EXPECT_FALSE(fs::exists(Target() / "a" / "here"));
    EXPECT_FALSE(fs::is_symlink(Target() / "a" / "top-link.xsl"));
}

TEST_F(CopyTree, CopiesOverExistingFilesAndDeletesNothing) {
    fs::create_directories(Source() / "sub");
    WriteFile(Source() / "report.xsl", "new report");
    WriteFile(Source() / "sub" / "inner.xsl", "new inner");
    fs::create_directories(Target() / "sub");
    WriteFile(Target() / "report.xsl", "old report, longer than the new one");
    WriteFile(Target() / "sub" / "inner.xsl", "old inner");
    WriteFile(Target() / "sub" / "mine.xsl", "kept");

    // Without a final backslash on the destination the entries are still joined by one.
    reports::CopyTree("E:\\XMLRes", "D:\\copy");

    EXPECT_EQ(ReadFile(Target() / "report.xsl"), "new report");
    EXPECT_EQ(ReadFile(Target() / "sub" / "inner.xsl"), "new inner");
    EXPECT_EQ(ReadFile(Target() / "sub" / "mine.xsl"), "kept");
}

TEST_F(CopyTree, EntryThatCannotBeCopiedIsPassedOver) {
    fs::create_directories(Source() / "blocked");
    fs::create_directories(Source() / "open");
    WriteFile(Source() / "blocked" / "x.xsl", "x");
    WriteFile(Source() / "open" / "y.xsl", "y");
    WriteFile(Source() / "z.xsl", "z");
    fs::create_directories(Target());
    // A file where the counterpart directory should be: that subtree cannot be made.
    WriteFile(Target() / "blocked", "a file in the way");

    reports::CopyTree("E:\\XMLRes\\", "D:\\copy\\");

    EXPECT_EQ(ReadFile(Target() / "blocked"), "a file in the way");
    EXPECT_EQ(ReadFile(Target() / "open" / "y.xsl"), "y");
    EXPECT_EQ(ReadFile(Target() / "z.xsl"), "z");
}

TEST_F(CopyTree, TreeCopiedOntoItselfKeepsItsFiles) {
    // The host's resources can be the copy itself when the root is set up beside the host program.
    fs::create_directories(Source() / "sub");
    WriteFile(Source() / "report.xsl", "report");
    WriteFile(Source() / "sub" / "inner.xsl", "inner");
    reports::CopyTree("E:\\XMLRes\\", "E:\\XMLRes\\");
    EXPECT_EQ(ReadFile(Source() / "report.xsl"), "report");
    EXPECT_EQ(ReadFile(Source() / "sub" / "inner.xsl"), "inner");
}

TEST_F(CopyTree, PipeInTheSourceIsPassedOverWithoutWaitingForAWriter) {
    // Opening a named pipe for reading waits for a writer that never comes; the copy must not.
    fs::create_directories(Source());
    WriteFile(Source() / "before.xsl", "before");
    ASSERT_EQ(::mkfifo((Source() / "pipe.xsl").c_str(), 0600), 0);
    WriteFile(Source() / "after.xsl", "after");
    fs::create_directories(Target());
    // A pipe in the destination is no file to copy over either.
    WriteFile(Source() / "target-pipe.xsl", "source file");
    ASSERT_EQ(::mkfifo((Target() / "target-pipe.xsl").c_str(), 0600), 0);

    reports::CopyTree("E:\\XMLRes\\", "D:\\copy\\");

    EXPECT_EQ(ReadFile(Target() / "before.xsl"), "before");
    EXPECT_EQ(ReadFile(Target() / "after.xsl"), "after");
    EXPECT_FALSE(fs::exists(Target() / "pipe.xsl"));
    EXPECT_TRUE(fs::is_fifo(Target() / "target-pipe.xsl"));
}

TEST_F(CopyTree, MissingSourceCopiesNothing) {
    fs::create_directories(Target());
    reports::CopyTree("E:\\nowhere\\", "D:\\copy\\");
    EXPECT_TRUE(fs::is_empty(Target()));
}

}  // namespace
}  // namespace repman
