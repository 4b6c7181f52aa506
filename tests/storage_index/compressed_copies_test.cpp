// The gzip copies of the index files: one gzip member of exactly each file's bytes, with its
// file's modification time, listed by no index file, and removed when turned off, but only the
// copies the library made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "manager/repman.h"
#include "platform/platform.h"
#include "repman/time.h"
#include "storage_index/listing.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

const char* const kCopied[] = {"index.htm", "00Index", "index.json"};

class CompressedCopies : public ::testing::Test {
protected:
    void SetUp() override {
        // Enough rows that the page is compressed in several pieces.
        for (int i = 0; i < 2500; ++i) dir.Add("ST" + std::to_string(10000 + i) + ".24o", static_cast<std::size_t>(i % 7));
        manager.SetIndexPath(dir.Text());
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
        ASSERT_EQ(manager.SetIndexJson(true), 0);
    }
    int32_t Run() { return manager.GenerateIndex(mTime::FromFields(2024, 1, 1, 12, 0, 0.0), "test"); }
    std::string Path(const std::string& name) const { return dir.PathOf(name); }
    // The file that a copy unpacks to; "" when it is no single whole gzip member.
    std::string Unpacked(const std::string& name) const {
        std::string bytes;
        return platform::Gunzip(ReadFile(dir.Host() / name), std::size_t{1} << 30, bytes) ? bytes : "<not gzip>";
    }
    int64_t Modified(const std::string& name) const {
        platform::FileStamp stamp;
        return platform::GetFileStamp(Path(name), stamp) ? stamp.modifiedNs : -1;
    }

    TempEnvironment env;
    IndexDirectory dir{env};
    CRepMan manager;
};

TEST_F(CompressedCopies, EachIsOneMemberOfItsFilesBytesWithItsTimeAndListedNowhere) {
    ASSERT_EQ(manager.SetIndexCompressed(true), 0);
    // A copy of an earlier version stands in the way: it is replaced, not kept.
    WriteFile(dir.Host() / "index.htm.gz", "stale");
    ASSERT_EQ(Run(), 0);
    for (const std::string name : kCopied) {
        const std::string bytes = ReadFile(dir.Host() / name);
        ASSERT_GT(bytes.size(), 0u) << name;
        EXPECT_EQ(Unpacked(name + ".gz"), bytes) << name;
        EXPECT_EQ(Modified(name + ".gz"), Modified(name)) << name;
        EXPECT_EQ(bytes.find(".gz"), std::string::npos) << name << " lists a copy";
    }
    EXPECT_GT(ReadFile(dir.Host() / "index.htm").size(), 3 * ReadFile(dir.Host() / "index.htm.gz").size());

    // The next run makes them again for the files as they then are.
    dir.Add("ST99999.24o", 1);
    ASSERT_EQ(Run(), 0);
    for (const std::string name : kCopied) EXPECT_EQ(Unpacked(name + ".gz"), ReadFile(dir.Host() / name)) << name;
}

TEST_F(CompressedCopies, TurnedOffTheLibrarysCopiesGoAndAnyOtherFileStays) {
    ASSERT_EQ(manager.SetIndexCompressed(true), 0);
    ASSERT_EQ(Run(), 0);
    // A user's file of a copy's name: the same bytes with another time, and other bytes.
    ASSERT_EQ(manager.SetIndexJson(false), 0);
    const std::string listingCopy = ReadFile(dir.Host() / "00Index.gz");
    ASSERT_EQ(manager.SetIndexCompressed(false), 0);
    ASSERT_EQ(Run(), 0);
    EXPECT_FALSE(fs::exists(dir.Host() / "index.htm.gz"));
    EXPECT_FALSE(fs::exists(dir.Host() / "00Index.gz"));
    EXPECT_FALSE(fs::exists(dir.Host() / "index.json.gz")) << "a copy of the listing that stays is its copy still";

    WriteFile(dir.Host() / "00Index.gz", listingCopy);
    WriteFile(dir.Host() / "index.htm.gz", "the user's own");
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "00Index.gz"), listingCopy);
    EXPECT_EQ(ReadFile(dir.Host() / "index.htm.gz"), "the user's own");
    // Not the library's: data, listed as any other file.
    EXPECT_NE(ReadFile(dir.Host() / "index.htm").find(">index.htm.gz<"), std::string::npos);
}

TEST_F(CompressedCopies, OffByDefaultNothingIsWritten) {
    ASSERT_EQ(Run(), 0);
    for (const std::string name : kCopied) EXPECT_FALSE(fs::exists(dir.Host() / (name + ".gz"))) << name;
}

// A listing that the checksum cache keeps as it is still gets its copy when copies are turned on.
TEST_F(CompressedCopies, AKeptListingGetsItsCopy) {
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    // Files that changed just before they were hashed are hashed again by the next run.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Run(), 0);
    const int64_t kept = Modified("index.json");
    ASSERT_EQ(Run(), 0);
    ASSERT_EQ(Modified("index.json"), kept) << "the cache keeps the listing as it is";
    ASSERT_EQ(manager.SetIndexCompressed(true), 0);
    ASSERT_EQ(Run(), 0);
    EXPECT_EQ(Unpacked("index.json.gz"), ReadFile(dir.Host() / "index.json"));
    EXPECT_EQ(Modified("index.json.gz"), Modified("index.json"));
}

}  // namespace
}  // namespace repman
