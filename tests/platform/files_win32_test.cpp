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
// The texts of the index files are UTF-8: the operator's texts come from the code page, names
// from UTF-16 without loss, even a lone surrogate that a Windows name may hold.
TEST(PageEncoding, TextsAreConvertedToUtf8WithoutLoss) {
    ASSERT_EQ(::GetACP(), 1252u) << "the code-page texts below are written for the Western code page";
    EXPECT_EQ(PageText("plain ASCII <td>"), "plain ASCII <td>");
    EXPECT_EQ(PageText("M\xFCnchen \x80"), "M\xC3\xBCnchen \xE2\x82\xAC");
    const std::wstring wide = {L'a', 0x65E5, 0xD83D, 0xDE00, 0xD800, L'z', 0xDFFF};
    const std::string utf8 = win32::Utf8FromWide(wide);
    EXPECT_EQ(utf8, "a\xE6\x97\xA5\xF0\x9F\x98\x80\xED\xA0\x80z\xED\xBF\xBF");
    EXPECT_EQ(win32::WideFromUtf8(utf8), wide) << "every name reads back as the file system holds it";
    std::string text;
    EXPECT_FALSE(win32::CodePageFromWide(L"\u65E5", text)) << "no look-alike, no question mark";
    EXPECT_TRUE(win32::CodePageFromWide(L"M\u00FCnchen", text));
    EXPECT_EQ(text, "M\xFCnchen");
}

// A name that the code page cannot hold is never yielded by a search in the code page (no path
// text names it), and every name is yielded in UTF-8.
TEST(DirectorySearchWin32, NamesBeyondTheCodePageOnlyInUtf8) {
    TempEnvironment env;
    ::CreateDirectoryW(L"D:\\w", nullptr);
    for (const wchar_t* name : {L"D:\\w\\\u65E5.txt", L"D:\\w\\M\u00FCnchen.txt"}) {
        const HANDLE file = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        ::CloseHandle(file);
    }
    const auto found = [](FoundNames names) {
        std::set<std::string> out;
        DirectorySearch search;
        FoundEntry entry;
        if (search.Start("D:\\w\\*.txt", names)) {
            while (search.Next(entry)) out.insert(entry.fullPath);
        }
        return out;
    };
    EXPECT_EQ(found(FoundNames::CodePage), (std::set<std::string>{"D:\\w\\M\xFCnchen.txt"}));
    EXPECT_EQ(found(FoundNames::Utf8),
              (std::set<std::string>{"D:\\w\\M\xC3\xBCnchen.txt", "D:\\w\\\xE6\x97\xA5.txt"}));
    FileStatusReader reader;
    FileStatus status;
    EXPECT_TRUE(reader.Get("D:\\w\\\xE6\x97\xA5.txt", status)) << "a UTF-8 path is read through its own name";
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
