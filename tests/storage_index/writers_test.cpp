// The two index writers: the exact page and listing, sizes, headers, escaping, refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "repman/time.h"
#include "reports/ttime.h"
#include "storage_index/storage_index.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using storage_index::IndexHeaders;
using test_support::CreationText;
using test_support::IndexDirectory;
using test_support::ReadText;
using test_support::TempEnvironment;

// 2005-03-07 12:00:00 on the host's calendar.
const double kNoon = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);

// The encoding the page's bytes are in: UTF-8 on both sides.
std::string Charset() { return "UTF-8"; }

std::string PageStart() {
    return "<HTML>\n\n"
           "<HEAD>\n"
           "<META http-equiv=\"Content-Type\" content=\"text/html; charset=" + Charset() + "\">\n"
           "<TITLE>HTML Index File</TITLE>\n"
           "</HEAD>\n\n"
           "<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#000000\">\n";
}

std::string TableStart() {
    return "<P STYLE=\"font:12pt Times New Roman\">\n"
           "  <TABLE BORDER=\"0\" WIDTH=\"80%\">\n"
           "    <COLGROUP>\n"
           "      <COL ALIGN=\"LEFT\"/>\n"
           "      <COL ALIGN=\"CENTER\"/>\n"
           "      <COL ALIGN=\"RIGHT\"/>\n"
           "      <COL ALIGN=\"RIGHT\"/>\n"
           "    </COLGROUP>\n"
           "    <TR>\n"
           "      <TD><B>File Name</B></TD>\n"
           "      <TD><B>File Extension</B></TD>\n"
           "      <TD><B>Size</B></TD>\n"
           "      <TD><B>File Started At</B></TD>\n"
           "    </TR>\n";
}

std::string PageEnd(const std::string& generated, const std::string& generator) {
    return "    <TR>\n"
           "      <TD COLSPAN=\"4\"><I>Generated " + generated + " UTC by " + generator +
           " (Korvane)</I></TD>\n"
           "    </TR>\n"
           "  </TABLE>\n"
           "</P>\n"
           "</BODY>\n\n"
           "</HTML>\n";
}

std::string Row(const std::string& href, const std::string& shown, const std::string& ext,
                const std::string& size, const std::string& created) {
    return "    <TR>\n"
           "      <TD><A HREF=\"" + href + "\">" + shown + "</A></TD>\n"
           "      <TD>" + ext + "</TD>\n"
           "      <TD>" + size + "k</TD>\n"
           "      <TD><A HREF=\"" + href + "\">" + created + "</A>&#160;UTC</TD>\n"
           "    </TR>\n";
}

class IndexWriters : public ::testing::Test {
protected:
    void SetUp() override { env.SetVariable("TZ", "UTC0"); }

    // The page and the listing of `snapshot` made by one run of both, and each made alone after.
    struct BothWays {
        std::string page, listing, pageAlone, listingAlone;
    };
    void MakeBothWays(const storage_index::IndexSnapshot& snapshot, BothWays& made) {
        const auto both = storage_index::WriteIndexFiles(snapshot, dir.Text(), {}, kNoon, "g", true);
        ASSERT_TRUE(both.page && both.listing);
        made.page = ReadText(dir.Host() / "index.htm");
        made.listing = ReadText(dir.Host() / "00Index");
        ASSERT_TRUE(storage_index::WriteIndexHtml(snapshot, dir.Text(), {}, kNoon, "g"));
        ASSERT_TRUE(storage_index::WritePlainIndex(snapshot, dir.Text()));
        made.pageAlone = ReadText(dir.Host() / "index.htm");
        made.listingAlone = ReadText(dir.Host() / "00Index");
    }

    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(IndexWriters, WholePageOfASmallFixture) {
    // Sizes 0, 1024 and 1025 bytes show 0, 1 and 2 KiB; a space is shown as it is and encoded in
    // the link; a removed file is left out; the list order is kept.
    dir.Add("b c.txt", 1025);
    dir.Add("a.04o", 0);
    dir.Add("noext", 1024);
    const CStringArray files = {dir.PathOf("b c.txt"), dir.PathOf("gone.04o"), dir.PathOf("a.04o"),
                                dir.PathOf("noext")};
    const IndexHeaders headers = {"", "Network <B>North</B>", "", "<TD>Site</TD><td>Owner</td>", ""};

    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), headers, kNoon, "Storage"));

    const std::string expected =
        PageStart() +
        "<P STYLE=\"font:12pt Times New Roman\">\n"
        "  <TABLE>\n"
        "    <TR><TD>Network <B>North</B></TD></TR>\n"
        "    <TR><TD>Site</TD><td>Owner</td></TR>\n"
        "  </TABLE>\n"
        "</P>\n" +
        TableStart() +
        Row("b%20c.txt", "b c.txt", "txt", "2", CreationText(dir.PathOf("b c.txt"))) +
        Row("a.04o", "a.04o", "04o", "0", CreationText(dir.PathOf("a.04o"))) +
        Row("noext", "noext", "", "1", CreationText(dir.PathOf("noext"))) +
        PageEnd("2005-03-07 12:00:00", "Storage");
    EXPECT_EQ(ReadText(dir.Host() / "index.htm"), expected);
}

