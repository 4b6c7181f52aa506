// Which files beside the index are the DLL's own, and what it hashes, on Windows: an output is
// kept, trusted or removed only by its recorded stamp and bytes, another writer's file renamed
// over one of ours is never taken for ours, and a link out of the directory gets no digest.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "manager/repman.h"
#include "platform/platform.h"
#include "repman/time.h"
#include "storage_index/listing.h"
#include "support/temp_environment.h"
#include "tests/storage_index/wide_files_win32.h"

namespace repman {
namespace {

using test_support::CreateWide;
using test_support::ReadFile;
using test_support::TempEnvironment;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
bool Exists(const char* path) { return ::GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// Each test starts with both index files enabled and a.24o holding "abc"; JSON and checksum
// outputs are chosen by the test itself.
class OutputTrustWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        ::CreateDirectoryW(L"D:\\own", nullptr);
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against an
        // index path that was refused.
        ASSERT_EQ(manager.SetIndexPath("D:\\own\\"), 0);
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
        CreateWide(L"D:\\own\\a.24o", "abc");
    }
    // Declared before the manager, so it is built first and outlives it.
    TempEnvironment env;
    CRepMan manager;
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
};

TEST_F(OutputTrustWin32, AnOutputTurnedOffGoesOnlyWhenItIsTheDllsOwn) {
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("md5,sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    // Overwrites the MD5SUMS that the first run wrote, so its bytes are no longer the ones that
    // run produced.
    CreateWide(L"D:\\own\\MD5SUMS", "the user's own\r\n");
    ASSERT_EQ(manager.SetIndexJson(false), 0);
    // Leaving md5 out turns MD5SUMS off in the same run as index.json: one is still as written and
    // must go, the other must stay.
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_FALSE(Exists("D:\\own\\index.json")) << "the DLL's own, turned off";
    EXPECT_EQ(ReadFile("D:\\own\\MD5SUMS"), "the user's own\r\n");
    EXPECT_TRUE(Contains(ReadFile("D:\\own\\00Index"), "MD5SUMS ")) << "a data file now";
}

TEST_F(OutputTrustWin32, AnotherRunsFileRenamedOverOursIsNeverTakenForOurs) {
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "A"), 0);
    // Run A's listing, with the digest of "abc", is kept to be put back during run B.
    const std::string runA = ReadFile("D:\\own\\SHA256SUMS");
    // The length stays at three bytes, so the size alone cannot show that the content changed.
    CreateWide(L"D:\\own\\a.24o", "abd");
    // Run B starts more than kRacyWindowNs after the writes above, so their stamps lie outside
    // that window by then.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    bool replaced = false;
    platform::SetCommitHookForTests([&](const std::string& path, platform::CommitStep step) {
        // Acts once, and only after the DLL's own rename: a file planted earlier would be replaced
        // by that rename.
        if (replaced || step != platform::CommitStep::AfterRename || !Contains(path, "SHA256SUMS")) return;
        replaced = true;
        CreateWide(L"D:\\own\\A.tmp", runA);
        ::MoveFileExA("D:\\own\\A.tmp", "D:\\own\\SHA256SUMS", MOVEFILE_REPLACE_EXISTING);
    });
    // The status is checked only after the hook is cleared. A failing ASSERT returns from the
    // test, and the hook would then hold references to destroyed locals.
    const int32_t status = manager.GenerateIndex(time, "B");
    platform::SetCommitHookForTests(nullptr);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(replaced);
    // Proves that run A's listing is still in place after run B; otherwise the last check could
    // pass without testing anything.
    ASSERT_EQ(ReadFile("D:\\own\\SHA256SUMS"), runA);
    // Nothing in a.24o changes before this run. If it took the planted file for its own, the
    // digest of "abc" would remain.
    ASSERT_EQ(manager.GenerateIndex(time, "later"), 0);
    // The digest of "abd".
    EXPECT_EQ(ReadFile("D:\\own\\SHA256SUMS"),
              "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9  a.24o\r\n");
}

TEST_F(OutputTrustWin32, ALinkOutOfTheDirectoryGetsNoDigest) {
    CreateWide(L"D:\\private.txt", "a secret");
    // Wine answers success and makes no link: the test then has nothing to look at.
    if (!::CreateSymbolicLinkW(L"D:\\own\\link.24o", L"D:\\private.txt", 0) ||
        !::CreateSymbolicLinkW(L"D:\\own\\inside.24o", L"D:\\own\\a.24o", 0) || !Exists("D:\\own\\link.24o") ||
        !Exists("D:\\own\\inside.24o")) {
        GTEST_SKIP() << "no symbolic links can be made here";
    }
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string sums = ReadFile("D:\\own\\SHA256SUMS");
    EXPECT_FALSE(Contains(sums, "link.24o")) << sums;
    // The two spaces and the line end pin the whole name, so a longer name ending in a.24o cannot
    // match.
    EXPECT_TRUE(Contains(sums, "  a.24o\r\n")) << sums;
    // This is a link too, but its target lies within the directory, so it keeps its digest.
    EXPECT_TRUE(Contains(sums, "  inside.24o\r\n")) << sums;
    EXPECT_TRUE(Contains(ReadFile("D:\\own\\00Index"), "link.24o ")) << "listed as before";
}

}  // namespace
}  // namespace repman
