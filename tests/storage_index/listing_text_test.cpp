// The texts of the JSON listing and the checksum files, and the checksum cache's own form.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "storage_index/listing.h"
#include "support/temp_environment.h"
#include "tests/storage_index/index_fixture.h"
#include "tests/storage_index/listed_fixture.h"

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
        {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
        {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
        // The ends of the four-digit years, and the years beyond them on both sides.
        {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
        {253402300800, "Sat, 01 Jan 10000 00:00:00 GMT"},
        {-62167219200, "Sat, 01 Jan 0000 00:00:00 GMT"},
        {-62167219201, "Fri, 31 Dec -001 23:59:59 GMT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpTimeText(c.seconds), c.text) << c.seconds;
        // Appended after what a row already holds, as index.json's rows take it.
        std::string row = "\"mtime\":\"";
        reports::AppendHttpTimeText(row, c.seconds);
        EXPECT_EQ(row, std::string("\"mtime\":\"") + c.text) << c.seconds;
    }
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

ListedFile Listed(const std::string& name, int64_t size, const std::string& md5, const std::string& sha512) {
    return test_support::Listed(name, {size, 1000000001, 1000000002, 3, 4, 5}, md5 + sha512, 1u << 0 | 1u << 3);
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
    ASSERT_TRUE(cache.Find("a\nb\\c\rd", files[0].Stamp(), kMd5AndSha512, hex));
    EXPECT_EQ(hex[0], std::string(32, 'a'));
    EXPECT_EQ(hex[3], std::string(128, 'b'));
    EXPECT_TRUE(hex[1].empty());

    platform::FileStamp changed = files[1].Stamp();
    const auto differs = [&](platform::FileStamp s) { return !cache.Find("plain.05o", s, kMd5AndSha512, hex); };
    EXPECT_TRUE(cache.Find("plain.05o", changed, platform::HashBit(platform::HashKind::Md5), hex));
    EXPECT_FALSE(cache.Find("plain.05o", changed, platform::HashBit(platform::HashKind::Sha256), hex))
        << "a kind the cache does not hold";
    EXPECT_FALSE(cache.Find("other", changed, kMd5AndSha512, hex));
    changed.size += 1;
    EXPECT_TRUE(differs(changed));
    changed = files[1].Stamp();
    changed.modifiedNs += 1;
    EXPECT_TRUE(differs(changed));
    changed = files[1].Stamp();
    changed.changedNs += 1;
    EXPECT_TRUE(differs(changed)) << "rewritten in place with size and modification time put back";
    changed = files[1].Stamp();
    changed.fileId += 1;
    EXPECT_TRUE(differs(changed)) << "another file renamed into its place";
    changed = files[1].Stamp();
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
    EXPECT_TRUE(cache.Find("a\nb\\c\rd", files[0].Stamp(), kMd5AndSha512, hex));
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
        EXPECT_FALSE(cache.Find("plain.05o", files[1].Stamp(), platform::HashBit(platform::HashKind::Md5), hex));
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
    EXPECT_FALSE(cache.Find("plain.05o", files[1].Stamp(), platform::HashBit(platform::HashKind::Md5), hex));
    EXPECT_FALSE(cache.Find("a\nb\\c\rd", files[0].Stamp(), platform::HashBit(platform::HashKind::Md5), hex));
}

// A cache longer than the pieces it is read in side by side. Wherever a piece
// ends (just after a line end, on it, inside a line, between the CR and the LF of a line), every
// file it remembers is vouched for; a digest digit changed where a line runs past a piece's end
// or in the last piece, a line after the last, or a cut at a piece's end makes it vouch for none.
constexpr unsigned kSha256 = platform::HashBit(platform::HashKind::Sha256);

// The cache at `dir` loaded for `expected` with their digests taken away: how many files got
// their digest back from it (the cache counts as loaded exactly when one did), and how many
// entries it holds in `entries`.
std::size_t VouchedFromCacheAt(const test_support::IndexDirectory& dir, const std::vector<ListedFile>& expected,
                               std::size_t* entries = nullptr) {
    std::vector<ListedFile> files = expected;
    uint64_t nameBytes = 0;
    for (ListedFile& file : files) {
        file.digests = nullptr;
        file.kinds = 0;
        file.remember = false;
        nameBytes += file.Name().size();
    }
    ChecksumCache cache;
    cache.LoadOutputs(dir.Text());
    cache.LoadFor(dir.Text(), ChecksumCache::SizeLimit(files.size(), nameBytes), files,
                  std::vector<char>(files.size(), 1), kSha256);
    std::size_t vouched = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        vouched += files[i].kinds == kSha256 && files[i].remember && files[i].Hex(2) == expected[i].Hex(2);
    }
    EXPECT_EQ(cache.Loaded(), vouched > 0);
    if (entries) *entries = cache.Entries();
    return vouched;
}

class CacheInPieces : public ::testing::Test {
protected:
    static constexpr std::size_t kPiece = ChecksumCache::kPieceBytes;
    // Enough for three pieces and more.
    static constexpr std::size_t kFiles = 3 * kPiece / 120;

    void SetUp() override { ASSERT_TRUE(ChecksumCache::DirectoryIdentity(dir.Text(), volume, fileId)); }

    // Files of one name length, the first name `pad` bytes longer; each its own digest.
    std::vector<ListedFile> Files(std::size_t pad) const {
        test_support::HandListed files;
        for (std::size_t i = 0; i < kFiles; ++i) {
            char name[32], hex[65];
            std::snprintf(name, sizeof name, "f%07zu", i);
            std::snprintf(hex, sizeof hex, "%056x%08zx", 0u, i * 2654435761u % 4294967291u);
            const std::string full = std::string(name) + (i == 0 ? std::string(pad, 'x') : "") + ".24o";
            files.Add(full,
                      {static_cast<int64_t>(1000000 + i), 1700000000123456789, 1700000000223456789, 1700000000,
                       12345, 1000000 + i},
                      hex, kSha256);
        }
        return files.Files();
    }
    static std::string WithCrLf(const std::string& text) {
        std::string crlf;
        for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return crlf;
    }
    // The cache text with `mark` ('\n', or '\r' of CR LF) at byte `at`.
    std::string TextWith(char mark, std::size_t at, bool crlf) const {
        const auto make = [&](std::size_t pad) {
            const std::string text = ChecksumCache::Format(Files(pad), volume, fileId);
            return crlf ? WithCrLf(text) : text;
        };
        const std::string plain = make(0);
        const std::size_t before = plain.rfind(mark, at);
        return make(at - before);
    }
    // What LoadFor gives the files from `text` at the cache's place: how many got the digest
    // that Files() gave them.
    std::size_t Vouched(const std::string& text) {
        test_support::WriteFile(dir.Host() / kChecksumCacheName, text);
        std::size_t entries = 0;
        const std::size_t right = VouchedFromCacheAt(dir, Files(padOf(text)), &entries);
        if (right > 0) {
            EXPECT_EQ(entries, kFiles);
        }
        return right;
    }
    // The padding of the first name in a text made by TextWith.
    static std::size_t padOf(const std::string& text) {
        const std::size_t at = text.find("f0000000");
        return text.find(".24o", at) - at - 8;
    }
    // A hex digit at `at` (which must be one) made another.
    static std::string Changed(std::string text, std::size_t at) {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[at]))) << at;
        text[at] = text[at] == '0' ? '1' : '0';
        return text;
    }

    test_support::TempEnvironment env;
    test_support::IndexDirectory dir{env};
    uint64_t volume = 0, fileId = 0;
};

