// The listing and the checksum files from the DLL: names beyond the code page in UTF-8, the
// digests from CNG, Windows line ends, and a re-index that the cache spares from reading.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "storage_index/listing.h"
#include "support/temp_environment.h"
#include "tests/storage_index/wide_files_win32.h"

namespace repman {
namespace {

using test_support::CreateWide;
using test_support::ReadFile;
using test_support::ReadText;
using test_support::TempEnvironment;

TEST(ChecksumsWin32, TheDllWritesTheSameFilesInUtf8WithCrLf) {
    TempEnvironment env;
    ::CreateDirectoryW(L"D:\\sums", nullptr);
    // The published digests of "abc" and of nothing, so the DLL's are checked against known ones.
    const std::string abcSha512 =
        "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
        "2a9ac94fa54ca49f";
    const std::string emptyMd5 = "d41d8cd98f00b204e9800998ecf8427e";
    CreateWide(L"D:\\sums\\\u65E5\u672C.24o", "abc");
    CreateWide(L"D:\\sums\\two words.24o", "abc");
    CreateWide(L"D:\\sums\\empty.24o", "");

    CRepMan manager;
    ASSERT_EQ(manager.SetIndexPath("D:\\sums\\"), 0);
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("md5,sha512"), 0);
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);

    const std::string sums = ReadFile("D:\\sums\\SHA512SUMS");
    EXPECT_NE(sums.find(abcSha512 + "  two words.24o\r\n"), std::string::npos) << sums;
    EXPECT_NE(sums.find(abcSha512 + "  \xE6\x97\xA5\xE6\x9C\xAC.24o\r\n"), std::string::npos) << sums;
    EXPECT_NE(ReadText("D:\\sums\\MD5SUMS").find(emptyMd5 + "  empty.24o\n"), std::string::npos);

    const nlohmann::json listing = nlohmann::json::parse(ReadFile("D:\\sums\\index.json"));
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0].at("name"), "empty.24o");
    EXPECT_EQ(listing[1].at("name"), "two words.24o");
    EXPECT_EQ(listing[2].at("name"), "\xE6\x97\xA5\xE6\x9C\xAC.24o") << "byte order of the UTF-8 names";
    EXPECT_EQ(listing[2].at("size"), 3);
    EXPECT_EQ(listing[2].at("sha512"), abcSha512);
    for (const char* file : {"index.htm", "00Index", "index.json", "SHA512SUMS"}) {
        std::string text = ReadFile(std::string("D:\\sums\\") + file);
        // The page links the outputs of its run in a row of their own, not as files it lists.
        const std::size_t alsoHere = text.find("Also here: ");
        if (alsoHere != std::string::npos) text.erase(alsoHere, text.find("</TR>", alsoHere) - alsoHere);
        EXPECT_EQ(text.find("SUMS"), std::string::npos) << file;
        EXPECT_EQ(text.find(".repman-checksums"), std::string::npos) << file;
    }

    int64_t files = 0, bytes = 0;
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 3);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 0) << "nothing changed: the cache vouches for every file";

    ASSERT_EQ(manager.SetIndexChecksums("sha512"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(::GetFileAttributesA("D:\\sums\\MD5SUMS"), INVALID_FILE_ATTRIBUTES) << "a kind turned off";
}

}  // namespace
}  // namespace repman
