// Files on the Win32 side: the accounting file held without sharing, text written with CR LF,
// the index files replaced whole, copies and directories through the Win32 calls.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

std::set<std::string> Entries(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(ExclusiveAppendFileWin32, HeldWithoutSharingAppendsWithCrLf) {
    TempEnvironment env;
    WriteFile("D:\\acc.txt", "old\r\n");
    ExclusiveAppendFile file;
    ASSERT_TRUE(file.Open("D:\\acc.txt"));

    // Nobody else gets the file while it is held, not even for reading.
    const HANDLE other = ::CreateFileA("D:\\acc.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    ExclusiveAppendFile second;
    EXPECT_FALSE(second.Open("D:\\acc.txt"));

    EXPECT_TRUE(file.AppendWhole("a;b\n"));
    EXPECT_TRUE(file.AppendWhole("c;d\n"));
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFile("D:\\acc.txt"), "old\r\na;b\r\nc;d\r\n");

    // Free again once closed; a new open appends rather than truncates.
    ASSERT_TRUE(second.Open("D:\\acc.txt"));
    EXPECT_TRUE(second.AppendWhole("e\n"));
    EXPECT_TRUE(second.Close());
    EXPECT_EQ(ReadFile("D:\\acc.txt"), "old\r\na;b\r\nc;d\r\ne\r\n");
}

TEST(ExclusiveAppendFileWin32, OpenFailsInMissingDirectory) {
    TempEnvironment env;
    ExclusiveAppendFile file;
    EXPECT_FALSE(file.Open("D:\\missing\\acc.txt"));
    EXPECT_FALSE(file.AppendWhole("x\n"));
}

TEST(ReplacementFileWin32, CommitReplacesWholeAndLeavesNoTemporaryFile) {
    TempEnvironment env;
    std::filesystem::create_directories("D:\\Index");
    WriteFile("D:\\Index\\index.htm", "old contents");
    {
        ReplacementFile file;
        ASSERT_TRUE(file.Open("D:\\Index\\index.htm"));
        EXPECT_TRUE(file.Write("<html>\n"));
        // Until the commit readers see the old file.
        EXPECT_EQ(ReadFile("D:\\Index\\index.htm"), "old contents");
        // More than one write buffer's worth goes through as well.
        EXPECT_TRUE(file.Write(std::string(100000, 'x') + "\n"));
        EXPECT_TRUE(file.Commit());
    }
    EXPECT_EQ(ReadFile("D:\\Index\\index.htm"), "<html>\r\n" + std::string(100000, 'x') + "\r\n");
    EXPECT_EQ(Entries("D:\\Index"), (std::set<std::string>{"index.htm"}));
}

TEST(ReplacementFileWin32, WithoutCommitTargetStaysAndTemporaryFileGoes) {
    TempEnvironment env;
    std::filesystem::create_directories("D:\\Index");
    WriteFile("D:\\Index\\00Index", "old");
    {
        ReplacementFile file;
        ASSERT_TRUE(file.Open("D:\\Index\\00Index"));
        EXPECT_TRUE(file.Write("new\n"));
    }
    EXPECT_EQ(ReadFile("D:\\Index\\00Index"), "old");
    EXPECT_EQ(Entries("D:\\Index"), (std::set<std::string>{"00Index"}));

    ReplacementFile missing;
    EXPECT_FALSE(missing.Open("D:\\NoSuchDir\\00Index"));
    EXPECT_FALSE(missing.Commit());
}

TEST(ReplacementFileWin32, CommitFailsWhenTargetCannotBeReplaced) {
    TempEnvironment env;
    std::filesystem::create_directories("D:\\Index\\index.htm");  // a directory in the way
    ReplacementFile file;
    ASSERT_TRUE(file.Open("D:\\Index\\index.htm"));
    EXPECT_TRUE(file.Write("x\n"));
    EXPECT_FALSE(file.Commit());
    EXPECT_TRUE(std::filesystem::is_directory("D:\\Index\\index.htm"));
    EXPECT_EQ(Entries("D:\\Index"), (std::set<std::string>{"index.htm"}));
}

TEST(FilesWin32, CopyOverwritesOnlyWhenAllowed) {
    TempEnvironment env;
    WriteFile("D:\\a.xsl", "new");
    WriteFile("E:\\b.xsl", "old");
    EXPECT_FALSE(CopyFile("D:\\a.xsl", "E:\\b.xsl", true));
    EXPECT_EQ(ReadFile("E:\\b.xsl"), "old");
    EXPECT_TRUE(CopyFile("D:\\a.xsl", "E:\\b.xsl", false));
    EXPECT_EQ(ReadFile("E:\\b.xsl"), "new");
    EXPECT_FALSE(CopyFile("D:\\missing.xsl", "E:\\c.xsl", false));
}

TEST(FilesWin32, DirectoriesAndCurrentDirectory) {
    TempEnvironment env;
    EXPECT_TRUE(MakeDirectory("D:\\Reports"));
    EXPECT_FALSE(MakeDirectory("D:\\Reports")) << "exists already";
    EXPECT_TRUE(CreateDirectory("D:\\Reports\\Year.05"));
    EXPECT_FALSE(CreateDirectory("D:\\Reports\\Year.05"));
    EXPECT_FALSE(CreateDirectory("D:\\No\\Parent"));
    EXPECT_FALSE(MakeDirectory("D:\\No\\Parent"));
    EXPECT_TRUE(ChangeDirectory("D:\\Reports\\Year.05"));
    EXPECT_EQ(GetCurrentDirectory(), "D:\\Reports\\Year.05");
    EXPECT_FALSE(ChangeDirectory("D:\\Missing"));
    EXPECT_EQ(GetCurrentDirectory(), "D:\\Reports\\Year.05");
    EXPECT_EQ(NativePath("D:\\Reports\\x"), "D:\\Reports\\x");

    WriteFile("D:\\Reports\\r.txt", "x");
    EXPECT_TRUE(CanOpenForReading("D:\\Reports\\r.txt"));
    EXPECT_FALSE(CanOpenForReading("D:\\Reports\\none.txt"));
}

}  // namespace
}  // namespace repman::platform