TEST_F(CacheInPieces, VouchesForEveryFileWherePiecesEnd) {
    struct Case {
        const char* what;
        char mark;
        std::size_t at;
        bool crlf;
    };
    const Case cases[] = {
        {"a line ends with the piece", '\n', kPiece - 1, false},
        {"a line end begins the next piece", '\n', kPiece, false},
        {"a piece ends inside a line", '\n', kPiece + 40, false},
        {"a piece ends between CR and LF", '\r', kPiece - 1, true},
        {"a CR LF begins the next piece", '\r', kPiece, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = TextWith(c.mark, c.at, c.crlf);
        ASSERT_GT(text.size(), 2 * kPiece);
        ASSERT_EQ(text[c.at], c.mark);
        EXPECT_EQ(Vouched(text), kFiles);
    }
}

TEST_F(CacheInPieces, VouchesForNoneWhenAByteDiffersAnywhere) {
    // A line runs 40 bytes past the first piece: its digest's last digits lie in the next one.
    const std::string text = TextWith('\n', kPiece + 40, false);
    const std::size_t lastDigit = text.rfind(".24o", kPiece + 40) - 10;
    ASSERT_GT(lastDigit, kPiece);
    const std::size_t lastPieceDigit = text.rfind(" f00") - 1;
    ASSERT_GT(lastPieceDigit, 2 * kPiece);
    const std::size_t end = text.rfind("end ");
    const std::size_t firstEntry = text.find('\n', text.find('\n') + 1) + 1;
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a digit past the first piece's end", Changed(text, lastDigit)},
        {"a digit just before it", Changed(text, kPiece - 1)},
        {"a digit in the last piece", Changed(text, lastPieceDigit)},
        {"a line after the last", text + text.substr(firstEntry, text.find('\n', firstEntry) + 1 - firstEntry)},
        {"cut at a piece's end", text.substr(0, kPiece)},
        {"cut before its last line", text.substr(0, end)},
    };
    EXPECT_EQ(Vouched(text), kFiles) << "the text unchanged";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Vouched(c.text), 0u);
    }
}

