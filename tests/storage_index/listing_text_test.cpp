// The texts of the JSON listing and the checksum files, and the checksum cache's own form.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "storage_index/listing.h"

namespace repman::storage_index {
namespace {

TEST(ChecksumKinds, SettingTextsTable) {
    struct Case {
        const char* text;
        bool accepted;
        const char* canonical;
    } cases[] = {
        {"", true, ""},
        {"none", true, ""},
        {" NONE ", true, ""},
        {"md5", true, "md5"},
        {"sha512,md5", true, "md5,sha512"},
        {" SHA256 , sha1 ,sha256", true, "sha1,sha256"},
        {"md5,sha1,sha256,sha512", true, "md5,sha1,sha256,sha512"},
        {"sha3", false, ""},
        {"md5,", false, ""},
        {"md5,,sha1", false, ""},
        {"md5 sha1", false, ""},
        {"none,md5", false, ""},
    };
    for (const Case& c : cases) {
        unsigned kinds = 99;
        EXPECT_EQ(ParseChecksumKinds(c.text, kinds), c.accepted) << c.text;
        EXPECT_EQ(ChecksumKindsText(kinds), c.canonical) << c.text;
    }
}

TEST(HttpTime, CalendarTable) {
    struct Case {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {1798173458, "Fri, 25 Dec 2026 04:37:38 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
        {4133980799, "Fri, 31 Dec 2100 23:59:59 GMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(HttpTimeText(c.seconds), c.text) << c.seconds;
}

TEST(JsonString, EscapesAndNamesThatAreNotUtf8) {
    struct Case {
        std::string name;
        const char* json;
        bool utf8;
    } cases[] = {
        {"plain.05o", "plain.05o", true},
        {"say \"hi\" \\ now", "say \\\"hi\\\" \\\\ now", true},
        {"a\nb\rc\td\x01" "e\x7f", "a\\nb\\rc\\td\\u0001e\x7f", true},
        {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        // As the page shows them: each maximal ill-formed part one U+FFFD.
        {"\xFF\xFE.05o", "\xEF\xBF\xBD\xEF\xBF\xBD.05o", false},
        {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong", false},
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD", false},
        {"quote\xE2\x82\"", "quote\xEF\xBF\xBD\\\"", false},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(AppendJsonString(out, c.name), c.utf8) << c.name;
        EXPECT_EQ(out, c.json) << c.name;
    }
    std::string encoded;
    AppendPercentEncoded(encoded, "\xFF a~b/%.05o");
    EXPECT_EQ(encoded, "%FF%20a~b%2F%25.05o");
}

TEST(ChecksumLine, CoreutilsFormsTable) {
    struct Case {
        std::string name;
        const char* line;
    } cases[] = {
        {"a.05o", "abc  a.05o\n"},
        {" two  spaces ", "abc   two  spaces \n"},
        {"line\nfeed", "\\abc  line\\nfeed\n"},
        {"back\\slash", "\\abc  back\\\\slash\n"},
        {"carriage\rreturn", "\\abc  carriage\\rreturn\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendChecksumLine(out, "abc", c.name);
        EXPECT_EQ(out, c.line) << c.name;
    }
}

// Listed files view their names and digests: the texts are kept for the whole test program.
const char* Kept(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

ListedFile Listed(const std::string& name, int64_t size, const std::string& md5, const std::string& sha512) {
    ListedFile file;
    file.name = std::string_view(Kept(name), name.size());
    file.stamp = {size, 1000000001, 1000000002, 3, 4, 5};
    file.digests = Kept(md5 + sha512);
    file.kinds = 1u << 0 | 1u << 3;
    file.remember = true;
    return file;
}

const unsigned kMd5AndSha512 = platform::HashBit(platform::HashKind::Md5) | platform::HashBit(platform::HashKind::Sha512);

class Cache : public ::testing::Test {
protected:
    void SetUp() override {
        files = {Listed("a\nb\\c\rd", 10, std::string(32, 'a'), std::string(128, 'b')),
                 Listed("plain.05o", 20, std::string(32, 'c'), std::string(128, 'd'))};
        text = ChecksumCache::Format(files, 7, 8);
    }
    std::vector<ListedFile> files;
    std::string text;
};

TEST_F(Cache, VouchesOnlyForTheSameStampAndKinds) {
    ChecksumCache cache;
    ASSERT_TRUE(cache.Parse(text));
    std::vector<std::string> hex;
    ASSERT_TRUE(cache.Find("a\nb\\c\rd", files[0].stamp, kMd5AndSha512, hex));
    EXPECT_EQ(hex[0], std::string(32, 'a'));
    EXPECT_EQ(hex[3], std::string(128, 'b'));
    EXPECT_TRUE(hex[1].empty());

    platform::FileStamp changed = files[1].stamp;
    const auto differs = [&](platform::FileStamp s) { return !cache.Find("plain.05o", s, kMd5AndSha512, hex); };
    EXPECT_TRUE(cache.Find("plain.05o", changed, platform::HashBit(platform::HashKind::Md5), hex));
    EXPECT_FALSE(cache.Find("plain.05o", changed, platform::HashBit(platform::HashKind::Sha256), hex))
        << "a kind the cache does not hold";
    EXPECT_FALSE(cache.Find("other", changed, kMd5AndSha512, hex));
    changed.size += 1;
    EXPECT_TRUE(differs(changed));
    changed = files[1].stamp;
    changed.modifiedNs += 1;
    EXPECT_TRUE(differs(changed));
    changed = files[1].stamp;
    changed.changedNs += 1;
    EXPECT_TRUE(differs(changed)) << "rewritten in place with size and modification time put back";
    changed = files[1].stamp;
    changed.fileId += 1;
    EXPECT_TRUE(differs(changed)) << "another file renamed into its place";
    changed = files[1].stamp;
    changed.volume += 1;
    EXPECT_TRUE(differs(changed));
}

TEST_F(Cache, ReadsBackFromWindowsLineEnds) {
    std::string crlf;
    for (const char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    ChecksumCache cache;
    ASSERT_TRUE(cache.Parse(crlf));
    std::vector<std::string> hex;
    EXPECT_TRUE(cache.Find("a\nb\\c\rd", files[0].stamp, kMd5AndSha512, hex));
}

TEST_F(Cache, ACutOrEditedCacheHoldsNothing) {
    const std::size_t digit = text.find(std::string(32, 'c'));
    ASSERT_NE(digit, std::string::npos);
    std::string edited = text;
    edited[digit] = 'e';  // still a hex digit: only the last line can tell
    std::string otherVersion = text;
    otherVersion.replace(otherVersion.find(" 2\n"), 3, " 1\n");
    const std::string cases[] = {
        text.substr(0, text.size() - 1),
        text.substr(0, text.rfind("end ")),
        text.substr(0, text.size() / 2),
        edited,
        otherVersion,
        "",
        "garbage\n",
    };
    for (const std::string& bad : cases) {
        ChecksumCache cache;
        EXPECT_FALSE(cache.Parse(bad)) << bad;
        std::vector<std::string> hex;
        EXPECT_FALSE(cache.Find("plain.05o", files[1].stamp, platform::HashBit(platform::HashKind::Md5), hex));
        EXPECT_TRUE(cache.Outputs().empty());
    }
}

TEST_F(Cache, OutputsAreReadBackWithTheirStampsAndDigests) {
    const std::vector<ChecksumCache::Output> outputs = {
        {"SHA512SUMS", kMd5AndSha512, {10, 11, 12, 13, 14, 15}, std::string(64, 'e')},
        {"index.json", 0, {20, 21, 22, 23, 24, 25}, std::string(64, 'f')},
    };
    ChecksumCache cache;
    ASSERT_TRUE(cache.Parse(ChecksumCache::Format(files, 7, 8, outputs)));
    EXPECT_EQ(cache.Outputs(), outputs);
    ASSERT_NE(cache.FindOutput("index.json"), nullptr);
    EXPECT_EQ(cache.FindOutput("index.json")->sha256, std::string(64, 'f'));
    EXPECT_EQ(cache.FindOutput("MD5SUMS"), nullptr);
    EXPECT_EQ(cache.Entries(), 2u);
    std::string shortDigest = ChecksumCache::Format(files, 7, 8, outputs);
    shortDigest.erase(shortDigest.find(std::string(64, 'e')), 1);
    EXPECT_FALSE(cache.Parse(shortDigest));
}

TEST_F(Cache, FilesNotToBeRememberedAreLeftOut) {
    files[1].remember = false;
    files[0].kinds = 0;
    ChecksumCache cache;
    ASSERT_TRUE(cache.Parse(ChecksumCache::Format(files, 7, 8)));
    std::vector<std::string> hex;
    EXPECT_FALSE(cache.Find("plain.05o", files[1].stamp, platform::HashBit(platform::HashKind::Md5), hex));
    EXPECT_FALSE(cache.Find("a\nb\\c\rd", files[0].stamp, platform::HashBit(platform::HashKind::Md5), hex));
}

}  // namespace
}  // namespace repman::storage_index
