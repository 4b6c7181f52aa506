// Why an index was not made: each reason leaves its own last-failure record, which the command
// line and the C interface hand on to the person who asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "platform/platform.h"
#include "repman/time.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using test_support::IndexDirectory;
using test_support::TempEnvironment;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class IndexReasons : public ::testing::Test {
protected:
    void SetUp() override {
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
        manager.SetIndexExtensions({"*.??o", "*.zip"});
        test_support::WriteFile(env.Drive('D') / "afile", "not a directory");
    }

    // The record GenerateIndex leaves for `indexPath`; it must have answered -1.
    std::string Reason(const CString& indexPath) {
        manager.SetIndexPath(indexPath);
        EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1) << indexPath;
        return platform::LastFailure();
    }

    TempEnvironment env;
    IndexDirectory empty{env, "empty"};
    CRepMan manager;
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
};

TEST_F(IndexReasons, EachReasonForNoIndexIsNamedWithTheDirectory) {
    struct Case {
        CString indexPath;
        std::vector<std::string> named;  // parts the record holds
        std::vector<std::string> unsaid;  // parts it must not hold
    };
    const std::vector<Case> cases = {
        {"D:\\missing\\", {"D:\\missing\\", "does not exist"}, {"write", "pattern"}},
        {"D:\\missing\\deeper\\", {"D:\\missing\\deeper\\", "does not exist"}, {"write"}},
        {"D:\\afile\\", {"D:\\afile\\", "not a directory"}, {"write", "does not exist"}},
        // An empty directory: nothing was to be written, so nothing is said about writing.
        {empty.Text(), {empty.Text(), "no data file matches the patterns *.??o *.zip"}, {"write", "exist"}},
    };
    for (const Case& c : cases) {
        const std::string reason = Reason(c.indexPath);
        for (const std::string& part : c.named) EXPECT_TRUE(Contains(reason, part)) << c.indexPath << ": " << reason;
        for (const std::string& part : c.unsaid) EXPECT_FALSE(Contains(reason, part)) << c.indexPath << ": " << reason;
    }
}

TEST_F(IndexReasons, FilesOfOtherPatternsDoNotCountAsData) {
    empty.Add("notes.txt");
    const std::string reason = Reason(empty.Text());
    EXPECT_TRUE(Contains(reason, "no data file matches the patterns *.??o *.zip")) << reason;
}

TEST_F(IndexReasons, OnlyThePatternsSearchedAreNamed) {
    manager.SetIndexExtensions({"*.??o", "*.*", "*.zip"});
    const std::string reason = Reason(empty.Text());
    EXPECT_TRUE(Contains(reason, "no data file matches the patterns *.??o *.*")) << reason;
    EXPECT_FALSE(Contains(reason, "*.zip")) << "patterns after *.* are not searched: " << reason;
}

// With both switches off nothing is looked at: no other reason is given for the -1, whatever the
// index path (the interfaces name the switches in their own terms).
TEST_F(IndexReasons, BothSwitchesOffGiveNoOtherReason) {
    manager.DisableReporting(ReportStorageIndex);
    manager.DisableReporting(ReportStorage00Index);
    EXPECT_EQ(Reason("D:\\missing\\"), "");
}

TEST_F(IndexReasons, AFileThatCannotBeWrittenIsNamedWithTheSystemsReason) {
    empty.Add("a.05o");
    std::filesystem::create_directories(empty.Host() / "index.htm" / "blocked");
    const std::string reason = Reason(empty.Text());
    EXPECT_TRUE(Contains(reason, "write index")) << reason;
    EXPECT_TRUE(Contains(reason, empty.Text() + "index.htm")) << reason;
    EXPECT_FALSE(Contains(reason, "no data file")) << reason;
}

TEST_F(IndexReasons, ASuccessLeavesNoReason) {
    empty.Add("a.05o");
    Reason("D:\\missing\\");
    manager.SetIndexPath(empty.Text());
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_STREQ(platform::LastFailure(), "");
}

}  // namespace
}  // namespace repman