namespace repman::platform {
namespace {

// The page declares the code page that names are written in, by the name browsers know it under.
TEST(PageEncoding, NamesTheAnsiCodePage) {
    const UINT codePage = ::GetACP();
    const std::string name = PageEncodingName();
    if (codePage >= 1250 && codePage <= 1258) {
        EXPECT_EQ(name, "windows-" + std::to_string(codePage));
    } else if (codePage == 65001) {
        EXPECT_EQ(name, "UTF-8");
    } else {
        EXPECT_FALSE(name.empty()) << codePage;
    }
}

// A temporary file of the replacement writer has the reserved form the collection leaves out,
// and one whose process is gone is removed by the next writer of the same file.
TEST(ReplacementTemporaries, ReservedFormAndStaleOnesRemoved) {
    TempEnvironment env;
    const auto dir = env.Drive('D') / "idx";
    std::filesystem::create_directories(dir);
    // A process id that no process has: ids are multiples of four, and this one is far beyond any.
    const std::string stale = "index.htm.~4294967292-1.tmp";
    const std::string lookalike = "index.htm.tmp";
    WriteFile(dir / stale, "left by a run that died");
    WriteFile(dir / lookalike, "someone's own");
    EXPECT_TRUE(IsReplacementTemporaryName(stale));
    EXPECT_FALSE(IsReplacementTemporaryName(lookalike));
    {
        ReplacementFile page;
        ASSERT_TRUE(page.Open("D:\\idx\\index.htm"));
        std::set<std::string> during = Entries(dir);
        EXPECT_EQ(during.count(stale), 0u);
        during.erase(lookalike);
        ASSERT_EQ(during.size(), 1u);
        EXPECT_TRUE(IsReplacementTemporaryName(*during.begin())) << *during.begin();
        ASSERT_TRUE(page.Write("page\n"));
        ASSERT_TRUE(page.Commit());
    }
    EXPECT_EQ(Entries(dir), (std::set<std::string>{"index.htm", lookalike}));
}

}  // namespace
}  // namespace repman::platform
