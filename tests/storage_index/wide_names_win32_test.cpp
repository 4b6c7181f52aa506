// Names beyond the ANSI code page on Windows: the index reads the directory as the file system
// holds it (UTF-16) and writes both files in UTF-8, headers and generator text included.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage_index/storage_index.h"
#include "support/temp_environment.h"
#include "tests/storage_index/wide_files_win32.h"

namespace repman::storage_index {
namespace {

using test_support::CreateWide;
using test_support::ReadFile;
using test_support::TempEnvironment;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct WideName {
    std::wstring wide;
    std::string utf8;  // as both files show it
    std::string link;  // percent-encoded from the UTF-8 bytes
    std::size_t bytes;
    std::string cell = {};  // as the page shows it, when markup escaping changes it
};

TEST(WideNames, EveryFileIsListedInUtf8WhateverTheCodePageHolds) {
    ASSERT_EQ(::GetACP(), 1252u) << "the code-page texts below are written for the Western code page";
    TempEnvironment env;
    ::CreateDirectoryW(L"D:\\wide", nullptr);
    const std::vector<WideName> names = {
        {L"\u65E5\u672C.24o", "\xE6\x97\xA5\xE6\x9C\xAC.24o", "%E6%97%A5%E6%9C%AC.24o", 1500},  // not in 1252
        {L"\u03A9mega.24o", "\xCE\xA9mega.24o", "%CE%A9mega.24o", 2100},                        // not in 1252
        {L"\U0001F600.24o", "\xF0\x9F\x98\x80.24o", "%F0%9F%98%80.24o", 10},                    // a surrogate pair
        {L"Gr\u00F6\u00DFe.24o", "Gr\xC3\xB6\xC3\x9F" "e.24o", "Gr%C3%B6%C3%9Fe.24o", 3000},      // in 1252
        {L"plain.24o", "plain.24o", "plain.24o", 4000},
        {L"two words.24o", "two words.24o", "two%20words.24o", 5000},
        // Reserved in a link but allowed in a Windows name.
        {L"a&b (1) [2] {3} ~4;=@!$',+^`#%.24o", "a&b (1) [2] {3} ~4;=@!$',+^`#%.24o",
         "a%26b%20%281%29%20%5B2%5D%20%7B3%7D%20~4%3B%3D%40%21%24%27%2C%2B%5E%60%23%25.24o", 6000,
         "a&amp;b (1) [2] {3} ~4;=@!$&#39;,+^`#%.24o"},
    };
    for (const WideName& name : names) CreateWide(L"D:\\wide\\" + name.wide, std::string(name.bytes, 'x'));

    const CStringArray files = CollectIndexFiles("D:\\wide\\", {"*.*"});
    EXPECT_EQ(files.size(), names.size()) << "every regular file, whatever its name";

    // Headers and the generator text are the operator's, stored in the code page.
    const IndexHeaders headers = {"Station M\xFC" "nchen", "", "", "", ""};
    ASSERT_TRUE(WriteIndexHtml(files, "D:\\wide\\", headers, 0.0, "Ger\xE4t"));
    ASSERT_TRUE(WritePlainIndex(files, "D:\\wide\\"));
    const std::string page = ReadFile("D:\\wide\\index.htm");
    const std::string listing = ReadFile("D:\\wide\\00Index");

    EXPECT_TRUE(Holds(page, "charset=UTF-8\"")) << page.substr(0, 200);
    EXPECT_TRUE(Holds(page, "Station M\xC3\xBC" "nchen")) << "the header in UTF-8";
    EXPECT_TRUE(Holds(page, "by Ger\xC3\xA4t (Korvane)")) << "the generator text in UTF-8";
    for (const WideName& name : names) {
        const std::string size = std::to_string((name.bytes + 1023) / 1024) + "k";
        EXPECT_TRUE(Holds(page, "<A HREF=\"" + name.link + "\">" + (name.cell.empty() ? name.utf8 : name.cell) + "</A>")) << name.utf8;
        EXPECT_TRUE(Holds(listing, name.utf8)) << name.utf8;
        // The status of each was read through its own name: the size is the file's.
        const std::size_t row = listing.find(name.utf8);
        if (row != std::string::npos) {
            EXPECT_TRUE(Holds(listing.substr(row, listing.find('\n', row) - row), " " + size + " ")) << name.utf8;
        }
    }
    EXPECT_FALSE(Holds(page, "?")) << "no name reaches the page as a question mark";
    EXPECT_TRUE(platform::IsValidUtf8(page));
    EXPECT_TRUE(platform::IsValidUtf8(listing));
    EXPECT_FALSE(Holds(listing, "?"));
}

}  // namespace
}  // namespace repman::storage_index