TEST_F(IndexWriters, HeaderBlockVariants) {
    dir.Add("a.04o");
    struct Case {
        IndexHeaders headers;
        std::string block;
    } cases[] = {
        {{"", "", "", "", ""}, ""},
        {{"", "two", "", "four", ""},
         "<P STYLE=\"font:12pt Times New Roman\">\n  <TABLE>\n    <TR><TD>two</TD></TR>\n"
         "    <TR><TD>four</TD></TR>\n  </TABLE>\n</P>\n"},
        // Cells that open with attributes only are not cells of their own for the test.
        {{"<td class=\"x\">one</td>", "", "", "", "<tD>five</Td>"},
         "<P STYLE=\"font:12pt Times New Roman\">\n  <TABLE>\n"
         "    <TR><TD><td class=\"x\">one</td></TD></TR>\n    <TR><tD>five</Td></TR>\n  </TABLE>\n</P>\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(storage_index::WriteIndexHtml({dir.PathOf("a.04o")}, dir.Text(), c.headers, kNoon, "g"));
        const std::string page = ReadText(dir.Host() / "index.htm");
        EXPECT_EQ(page.substr(0, PageStart().size() + c.block.size() + TableStart().size()),
                  PageStart() + c.block + TableStart())
            << c.headers[0] << c.headers[1] << c.headers[4];
    }
}

TEST_F(IndexWriters, NoReadableFileGivesTitleAndClosingRowsOnly) {
    ASSERT_TRUE(storage_index::WriteIndexHtml({dir.PathOf("gone")}, dir.Text(), {}, kNoon, "g"));
    EXPECT_EQ(ReadText(dir.Host() / "index.htm"),
              PageStart() + TableStart() + PageEnd("2005-03-07 12:00:00", "g"));
    ASSERT_TRUE(storage_index::WritePlainIndex({dir.PathOf("gone")}, dir.Text()));
    ASSERT_TRUE(std::filesystem::exists(dir.Host() / "00Index"));
    EXPECT_EQ(ReadText(dir.Host() / "00Index"), "");
}

TEST_F(IndexWriters, GenerationTimeIsTakenAsLocalAndShownInUtc) {
#if defined(_WIN32)
    GTEST_SKIP() << "a Win32 process takes its time zone from the system and cannot change it";
#endif
    dir.Add("a.04o");
    env.SetVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    ASSERT_TRUE(storage_index::WriteIndexHtml({dir.PathOf("a.04o")}, dir.Text(), {}, kNoon, "g"));
    EXPECT_NE(ReadText(dir.Host() / "index.htm").find("Generated 2005-03-07 11:00:00 UTC by g"),
              std::string::npos);
    // Summer time: two hours ahead.
    ASSERT_TRUE(storage_index::WriteIndexHtml({dir.PathOf("a.04o")}, dir.Text(), {},
                                              mTime::FromFields(2005, 7, 1, 12, 0, 0.0), "g"));
    EXPECT_NE(ReadText(dir.Host() / "index.htm").find("Generated 2005-07-01 10:00:00 UTC by g"),
              std::string::npos);
}

TEST_F(IndexWriters, HostileNamesAreShownAsTextAndLinkToTheirFile) {
    struct Name {
        std::string file, link, shown, extension;
    };
    std::vector<Name> names = {
        {"50%#1&'c'.txt", "50%25%231%26%27c%27.txt", "50%#1&amp;&#39;c&#39;.txt", "txt"},
#if !defined(_WIN32)
        // Names Windows does not allow in a file name.
        {"<img src=x onerror=alert(1)>.24o", "%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E.24o",
         "&lt;img src=x onerror=alert(1)&gt;.24o", "24o"},
        {"50%#1?a=\"b\"&'c'.txt", "50%25%231%3Fa%3D%22b%22%26%27c%27.txt",
         "50%#1?a=&quot;b&quot;&amp;&#39;c&#39;.txt", "txt"},
        // A colon is part of the name, and in a link it would start a scheme of its own.
        {"12:30.log", "12%3A30.log", "12:30.log", "log"},
        {"javascript:alert(1)", "javascript%3Aalert%281%29", "javascript:alert(1)", ""},
#endif
    };
    CStringArray files;
    for (const Name& name : names) {
        dir.Add(name.file);
        files.push_back(dir.PathOf(name.file));
    }
    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, kNoon, "<script>x</script>"));
    const std::string page = ReadText(dir.Host() / "index.htm");
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("HREF=\"javascript:"), std::string::npos);
    for (const Name& name : names) {
        EXPECT_NE(page.find(Row(name.link, name.shown, name.extension, "0", CreationText(dir.PathOf(name.file)))),
                  std::string::npos)
            << name.file;
    }
    EXPECT_NE(page.find("by &lt;script&gt;x&lt;/script&gt; (Korvane)"), std::string::npos);
}

