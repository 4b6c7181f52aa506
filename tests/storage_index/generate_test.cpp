// GenerateIndex: the two switches, the order of the writers and what a failure leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using test_support::IndexDirectory;
using test_support::ReadText;
using test_support::TempEnvironment;

class Generate : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Add("a.04o", 10);
        dir.Add("b.04d", 2000);
        std::filesystem::create_directories(dir.Host() / "sub");
        manager.SetIndexPath(dir.Text());
    }
    void Switches(bool page, bool listing) {
        page ? manager.EnableReporting(ReportStorageIndex) : manager.DisableReporting(ReportStorageIndex);
        listing ? manager.EnableReporting(ReportStorage00Index) : manager.DisableReporting(ReportStorage00Index);
    }
    bool Exists(const char* name) const { return std::filesystem::exists(dir.Host() / name); }

    TempEnvironment env;
    IndexDirectory dir{env};
    CRepMan manager;
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
};

TEST_F(Generate, SwitchTable) {
    struct Case {
        bool page, listing;
        int32_t result;
        bool pageWritten, listingWritten;
    } cases[] = {
        {false, false, -1, false, false},
        {false, true, 0, false, false},
        {true, false, 0, true, false},
        {true, true, 0, true, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir.Host() / "index.htm");
        std::filesystem::remove(dir.Host() / "00Index");
        Switches(c.page, c.listing);
        EXPECT_EQ(manager.GenerateIndex(time, "gen"), c.result) << c.page << c.listing;
        EXPECT_EQ(Exists("index.htm"), c.pageWritten) << c.page << c.listing;
        EXPECT_EQ(Exists("00Index"), c.listingWritten) << c.page << c.listing;
    }
}

TEST_F(Generate, BothFilesListEveryDataFileOnceAndNotThemselves) {
    Switches(true, true);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    // A second run finds the index files of the first in the directory and leaves them out.
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string page = ReadText(dir.Host() / "index.htm");
    const std::string listing = ReadText(dir.Host() / "00Index");
    for (const char* name : {"a.04o", "b.04d"}) {
        const std::string link = std::string("<A HREF=\"") + name + "\">" + name + "</A>";
        EXPECT_EQ(page.find(link), page.rfind(link)) << name;
        EXPECT_NE(page.find(link), std::string::npos) << name;
        EXPECT_EQ(listing.find(name), listing.rfind(name)) << name;
    }
    for (const char* name : {"index.htm", "00Index", "sub"}) {
        EXPECT_EQ(page.find(std::string(">") + name + "<"), std::string::npos) << name;
        EXPECT_EQ(listing.find(name), std::string::npos) << name;
    }
    EXPECT_NE(page.find("<TD>2k</TD>"), std::string::npos);
    EXPECT_NE(page.find(" by gen (Korvane)"), std::string::npos);
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
}

TEST_F(Generate, EmptyDirectoryKeepsTheIndexFilesOfEarlierRuns) {
    IndexDirectory empty(env, "empty");
    test_support::WriteFile(empty.Host() / "index.htm", "earlier page");
    test_support::WriteFile(empty.Host() / "00Index", "earlier listing");
    manager.SetIndexPath(empty.Text());
    Switches(true, true);
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1);
    EXPECT_EQ(ReadText(empty.Host() / "index.htm"), "earlier page");
    EXPECT_EQ(ReadText(empty.Host() / "00Index"), "earlier listing");
}

TEST_F(Generate, ListingIsNotAttemptedAfterAFailedPage) {
    Switches(true, true);
    std::filesystem::create_directories(dir.Host() / "index.htm" / "blocked");
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1);
    EXPECT_FALSE(Exists("00Index"));
}

TEST_F(Generate, FailedListingAfterAWrittenPage) {
    Switches(true, true);
    std::filesystem::create_directories(dir.Host() / "00Index" / "blocked");
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1);
    EXPECT_NE(ReadText(dir.Host() / "index.htm").find("a.04o"), std::string::npos);
}

