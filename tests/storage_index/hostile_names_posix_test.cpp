// The two index files against POSIX names that hold a backslash, temporary files of other runs
// and of runs that died, and two index runs at once.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "repman/time.h"
#include "storage_index/storage_index.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::Shown;
using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

using test_support::IndexRun;
using test_support::LinkTargets;
using test_support::Lines;
using test_support::DirectoryNames;

using test_support::InChild;

class BackslashNames : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Add("plain.05o");
        // A backslash is a separator in the path texts, so these names cannot stand for
        // themselves there; each would name another file if taken as a path.
        WriteFile(dir.Host().parent_path() / "secret.bin", std::string(7000, 's'));
        fs::create_directories(dir.Host() / "sub");
        WriteFile(dir.Host() / "sub" / "x.05o", std::string(9000, 'x'));
        for (const std::string& name : test_support::BackslashNames()) dir.Add(name);
    }

    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(BackslashNames, NamesWithABackslashAreLeftOutAndNothingOutsideIsRead) {
    const CStringArray files = storage_index::CollectIndexFiles(dir.Text(), {"*.*"});
    for (const CString& path : files) {
        EXPECT_EQ(path.find('\\', dir.Text().size()), CString::npos) << path;
    }
    ASSERT_TRUE(IndexRun(dir.Text()));
    const std::string listing = ReadFile(dir.Host() / "00Index");
    const std::string page = ReadFile(dir.Host() / "index.htm");
    EXPECT_EQ(Lines(listing).size(), 1u) << listing;
    for (const std::string& text : {listing, page}) {
        EXPECT_EQ(text.find("secret"), std::string::npos);
        EXPECT_EQ(text.find("shadow"), std::string::npos);
        EXPECT_EQ(text.find("sub"), std::string::npos);
        EXPECT_EQ(text.find(" 7k "), std::string::npos) << "the size of the file outside";
        EXPECT_EQ(text.find(" 9k "), std::string::npos) << "the size of sub/x.05o";
    }
}

// A temporary file of the reserved form, as a writer of `target` names it.
std::string TemporaryOf(const std::string& target, long pid, const std::string& unique) {
    return target + ".~" + std::to_string(pid) + "-" + unique + ".tmp";
}

// A process id that no process has: a child that has exited and been reaped.
long GoneProcess() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

class IndexTemporaries : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.05o", "b.05n"}) dir.Add(name);
    }
    std::set<std::string> Data() const { return {"a.05o", "b.05n"}; }
    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(IndexTemporaries, ARunThatDiedLeavesNothingThatTheNextRunLists) {
    // The run dies after its temporary files were made and partly written.
    const int answer = InChild([&] {
        platform::ReplacementFile page;
        platform::ReplacementFile listing;
        if (!page.Open(dir.PathOf("index.htm")) || !listing.Open(dir.PathOf("00Index"))) return 1;
        page.Write(std::string(100000, 'p'));
        ::_exit(0);  // no destructor runs, as when the process is killed
    });
    ASSERT_EQ(answer, 0);
    ASSERT_GT(DirectoryNames(dir.Host()).size(), Data().size()) << "the dead run left its files";

    ASSERT_TRUE(IndexRun(dir.Text()));
    std::set<std::string> expected = Data();
    expected.insert({"index.htm", "00Index"});
    EXPECT_EQ(DirectoryNames(dir.Host()), expected) << "the dead run's temporary files are removed";
    EXPECT_EQ(Lines(ReadFile(dir.Host() / "00Index")).size(), Data().size());
}

TEST_F(IndexTemporaries, OnlyStaleFilesOfTheReservedFormAreRemovedAndNoneIsListed) {
    const long live = static_cast<long>(::getpid());
    const long gone = GoneProcess();
    const std::string liveFresh = TemporaryOf("index.htm", live, "1a");
    const std::string liveOld = TemporaryOf("00Index", live, "2b");
    const std::string goneFresh = TemporaryOf("index.htm", gone, "3c");
    for (const std::string& name : {liveFresh, liveOld, goneFresh}) dir.Add(name, 10);
    // Older than any run can take: two days.
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 86400;
    const fs::path old = dir.Host() / liveOld;
    struct timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    // Names that only look like it belong to someone else and stay.
    const std::vector<std::string> lookalikes = {"index.htm.tmp", "index.htm.~x-1.tmp", "index.htm.~1-1.txt",
                                                 "notes.tmp", "index.htm.1234.tmp"};
    for (const std::string& name : lookalikes) dir.Add(name);

    ASSERT_TRUE(IndexRun(dir.Text()));
    const std::set<std::string> names = DirectoryNames(dir.Host());
    EXPECT_EQ(names.count(liveFresh), 1u) << "a running writer's file stays";
    EXPECT_EQ(names.count(liveOld), 0u) << "older than any run";
    EXPECT_EQ(names.count(goneFresh), 0u) << "its process is gone";
    for (const std::string& name : lookalikes) EXPECT_EQ(names.count(name), 1u) << name;

    const std::string listing = ReadFile(dir.Host() / "00Index");
    EXPECT_EQ(Lines(listing).size(), Data().size() + lookalikes.size()) << listing;
    const std::string page = ReadFile(dir.Host() / "index.htm");
    EXPECT_EQ(listing.find(liveFresh), std::string::npos) << "no temporary file is listed";
    EXPECT_EQ(page.find(liveFresh), std::string::npos);
}