TEST(IndexText, LinkEncoding) {
    struct Case {
        std::string name, link;
    } cases[] = {
        // Data file names are made of unreserved characters alone and stay as they are.
        {"ABCD0010.24o", "ABCD0010.24o"},
        {"ABCD00DEU_R_20240010000_01D_30S_MO.crx.gz", "ABCD00DEU_R_20240010000_01D_30S_MO.crx.gz"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"~", "~"},
        {"", ""},
        // Every other byte, spaces wherever they stand included.
        {"a b.04o", "a%20b.04o"},
        {" lead space.05o", "%20lead%20space.05o"},
        {"trail space.05o ", "trail%20space.05o%20"},
        {"100%.txt", "100%25.txt"},
        {"%20", "%2520"},
        {"a#b?c", "a%23b%3Fc"},
        {"a:b", "a%3Ab"},
        {"!$&'()*+,;=", "%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"@[]/", "%40%5B%5D%2F"},
        {"<>\"`{|}^\\", "%3C%3E%22%60%7B%7C%7D%5E%5C"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"tab\there\x7f", "tab%09here%7F"},
        {"caf\xc3\xa9", "caf%C3%A9"},
        {"\xFF\xFE", "%FF%FE"},
    };
    for (const Case& c : cases) {
        std::string out = "kept";
        storage_index::AppendLinkEncoded(out, c.name);
        EXPECT_EQ(out, "kept" + c.link) << c.name;
    }
}

TEST(IndexText, SizeInKiBRoundsUp) {
    const std::pair<int64_t, int64_t> cases[] = {
        {0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}, {int64_t{3} << 30, int64_t{3} << 20}};
    for (const auto& [bytes, kib] : cases) EXPECT_EQ(storage_index::SizeInKiB(bytes), kib) << bytes;
}

TEST(IndexText, CreationTimeTextAppendedIsTheTimeText) {
    // Around the epoch, leap days, the ends of the four-digit years and beyond them, and a spread
    // of seconds in between.
    std::vector<int64_t> seconds = {0, -1, 1, 86399, 86400, -86400, -86401, 951782400, 951868799, 4107542399,
                                    253402300799, 253402300800, -62167219200, -62167219201, int64_t{1} << 40,
                                    -(int64_t{1} << 40), (int64_t{1} << 52) - 1, int64_t{1} << 52, INT64_MAX, INT64_MIN};
    for (int64_t s = -4000000000; s < 260000000000; s += 7777777) seconds.push_back(s);
    for (const int64_t s : seconds) {
        std::string appended = "x";
        storage_index::AppendCreationTimeText(appended, s);
        EXPECT_EQ(appended, "x" + storage_index::CreationTimeText(s)) << s;
    }
}

// The texts of many files in turn, each worked out partly from the one before: runs of one
// second, seconds, minutes and days apart, back again, across the leap day and the ends of the
// day, the epoch and the four-digit years, and on after a second outside them.
TEST(IndexText, CreationTimeTextsInTurnAreEachTheTimeText) {
    const int64_t kLeapDay = 951782400;  // 2000-02-29 00:00:00
    const int64_t kLastFourDigit = 253402300799, kFirstFourDigit = -62167219200;
    const std::vector<int64_t> seconds = {
        kLeapDay, kLeapDay, kLeapDay + 1, kLeapDay + 59, kLeapDay + 60, kLeapDay + 3599, kLeapDay + 3600,
        kLeapDay + 86399, kLeapDay + 86400,  // into March
        kLeapDay + 86400 - 1, kLeapDay - 1,  // back into the day before, and the day before that
        kLeapDay + 86400 + 86400, kLeapDay + 86400 + 2 * 86400,  // whole days apart: the time of day alike
        kLeapDay + 365 * 86400, 0, -1, -1, -86400, -86401, 86399, 86400, -86400 * 365,
        kLastFourDigit, kLastFourDigit + 1, kLastFourDigit, kLastFourDigit + 1, kLastFourDigit - 86400,
        kFirstFourDigit, kFirstFourDigit - 1, kFirstFourDigit, kFirstFourDigit + 86399, kFirstFourDigit + 86400,
        kLeapDay + 7, kLastFourDigit + 86400, kLeapDay + 7, INT64_MIN, kLeapDay + 8, INT64_MAX, kLeapDay + 8};
    reports::CreationTimeTexts texts;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const std::string expected = storage_index::CreationTimeText(seconds[i]);
        char text[reports::CreationTimeTexts::kLength + 1];
        std::memset(text, '#', sizeof text);
        const bool put = texts.Put(text, seconds[i]);
        // Only the years 0 to 9999 are put.
        ASSERT_EQ(put, seconds[i] >= kFirstFourDigit && seconds[i] <= kLastFourDigit) << i << ": " << expected;
        const std::string written = put ? expected + "#" : std::string(sizeof text, '#');
        EXPECT_EQ(std::string(text, sizeof text), written) << i << ": " << seconds[i];
    }
}

