// Digests of files: the known answers of every kind, read in one pass, and the files that must get
// none because they are not the file whose stamp was read.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::TempEnvironment;
using test_support::WriteFile;

constexpr unsigned kAll = (1u << kHashKindCount) - 1;

// The digests of "abc" published with each algorithm (RFC 1321, FIPS 180).
const char* const kAbc[kHashKindCount] = {
    "900150983cd24fb0d6963f7d28e17f72",
    "a9993e364706816aba3e25717850c26c9cd0d89d",
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
    "2a9ac94fa54ca49f",
};

TEST(MultiHash, KnownAnswersOfEveryKindFromOneStream) {
    MultiHash hash(kAll);
    ASSERT_TRUE(hash.Ok());
    hash.Update("a", 1);
    hash.Update("bc", 2);
    const std::vector<std::string> hex = hash.Finish();
    ASSERT_EQ(hex.size(), kHashKindCount);
    for (unsigned kind = 0; kind < kHashKindCount; ++kind) EXPECT_EQ(hex[kind], kAbc[kind]) << kind;

    MultiHash one(HashBit(HashKind::Sha256));
    one.Update("abc", 3);
    const std::vector<std::string> only = one.Finish();
    EXPECT_EQ(only[2], kAbc[2]);
    EXPECT_TRUE(only[0].empty() && only[1].empty() && only[3].empty());
}

// An empty file is never given a byte: its digests are still those of no input.
TEST(MultiHash, NoBytesGiveTheDigestsOfTheEmptyInput) {
    const char* const empty[kHashKindCount] = {
        "d41d8cd98f00b204e9800998ecf8427e",
        "da39a3ee5e6b4b0d3255bfef95601890afd80709",
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
        "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a8"
        "1a538327af927da3e",
    };
    MultiHash hash(kAll);
    const std::vector<std::string> hex = hash.Finish();
    ASSERT_EQ(hex.size(), kHashKindCount);
    for (unsigned kind = 0; kind < kHashKindCount; ++kind) EXPECT_EQ(hex[kind], empty[kind]) << kind;
    EXPECT_TRUE(hash.Ok());
}

class HashFileTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(host); }
    TempEnvironment env;
    std::filesystem::path host = env.Drive('D') / "Data";
    std::string text = "D:\\Data\\";
};

TEST_F(HashFileTest, AFileLargerThanOneReadGetsTheDigestsOfAllItsBytes) {
    // Three reads and a part: the digest must cover every read, in order.
    std::string content;
    for (int i = 0; content.size() < 3 * (1 << 20) + 12345; ++i) content += std::to_string(i) + ",";
    WriteFile(host / "big.05o", content);
    MultiHash whole(kAll);
    whole.Update(content.data(), content.size());
    const std::vector<std::string> expected = whole.Finish();

    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp(text + "big.05o", stamp));
    EXPECT_EQ(stamp.size, static_cast<int64_t>(content.size()));
    FileHashes out;
    ASSERT_TRUE(HashFile(text + "big.05o", kAll, stamp, out)) << out.failure;
    EXPECT_EQ(out.hex, expected);
    EXPECT_EQ(out.bytesRead, content.size());
}

TEST_F(HashFileTest, AFileThatIsNotTheOneStampedGetsNoDigest) {
    WriteFile(host / "a.05o", "abc");
    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp(text + "a.05o", stamp));
    FileHashes out;
    ASSERT_TRUE(HashFile(text + "a.05o", kAll, stamp, out)) << out.failure;
    EXPECT_EQ(out.hex[3], kAbc[3]);

    WriteFile(host / "a.05o", "abcd");  // grown since the stamp
    EXPECT_FALSE(HashFile(text + "a.05o", kAll, stamp, out));
    EXPECT_TRUE(out.hex.empty());
    EXPECT_FALSE(out.failure.empty());

    std::filesystem::remove(host / "a.05o");
    EXPECT_FALSE(HashFile(text + "a.05o", kAll, stamp, out));
    EXPECT_FALSE(GetFileStamp(text + "a.05o", stamp));

    std::filesystem::create_directories(host / "dir.05o");
    EXPECT_FALSE(GetFileStamp(text + "dir.05o", stamp)) << "a directory is no file to hash";
    EXPECT_FALSE(HashFile(text + "dir.05o", kAll, stamp, out));
}

TEST_F(HashFileTest, AFileReplacedUnderItsNameIsAnotherFile) {
    WriteFile(host / "a.05o", "abc");
    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp(text + "a.05o", stamp));
    // The same bytes, the same size, renamed into place: another file all the same.
    WriteFile(host / "b.tmp", "abc");
    std::filesystem::rename(host / "b.tmp", host / "a.05o");
    FileStamp now;
    ASSERT_TRUE(GetFileStamp(text + "a.05o", now));
    EXPECT_FALSE(now == stamp);
    FileHashes out;
    EXPECT_FALSE(HashFile(text + "a.05o", kAll, stamp, out));
}

}  // namespace
}  // namespace repman::platform