// On a directory that several hosts share, a process id in another host's temporary name says
// nothing about the processes here: such a file stays until it is older than any run, and is
// listed nowhere meanwhile.
TEST_F(IndexTemporaries, AnotherHostsTemporariesStayUntilStale) {
    const long gone = GoneProcess();
    const std::string here = platform::TemporaryNameHost(platform::HostName());
    const std::string other = here + "-other";
    const std::string otherFresh = "index.htm.~" + other + "~" + std::to_string(gone) + "-1a.tmp";
    const std::string otherOld = "00Index.~" + other + "~" + std::to_string(gone) + "-2b.tmp";
    const std::string ownGone = "index.htm.~" + here + "~" + std::to_string(gone) + "-3c.tmp";
    for (const std::string& name : {otherFresh, otherOld, ownGone}) dir.Add(name, 10);
    const std::time_t twoDaysAgo = std::time(nullptr) - 2 * 86400;
    struct timespec times[2] = {{twoDaysAgo, 0}, {twoDaysAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Host() / otherOld).c_str(), times, 0), 0);

    ASSERT_TRUE(IndexRun(dir.Text()));
    const std::set<std::string> names = DirectoryNames(dir.Host());
    EXPECT_EQ(names.count(otherFresh), 1u) << "another host's writer may still be running";
    EXPECT_EQ(names.count(otherOld), 0u) << "older than any run, whichever host";
    EXPECT_EQ(names.count(ownGone), 0u) << "this host's process is gone";
    EXPECT_EQ(Lines(ReadFile(dir.Host() / "00Index")).size(), Data().size());
    EXPECT_EQ(ReadFile(dir.Host() / "index.htm").find(otherFresh), std::string::npos);
}

TEST_F(IndexTemporaries, TwoProcessesIndexingAtOnceListOnlyFilesThatExist) {
    constexpr int kRounds = 200;
    const auto run = [&] {
        int bad = 0;
        for (int round = 0; round < kRounds; ++round) {
            if (!IndexRun(dir.Text())) continue;  // the other run may replace the page first
            for (const std::string& target : LinkTargets(ReadFile(dir.Host() / "index.htm"))) {
                if (!Data().count(target)) ++bad;
            }
        }
        return bad > 0 ? 1 : 0;
    };
    const pid_t other = ::fork();
    if (other == 0) ::_exit(run());
    ASSERT_GT(other, 0);
    const int mine = run();
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(mine, 0) << "this process saw a link to a file that is not a data file";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process saw a link to a file that is not a data file";

    const std::string page = ReadFile(dir.Host() / "index.htm");
    EXPECT_EQ(page.substr(page.size() - 8), "</HTML>\n") << "the page is whole";
    const std::vector<std::string> targets = LinkTargets(page);
    EXPECT_EQ(std::set<std::string>(targets.begin(), targets.end()), Data());
    EXPECT_EQ(Lines(ReadFile(dir.Host() / "00Index")).size(), Data().size());
    std::set<std::string> expected = Data();
    expected.insert({"index.htm", "00Index"});
    EXPECT_EQ(DirectoryNames(dir.Host()), expected) << "no temporary file remains";
}

// The files of a directory whatever their names hold: UTF-8 beyond any code page and bytes that
// are no UTF-8 at all are each one row, shown as valid UTF-8 (each maximal ill-formed part one
// U+FFFD, counted as one column in 00Index), and the links are the percent-encoded bytes.
TEST(NamesBeyondACodePage, EveryRegularFileIsListedAndShownAsUtf8) {
    test_support::TempEnvironment env;
    test_support::IndexDirectory dir{env, "six"};
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        std::string name, link, shown;
        std::size_t columns;  // of the shown name in 00Index
    } names[] = {
        {"\xE6\x97\xA5\xE6\x9C\xAC.24o", "%E6%97%A5%E6%9C%AC.24o", "\xE6\x97\xA5\xE6\x9C\xAC.24o", 10},
        {"bad\xFF.24o", "bad%FF.24o", "bad" + r + ".24o", 8},
        {"cut\xE6\x97.24o", "cut%E6%97.24o", "cut" + r + ".24o", 8},
        {"\xC0\xAF\x01.24o", "%C0%AF%01.24o", r + r + "\\x01.24o", 10},
        {"Gr\xC3\xB6\xC3\x9F" "e.24o", "Gr%C3%B6%C3%9Fe.24o", "Gr\xC3\xB6\xC3\x9F" "e.24o", 11},
        {"plain.24o", "plain.24o", "plain.24o", 9},
        {"two words.24o", "two%20words.24o", "two words.24o", 13},
        {"x.24o", "x.24o", "x.24o", 5},
    };
    for (const auto& n : names) dir.Add(n.name, 10);
    ASSERT_TRUE(test_support::IndexRun(dir.Text()));
    const std::string listing = test_support::ReadText(dir.Host() / "00Index");
    const std::string page = test_support::ReadText(dir.Host() / "index.htm");
    EXPECT_EQ(test_support::Lines(listing).size(), std::size(names)) << listing;
    EXPECT_NE(page.find("charset=UTF-8\""), std::string::npos);
    for (const auto& n : names) {
        // The name column is 26 wide, then the extension: today's bytes for a valid name.
        const std::string row = n.shown + std::string(26 - n.columns, ' ') + " 24o ";
        EXPECT_NE(("\n" + listing).find("\n" + row), std::string::npos) << Shown(n.name) << "\n" << listing;
        EXPECT_NE(page.find("<A HREF=\"" + n.link + "\">" + n.shown + "</A>"), std::string::npos) << n.link;
    }
    for (const std::string& text : {listing, page}) {
        std::string valid;
        platform::AppendValidUtf8(valid, text);
        EXPECT_EQ(valid, text) << "not UTF-8";
    }
}

}  // namespace
}  // namespace repman