// Rows of every form among the common ones, over several blocks: names that are not plain or wider
// than their column, with two dots or none, creation times outside the four-digit years, runs of
// one second and days passing, sizes wider than a few digits. Each row of both files is its own,
// made together or alone.
TEST_F(IndexWriters, RowsOfEveryFormAmongCommonOnesAreEachTheirOwn) {
    const std::size_t rows = 2 * storage_index::kRowsPerBlock + 77;
    std::vector<std::string> names;
    std::vector<storage_index::IndexSnapshot::KnownFile> files;
    std::string pageRows, lines;
    for (std::size_t i = 0; i < rows; ++i) {
        std::string number = std::to_string(i);
        number.insert(0, 6 - number.size(), '0');
        std::string name = "NRTH" + number + ".05o", link = name, shown = name, extension = "05o";
        if (i % 101 == 50) {
            name = "a b&" + number + ".05o";
            link = "a%20b%26" + number + ".05o";
            shown = "a b&amp;" + number + ".05o";
        } else if (i % 113 == 7) {
            name = link = shown = "station-day-longer-than-its-column-" + number + ".05d";
            extension = "05d";
        } else if (i % 127 == 11) {
            name = link = shown = "NRTH" + number + ".05o.gz";
            extension = "gz";
        } else if (i % 131 == 3) {
            name = link = shown = "noext" + number;
            extension = "";
        }
        platform::EntryStatus status;
        status.size = i % 79 == 1 ? (int64_t{1} << 61) - 1 : static_cast<int64_t>(i * 7919 % 5000000);
        // Three rows a second, 37 seconds apart, from shortly before the leap day's end, with rows
        // far outside the run in between.
        status.creation.seconds = 951868799 - 5000 + static_cast<int64_t>(i / 3) * 37;
        if (i % 97 == 5) status.creation.seconds = 253402300799 + static_cast<int64_t>(i % 2);
        if (i % 89 == 6) status.creation.seconds = -1 - static_cast<int64_t>(i) * 86400;
        if (i % 211 == 9) status.creation.seconds = -62167219201;
        names.push_back(name);
        files.push_back({{}, status});

        const int64_t kib = status.size / 1024 + (status.size % 1024 != 0 ? 1 : 0);
        const std::string size = std::to_string(kib), created = storage_index::CreationTimeText(status.creation.seconds);
        pageRows += Row(link, shown, extension, size, created);
        char line[256];
        std::snprintf(line, sizeof line, "%-26s %-3s %17sk %22s UTC\n", name.c_str(), extension.c_str(), size.c_str(),
                      created.c_str());
        lines += line;
    }
    for (std::size_t i = 0; i < rows; ++i) files[i].name = names[i];
    const auto snapshot = storage_index::IndexSnapshot::FromStatuses(dir.Text(), files);
    ASSERT_EQ(snapshot.Rows(), rows);

    BothWays made;
    ASSERT_NO_FATAL_FAILURE(MakeBothWays(snapshot, made));
    const std::string page = PageStart() + TableStart() + pageRows + PageEnd("2005-03-07 12:00:00", "g");
    EXPECT_TRUE(made.page == page) << "the page differs at byte " << std::mismatch(page.begin(), page.end(), made.page.begin(), made.page.end()).first - page.begin();
    EXPECT_TRUE(made.listing == lines) << "the listing differs at byte " << std::mismatch(lines.begin(), lines.end(), made.listing.begin(), made.listing.end()).first - lines.begin();
    EXPECT_TRUE(made.pageAlone == page) << "the page made alone differs";
    EXPECT_TRUE(made.listingAlone == lines) << "the listing made alone differs";
}