// A remembered file's line whose stamp is spelt otherwise than the cache writes it, with the last
// line made anew so that only the line's own text decides: a text that spells the file's stamp in
// numbers vouches for it, one that spells another stamp leaves that file to be read again, and
// one that is no stamp at all makes the whole cache hold nothing.
class CacheStampTexts : public ::testing::Test {
protected:
    static constexpr std::size_t kFiles = 5;
    static constexpr std::size_t kEdited = 2;  // neither the first line of the files nor the last

    void SetUp() override { ASSERT_TRUE(ChecksumCache::DirectoryIdentity(dir.Text(), volume, fileId)); }

    static std::vector<ListedFile> Files() {
        test_support::HandListed files;
        for (std::size_t i = 0; i < kFiles; ++i) {
            const int64_t n = static_cast<int64_t>(i);
            const platform::FileStamp stamp =
                i == kEdited ? platform::FileStamp{1234, 1700000000123456789, 1700000000223456789, 0, 12345, 987654}
                             : platform::FileStamp{100 + n, 1600000000000000000 + n, 1600000000000000001 + n, 1600000000,
                                                   12345, 500 + static_cast<uint64_t>(n)};
            files.Add("abcd" + std::to_string(i) + "000.24o", stamp, std::string(63, 'a') + std::to_string(i), kSha256);
        }
        return files.Files();
    }

    // The line of the edited file as the cache writes it, without its line end.
    static std::string EditedLine() {
        return "4 1234 1700000000123456789 1700000000223456789 0 12345 987654 " + std::string(63, 'a') + "2 abcd2000.24o";
    }

    // The files vouched for by a cache whose line of the edited file is `line`.
    std::size_t VouchedWith(const std::string& line) {
        const std::vector<ListedFile> expected = Files();
        std::string text = ChecksumCache::Format(expected, volume, fileId);
        const std::size_t at = text.find("\n" + EditedLine() + "\n");
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) return SIZE_MAX;
        text.replace(at + 1, EditedLine().size(), line);
        text.erase(text.rfind("end "));
        platform::MultiHash sum(kSha256);
        sum.Update(text.data(), text.size());
        text += "end " + sum.Finish()[static_cast<unsigned>(platform::HashKind::Sha256)] + "\n";
        test_support::WriteFile(dir.Host() / kChecksumCacheName, text);
        return VouchedFromCacheAt(dir, expected);
    }

    test_support::TempEnvironment env;
    test_support::IndexDirectory dir{env};
    uint64_t volume = 0, fileId = 0;
};