TEST_F(Generate, BothFilesOfOneRunAreMadeFromOneReadOfTheDirectory) {
    // "page.lnk" names "index.htm", which does not exist yet when the directory is read and does
    // once the page is written: both files of the run leave the link out, as it was at the read.
    std::error_code linkError;
    std::filesystem::create_symlink("index.htm", dir.Host() / "page.lnk", linkError);
    if (linkError) GTEST_SKIP() << "links cannot be made here: " << linkError.message();
    Switches(true, true);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadText(dir.Host() / "index.htm").find("page.lnk"), std::string::npos);
    EXPECT_EQ(ReadText(dir.Host() / "00Index").find("page.lnk"), std::string::npos)
        << ReadText(dir.Host() / "00Index");
    // The next run finds the page there and lists the link in both.
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_NE(ReadText(dir.Host() / "index.htm").find(">page.lnk<"), std::string::npos);
    EXPECT_NE(ReadText(dir.Host() / "00Index").find("page.lnk "), std::string::npos);
}

// The host's progress is called on the thread that asked for the index, whatever else of the run
// works beside it: a host may update its window from it. Each run here reads every file.
TEST_F(Generate, TheHostsProgressIsCalledOnTheCallingThreadOnly) {
    struct Calls {
        std::vector<std::thread::id> threads;
        uint64_t lastTotal = 0;
    } calls;
    const IndexProgressFunction note = [](void* context, uint64_t, uint64_t filesTotal, uint64_t, uint64_t) {
        auto& seen = *static_cast<Calls*>(context);
        seen.threads.push_back(std::this_thread::get_id());
        seen.lastTotal = filesTotal;
    };
    Switches(true, true);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.SetIndexProgress(note, &calls), 0);
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        calls = {};
        ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0) << platform::LastFailure();
        // Once before the first file and once after each.
        ASSERT_EQ(calls.threads.size(), 3u);
        EXPECT_EQ(calls.lastTotal, 2u);
        for (const std::thread::id& thread : calls.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST_F(Generate, EmptyIndexPathWritesNothing) {
    std::filesystem::current_path(dir.Host());
    manager.SetIndexPath("");
    Switches(true, true);
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1);
    EXPECT_FALSE(Exists("index.htm"));
    EXPECT_FALSE(Exists("00Index"));
}

// The page links the other outputs of its run in one row before the closing row; with the
// listing alone, as by default, it holds no such row.
TEST_F(Generate, ThePageLinksTheOtherOutputsOfItsRun) {
    struct Case {
        bool listing, json;
        const char* checksums;
        const char* row;  // "" for none
    } cases[] = {
        {true, false, "", ""},
        {false, false, "", ""},
        {true, true, "sha256", "Also here: <A HREF=\"00Index\">00Index</A> &#183; <A HREF=\"index.json\">index.json</A>"
                               " &#183; <A HREF=\"SHA256SUMS\">SHA256SUMS</A>"},
        {false, false, "md5,sha512", "Also here: <A HREF=\"MD5SUMS\">MD5SUMS</A> &#183; <A HREF=\"SHA512SUMS\">SHA512SUMS</A>"},
        {true, true, "", "Also here: <A HREF=\"00Index\">00Index</A> &#183; <A HREF=\"index.json\">index.json</A>"},
    };
    for (const Case& c : cases) {
        Switches(true, c.listing);
        ASSERT_EQ(manager.SetIndexJson(c.json), 0);
        ASSERT_EQ(manager.SetIndexChecksums(c.checksums), 0);
        ASSERT_EQ(manager.GenerateIndex(time, "g"), 0);
        const std::string page = ReadText(dir.Host() / "index.htm");
        const std::size_t closing = page.find("    <TR>\n      <TD COLSPAN=\"4\"><I>Generated ");
        ASSERT_NE(closing, std::string::npos) << page;
        const std::string row = c.row[0] == '\0' ? std::string()
                                                  : std::string("    <TR>\n      <TD COLSPAN=\"4\">") + c.row + "</TD>\n    </TR>\n";
        // The row stands right before the closing row, right after the last file's row.
        EXPECT_EQ(page.substr(closing - row.size() - 10, 10), "    </TR>\n") << page;
        EXPECT_EQ(page.substr(closing - row.size(), row.size()), row) << page;
        EXPECT_EQ(page.find("Also here") == std::string::npos, row.empty()) << page;
        EXPECT_EQ(page.find("Also here"), page.rfind("Also here")) << "one row only";
    }
}

}  // namespace
}  // namespace repman