TEST_F(IndexWriters, PlainListingLines) {
    dir.Add("a.04o", 0);
    dir.Add("b.txt", 1024);
    dir.Add("c", 1025);
    const std::string longName = "a-name-longer-than-the-column.04o";  // 33 characters
    dir.Add(longName, 1);
    dir.Add("d.html", 2048);  // an extension wider than its column
    ASSERT_TRUE(storage_index::WritePlainIndex(
        {dir.PathOf("a.04o"), dir.PathOf("gone"), dir.PathOf("b.txt"), dir.PathOf("c"), dir.PathOf(longName),
         dir.PathOf("d.html")},
        dir.Text()));
    auto line = [&](const std::string& name, const std::string& fields) {
        return fields + " " + CreationText(dir.PathOf(name)) + " UTC\n";
    };
    const std::string expected =
        line("a.04o", "a.04o                      04o                 0k   ") +
        line("b.txt", "b.txt                      txt                 1k   ") +
        line("c", "c" + std::string(46, ' ') + "2k   ") +
        line(longName, longName + " 04o                 1k   ") +
        line("d.html", "d.html" + std::string(21, ' ') + "html" + std::string(17, ' ') + "2k   ");
    EXPECT_EQ(ReadText(dir.Host() / "00Index"), expected);
    // 26 + 1 + 3 + 1 + 17 + 1 + 1 + 22 + 4 characters when every field fits.
    EXPECT_EQ(expected.find('\n'), 76u);
}

// The page and the listing made together, row by row from one snapshot over several blocks, are
// the files each writer makes alone, and the rows stand in byte order of the names, also where
// names share long beginnings.
TEST_F(IndexWriters, BothFilesTogetherAreEachFileMadeAlone) {
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        const std::string number = std::to_string(1000 + i);
        names.push_back(i % 7 == 0   ? "a b&" + number + ".05o"                   // neither plain nor a link as it is
                        : i % 5 == 0 ? "station-day-" + number + (i % 2 ? ".05d" : ".05o")  // beyond the sort keys
                                     : "NRTH" + number + "." + std::to_string(i % 3) + "5o");
        dir.Add(names.back(), static_cast<std::size_t>(i * 37 % 5000));
    }
    const auto snapshot = storage_index::IndexSnapshot::Read(dir.Text(), {"*.*"});
    ASSERT_EQ(snapshot.Rows(), names.size());
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) ASSERT_EQ(snapshot.Row(i).Name(), names[i]) << i;

    BothWays made;
    ASSERT_NO_FATAL_FAILURE(MakeBothWays(snapshot, made));
    EXPECT_EQ(made.page, made.pageAlone);
    EXPECT_EQ(made.listing, made.listingAlone);
    EXPECT_EQ(std::count(made.listing.begin(), made.listing.end(), '\n'), static_cast<std::ptrdiff_t>(names.size()));
}