TEST_F(CacheStampTexts, NearMissesTable) {
    constexpr std::size_t kAll = kFiles, kAllButEdited = kFiles - 1, kNone = 0;
    struct Case {
        const char* kindsAndStamp;
        std::size_t vouched;
    };
    const Case cases[] = {
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kAll},
        // Leading zeros spell the same numbers, in every field and in any number.
        {"04 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kAll},
        {"4 01234 1700000000123456789 1700000000223456789 0 12345 987654 ", kAll},
        {"4 1234 01700000000123456789 1700000000223456789 00 12345 987654 ", kAll},
        {"4 1234 1700000000123456789 1700000000223456789 0 000000000000000000000000012345 0987654 ", kAll},
        // A minus sign where the field may be negative: zero, or another number.
        {"4 1234 1700000000123456789 1700000000223456789 -0 12345 987654 ", kAll},
        {"4 -1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kAllButEdited},
        {"4 1234 -1700000000123456789 1700000000223456789 0 12345 987654 ", kAllButEdited},
        // Another number in one field.
        {"4 1235 1700000000123456789 1700000000223456789 0 12345 987654 ", kAllButEdited},
        {"4 1234 1700000000123456789 1700000000223456789 1 12345 987654 ", kAllButEdited},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987655 ", kAllButEdited},
        {"4 1234 1700000000123456788 1700000000223456789 0 12345 987654 ", kAllButEdited},
        {"6 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},  // a digest short
        // Signs that no field takes.
        {"4 +1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"+4 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 -12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 -987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 - 12345 987654 ", kNone},
        {"-4 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        // Blanks.
        {"4 1234  1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4  1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {" 4 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 1234\t1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987654  ", kNone},
        // Numbers too large for their fields, also those that wrap round to the stamp's.
        {"4 9223372036854775808 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 18446744073709552850 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 18446744073709563961 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 18446744073710539270 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 -9223372036854775809 12345 987654 ", kNone},
        {"4294967300 1234 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        // A field too many or too few, or not a whole number.
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987654 7 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 ", kNone},
        {"4 1234 1700000000123456789 0 12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987654x ", kNone},
        {"4 1234.0 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 0x4d2 1700000000123456789 1700000000223456789 0 12345 987654 ", kNone},
        {"4 1234 1700000000123456789 1700000000223456789 0 12345 987654", kNone},
    };
    const std::string canonicalStamp = "4 1234 1700000000123456789 1700000000223456789 0 12345 987654 ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kindsAndStamp);
        EXPECT_EQ(VouchedWith(c.kindsAndStamp + EditedLine().substr(canonicalStamp.size())), c.vouched);
    }
}

TEST_F(CacheStampTexts, DigestsOfOtherBytesTable) {
    // Bytes on either side of the ranges of lower-case hex digits, at the first and last place of
    // the digest and on both sides of a boundary of eight bytes.
    const std::string digestAt = "987654 ";
    const std::size_t first = EditedLine().find(digestAt) + digestAt.size();
    const char near[] = {'/', ':', '`', 'g', 'A', 'F', ' ', '\x80', '\xb0', '\xe1'};
    for (const std::size_t place : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{63}}) {
        for (const char c : near) {
            std::string line = EditedLine();
            line[first + place] = c;
            SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(static_cast<unsigned char>(c)) << " at " << place);
            EXPECT_EQ(VouchedWith(line), 0u);
        }
    }
    for (const char c : {'0', '9', 'b', 'f'}) {
        std::string line = EditedLine();
        line[first + 8] = c;
        EXPECT_EQ(VouchedWith(line), kFiles - 1) << c << ": another digest, well formed";
    }
}

}  // namespace
}  // namespace repman::storage_index