// More blocks than the workers keep at once, so that every slot of the pipeline is made into
// again while the listing's lines of the block before are still being written beside the page.
TEST_F(IndexWriters, BothFilesOfManyBlocksAreEachFileMadeAlone) {
    const std::size_t rows = 20 * storage_index::kRowsPerBlock + 7;
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string number = std::to_string(100000 + i);
        dir.Add(i % 9 == 0 ? "a b&" + number + ".05o" : "NRTH" + number + "." + std::to_string(i % 3) + "5o", i % 3000);
    }
    const auto snapshot = storage_index::IndexSnapshot::Read(dir.Text(), {"*.*"});
    ASSERT_EQ(snapshot.Rows(), rows);
    BothWays made;
    ASSERT_NO_FATAL_FAILURE(MakeBothWays(snapshot, made));
    EXPECT_TRUE(made.page == made.pageAlone) << "the page differs from the page made alone";
    EXPECT_TRUE(made.listing == made.listingAlone) << "the listing differs from the listing made alone";
}

#if !defined(_WIN32)
// Control bytes, which only POSIX names can hold, are shown as \xHH in both files, so that no name
// ends a line or starts a row of its own; every other byte stays as it is.
TEST_F(IndexWriters, ControlBytesOfANameAreShownEscapedInBothFiles) {
    struct Case {
        std::string file, shown, extension, link;
    } cases[] = {
        {"a\nb.05o", "a\\x0Ab.05o", "05o", "a%0Ab.05o"},
        {"cr\r.0\x01o", "cr\\x0D.0\\x01o", "0\\x01o", "cr%0D.0%01o"},
        {"del\x7f\tx", "del\\x7F\\x09x", "", "del%7F%09x"},
        {"caf\xc3\xa9 ~.05o", "caf\xc3\xa9 ~.05o", "05o", "caf%C3%A9%20~.05o"},
    };
    CStringArray files;
    for (const Case& c : cases) {
        dir.Add(c.file);
        files.push_back(dir.PathOf(c.file));
    }
    ASSERT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));
    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, kNoon, "g"));
    const std::string listing = ReadText(dir.Host() / "00Index");
    const std::string page = ReadText(dir.Host() / "index.htm");
    std::string expected;
    for (const Case& c : cases) {
        std::string name = c.shown;
        if (name.size() < 26) name.append(26 - name.size(), ' ');
        std::string extension = c.extension;
        if (extension.size() < 3) extension.append(3 - extension.size(), ' ');
        expected += name + " " + extension + " " + std::string(16, ' ') + "0k" + std::string(4, ' ') + CreationText(dir.PathOf(c.file)) + " UTC\n";
        EXPECT_NE(page.find(Row(c.link, c.shown, c.extension, "0", CreationText(dir.PathOf(c.file)))),
                  std::string::npos)
            << c.shown;
    }
    EXPECT_EQ(listing, expected);
}
#endif

#if !defined(_WIN32)
// The extension column shows what follows the last dot of the name itself, also when the name's
// second character is a colon, which in a path text alone would read as a drive ("x:").
TEST_F(IndexWriters, TheExtensionOfANameWithAColonSecondIsItsOwn) {
    struct Case {
        std::string file, extension;
    } cases[] = {{".:", ":"}, {".:x", ":x"}, {"a:.05o", "05o"}, {"b:c.d", "d"}, {"x:", ""}};
    CStringArray files;
    for (const Case& c : cases) {
        dir.Add(c.file);
        files.push_back(dir.PathOf(c.file));
    }
    ASSERT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));
    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, kNoon, "g"));
    const std::string listing = ReadText(dir.Host() / "00Index");
    const std::string page = ReadText(dir.Host() / "index.htm");
    std::string expected;
    for (const Case& c : cases) {
        std::string name = c.file, extension = c.extension;
        name.append(26 - name.size(), ' ');
        if (extension.size() < 3) extension.append(3 - extension.size(), ' ');
        const std::string created = CreationText(dir.PathOf(c.file));
        expected += name + " " + extension + " " + std::string(16, ' ') + "0k" + std::string(4, ' ') + created + " UTC\n";
        std::string link = c.file;
        for (std::size_t at = link.find(':'); at != std::string::npos; at = link.find(':', at)) link.replace(at, 1, "%3A");
        EXPECT_NE(page.find(Row(link, c.file, c.extension, "0", created)), std::string::npos) << c.file;
    }
    EXPECT_EQ(listing, expected);
}
#endif

TEST_F(IndexWriters, FilesOfTwoGibibytesAndMoreShowTheirTrueSize) {
    dir.Add("big.dat");
    std::error_code error;
    std::filesystem::resize_file(dir.Host() / "big.dat", (uint64_t{5} << 30) + 1, error);  // sparse
    if (error) GTEST_SKIP() << "no room for a sparse file: " << error.message();
    ASSERT_TRUE(storage_index::WritePlainIndex({dir.PathOf("big.dat")}, dir.Text()));
    EXPECT_NE(ReadText(dir.Host() / "00Index").find("          5242881k "), std::string::npos);
    ASSERT_TRUE(storage_index::WriteIndexHtml({dir.PathOf("big.dat")}, dir.Text(), {}, kNoon, "g"));
    EXPECT_NE(ReadText(dir.Host() / "index.htm").find("<TD>5242881k</TD>"), std::string::npos);
}

TEST_F(IndexWriters, RefuseWithoutFilesOrIndexPathAndTouchNothing) {
    dir.Add("a.04o");
    test_support::WriteFile(dir.Host() / "index.htm", "old page");
    test_support::WriteFile(dir.Host() / "00Index", "old listing");
    EXPECT_FALSE(storage_index::WriteIndexHtml(CStringArray{}, dir.Text(), {}, kNoon, "g"));
    EXPECT_FALSE(storage_index::WritePlainIndex(CStringArray{}, dir.Text()));
    // With an empty index path the names would land in the current directory.
    std::filesystem::current_path(dir.Host());
    EXPECT_FALSE(storage_index::WriteIndexHtml({dir.PathOf("a.04o")}, "", {}, kNoon, "g"));
    EXPECT_FALSE(storage_index::WritePlainIndex({dir.PathOf("a.04o")}, ""));
    EXPECT_EQ(ReadText(dir.Host() / "index.htm"), "old page");
    EXPECT_EQ(ReadText(dir.Host() / "00Index"), "old listing");
    // A directory that does not exist cannot take an index.
    EXPECT_FALSE(storage_index::WriteIndexHtml({dir.PathOf("a.04o")}, "D:\\missing\\", {}, kNoon, "g"));
    EXPECT_FALSE(storage_index::WritePlainIndex({dir.PathOf("a.04o")}, "D:\\missing\\"));
    EXPECT_FALSE(std::filesystem::exists(env.Drive('D') / "missing"));
}

}  // namespace
}  // namespace repman

namespace repman {
namespace {

TEST(IndexWriterStatuses, ListingReadsTheDirectoryAsItIsWhenItIsWritten) {
    TempEnvironment env;
    IndexDirectory dir(env);
    dir.Add("a.04o", 10);
    dir.Add("b.04o", 10);
    const CStringArray files = {dir.PathOf("a.04o"), dir.PathOf("b.04o")};
    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, kNoon, "g"));
    // Between the two writers a.04o grows and b.04o disappears: the listing shows the new size
    // and leaves the removed file out.
    dir.Add("a.04o", 5000);
    std::filesystem::remove(dir.Host() / "b.04o");
    ASSERT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));
    const std::string now = ReadText(dir.Host() / "00Index");
    EXPECT_NE(now.find("a.04o                      04o                 5k "), std::string::npos) << now;
    EXPECT_EQ(now.find("b.04o"), std::string::npos) << now;
}

// A list long enough to be read on worker threads, in an order of its own with repeats and gaps:
// both files hold exactly the rows one thread reading each status in turn writes.
TEST(IndexWriterStatuses, LongListGivesEveryRowInListOrder) {
    TempEnvironment env;
    env.SetVariable("TZ", "UTC0");
    IndexDirectory dir(env);
    CStringArray files;
    std::vector<std::string> names;
    for (int i = 0; i < 700; ++i) {
        // Interleaved so that list order is neither the order of making nor the order of names.
        const int n = (i * 389) % 700;
        const std::string name = "st" + std::to_string(n) + (n % 2 ? ".05o" : ".05d");
        if (n % 97 != 5) dir.Add(name, static_cast<std::size_t>(n) * 37);
        names.push_back(name);
        files.push_back(dir.PathOf(name));
        if (n % 50 == 0) {
            names.push_back(name);  // a repeat right after, as two patterns give it
            files.push_back(dir.PathOf(name));
        }
    }
    ASSERT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, kNoon, "g"));
    ASSERT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));

    std::string rows;
    std::string lines;
    for (const std::string& name : names) {
        const CString path = dir.PathOf(name);
        if (!std::filesystem::exists(dir.Host() / name)) continue;
        const auto bytes = std::filesystem::file_size(dir.Host() / name);
        const std::string kib = std::to_string((bytes + 1023) / 1024);
        const std::string ext = name.substr(name.size() - 3);
        rows += Row(name, name, ext, kib, CreationText(path));
        std::string line = name + std::string(26 - name.size(), ' ') + " " + ext + " " +
                           std::string(17 - kib.size(), ' ') + kib + "k    " + CreationText(path) + " UTC\n";
        lines += line;
    }
    const std::string page = ReadText(dir.Host() / "index.htm");
    const std::size_t start = page.find("</TR>\n") + 6;
    const std::size_t end = page.find("    <TR>\n      <TD COLSPAN");
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(page.substr(start, end - start) == rows) << "rows of index.htm differ";
    EXPECT_TRUE(ReadText(dir.Host() / "00Index") == lines) << "lines of 00Index differ";
}

// Files are removed and made again while both writers read them: every row names a listed file,
// in list order; files left alone are always listed with their size.
TEST(IndexWriterStatuses, RowsStayInListOrderWhileFilesComeAndGo) {
    TempEnvironment env;
    IndexDirectory dir(env);
    CStringArray files;
    std::vector<std::string> names;
    for (int i = 0; i < 800; ++i) {
        const std::string name = (i % 2 ? "keep" : "come") + std::to_string(i) + ".05o";
        dir.Add(name, i % 2 ? 2048 : 10);
        names.push_back(name);
        files.push_back(dir.PathOf(name));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread churn([&] {
        for (int round = 0; !stop.load(); ++round) {
            for (int i = 0; i < 800 && !stop.load(); i += 2) {
                std::error_code ignored;
                if (round % 2 == 0) {
                    std::filesystem::remove(dir.Host() / names[static_cast<std::size_t>(i)], ignored);
                } else {
                    dir.Add(names[static_cast<std::size_t>(i)], 10);
                }
                dir.Add("extra" + std::to_string(i % 40), 1);
                ++changes;
            }
        }
    });
    for (int pass = 0; pass < 10 || (changes.load() < 400 && pass < 1000); ++pass) {
        ASSERT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));
        const std::string listing = ReadText(dir.Host() / "00Index");
        std::size_t next = 0;  // index into names of the next possible row
        std::size_t keeps = 0;
        for (std::size_t pos = 0; pos < listing.size();) {
            const std::size_t eol = listing.find('\n', pos);
            ASSERT_NE(eol, std::string::npos);
            const std::string line = listing.substr(pos, eol - pos);
            const std::string name = line.substr(0, line.find(' '));
            while (next < names.size() && names[next] != name) {
                ASSERT_NE(names[next].rfind("keep", 0), 0u) << names[next] << " left out in pass " << pass;
                ++next;
            }
            ASSERT_LT(next, names.size()) << name << " is not listed there, or out of order";
            if (name.rfind("keep", 0) == 0) {
                ++keeps;
                EXPECT_NE(line.find(" 2k "), std::string::npos) << line;
            }
            ++next;
            pos = eol + 1;
        }
        EXPECT_EQ(keeps, 400u);
    }
    stop = true;
    churn.join();
    EXPECT_GE(changes.load(), 400);
}

}  // namespace
}  // namespace repman
