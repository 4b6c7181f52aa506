// The directory search, file status, the process's paths and local time, which behave alike on
// every side.
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <map>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::TempEnvironment;
using test_support::WriteFile;

// Collects what a search finds as a set, since the order of a directory is not fixed. A search
// that fails to start gives the empty set, the same as one without matches.
std::set<std::string> Names(const std::string& searchText) {
    std::set<std::string> names;
    DirectorySearch search;
    if (!search.Start(searchText)) return names;
    FoundEntry entry;
    while (search.Next(entry)) names.insert(entry.name);
    return names;
}

// Each test gets a fresh D:\Data with seven one-byte files and the directory "sub".
class DirectorySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto data = env.Drive('D') / "Data";
        std::filesystem::create_directories(data / "sub");
        // "data.obsx" has the 8.3 name "DATA~1.OBS" on Windows, which "*.obs" must not find.
        for (const char* name : {"a.04o", "B.04O", "c.obs", "data.obsx", "noext", "x.dat", ".hidden"}) {
            WriteFile(data / name, "x");
        }
    }
    TempEnvironment env;
};

TEST_F(DirectorySearchTest, WildcardsMatchWholeNamesIgnoringCase) {
    using Set = std::set<std::string>;
    // Matching ignores case, but this set does not: "B.04O" must come back spelled as it is on
    // disk. The directory and the dot file are among the names a full search must give.
    const Set all = {"a.04o", "B.04O", "c.obs", "data.obsx", "noext", "x.dat", ".hidden", "sub"};
    const struct {
        const char* pattern;
        Set expected;
    } cases[] = {
        {"*.*", all},
        {"*", all},
        {"*.??o", {"a.04o", "B.04O"}},
        {"*.04O", {"a.04o", "B.04O"}},
        {"*.obs", {"c.obs"}},
        {"*.obs*", {"c.obs", "data.obsx"}},
        {"?.dat", {"x.dat"}},
        {"??.dat", {}},
        {"no*", {"noext"}},
        {"noext.*", {"noext"}},
        {"SUB", {"sub"}},
        {".*", {".hidden"}},
        {"*.zip", {}},
    };
    // The pattern is printed on failure, as all rows share this one check.
    for (const auto& c : cases) {
        EXPECT_EQ(Names("D:\\Data\\" + std::string(c.pattern)), c.expected) << c.pattern;
    }
}

TEST_F(DirectorySearchTest, NoMatchOrMissingDirectoryFailsToStart) {
    DirectorySearch search;
    EXPECT_FALSE(search.Start("D:\\Data\\*.zip"));
    EXPECT_FALSE(search.Start("D:\\Missing\\*.*"));
    FoundEntry entry;
    // Next must also be harmless on a search that never started.
    EXPECT_FALSE(search.Next(entry));
}

TEST_F(DirectorySearchTest, FullPathIsAbsoluteDirectoryPlusName) {
    DirectorySearch search;
    // The path goes down into "sub" and back up; the full path below must come out with both steps
    // folded away.
    ASSERT_TRUE(search.Start("D:\\Data\\sub\\..\\*.obs"));
    FoundEntry entry;
    ASSERT_TRUE(search.Next(entry));
    EXPECT_EQ(entry.name, "c.obs");
    EXPECT_EQ(entry.fullPath, "D:\\Data\\c.obs");
    EXPECT_FALSE(entry.isDirectory);
    // Asking past the last entry gives false, and the same object can then be started on another
    // search.
    EXPECT_FALSE(search.Next(entry));

    ASSERT_TRUE(search.Start("D:\\Data\\s*"));
    ASSERT_TRUE(search.Next(entry));
    EXPECT_EQ(entry.fullPath, "D:\\Data\\sub");
    EXPECT_TRUE(entry.isDirectory);
}

TEST_F(DirectorySearchTest, RelativeSearchIsTakenInTheCurrentDirectory) {
    // This moves the whole process, by a host path. The search text "..\x.*" must then be resolved
    // from D:\Data\sub, which leads to D:\Data.
    std::filesystem::current_path(env.Drive('D') / "Data" / "sub");
    DirectorySearch search;
    ASSERT_TRUE(search.Start("..\\x.*"));
    FoundEntry entry;
    ASSERT_TRUE(search.Next(entry));
    EXPECT_EQ(entry.fullPath, "D:\\Data\\x.dat");

    std::filesystem::current_path(env.Drive('D') / "Data");
    // The directory was set as a host path and must be reported in drive form.
    EXPECT_EQ(GetCurrentDirectory(), "D:\\Data");
    EXPECT_EQ(Names("*.obs"), (std::set<std::string>{"c.obs"}));
}

// The caller is told once that every name has come, so that it can order them while the statuses
// are still being read; a directory that cannot be read tells nothing.
TEST(DirectoryStatuses, NamesReadComesOnceAfterTheLastName) {
    TempEnvironment env;
    const auto data = env.Drive('D') / "Data";
    std::filesystem::create_directories(data);
    constexpr std::size_t kFiles = 700;  // several batches of status reads
    // File i holds i bytes, from the empty f0.dat to f699.dat with 699, so that a status stored in
    // the wrong slot shows up as a wrong size.
    for (std::size_t i = 0; i < kFiles; ++i) WriteFile(data / ("f" + std::to_string(i) + ".dat"), std::string(i, 'x'));

    struct Read {
        EntryStatus status;
        bool present = false;
    };
    // One thread and several must keep the same promise about when the call comes.
    for (const unsigned threads : {1u, 4u}) {
        std::map<std::string, Read> found;
        // A slot holds bare pointers. A deque does not move its strings when it grows at the end,
        // and a map does not move its nodes, so both stay valid while more names arrive; a vector
        // that grew would break them.
        std::deque<std::string> kept;  // the slots' names, kept while the read runs
        std::vector<std::size_t> namesAtCall;
        unsigned freeThreads = 0;
        std::string prefix;
        ASSERT_TRUE(ReadDirectoryStatuses(
            "D:\\Data\\",
            [&](std::string_view name) {
                Read& read = found[std::string(name)];
                const std::string& copy = kept.emplace_back(name);
                return StatusSlot{copy.c_str(), &read.status, &read.present};
            },
            prefix, threads,
            [&](unsigned free) {
                // Noting the number of names at each call checks two things at once: a second call
                // would add an element, and an early one would record fewer than 700.
                namesAtCall.push_back(found.size());
                freeThreads = free;
            }))
            << threads;
        ASSERT_EQ(namesAtCall, std::vector<std::size_t>{kFiles}) << threads;
        // The number handed over lies between one and the number of threads asked for.
        EXPECT_GE(freeThreads, 1u) << threads;
        EXPECT_LE(freeThreads, threads) << threads;
        for (const auto& [name, read] : found) {
            ASSERT_TRUE(read.present) << name;
            // The size is read back from the name: "f57.dat" without its first letter starts with
            // 57, and stoul stops at the dot.
            EXPECT_EQ(static_cast<std::size_t>(read.status.size), std::stoul(name.substr(1))) << name;
        }
    }

    bool told = false;
    std::string prefix;
    // A missing directory has no names to give, so the callback need only return an empty slot;
    // what counts is that the last callback stays silent.
    EXPECT_FALSE(ReadDirectoryStatuses(
        "D:\\Missing\\", [](std::string_view) { return StatusSlot{}; }, prefix, 2, [&](unsigned) { told = true; }));
    EXPECT_FALSE(told);
}

TEST(FileStatus, SizeAndCreationTimeOfNewFile) {
    TempEnvironment env;
    // The clock is read on both sides of the write, so the creation time must fall between the
    // two, give or take the step of the file system.
    const std::time_t before = std::time(nullptr);
    WriteFile(env.Drive('D') / "f.txt", "12345");
    const std::time_t after = std::time(nullptr);
    FileStatus status;
    ASSERT_TRUE(GetFileStatus("D:\\f.txt", status));
    EXPECT_EQ(status.size, 5);
    // File systems keep times at a coarser step than the clock; two seconds covers any of them.
    EXPECT_GE(status.creationTime, static_cast<int64_t>(before) - 2);
    EXPECT_LE(status.creationTime, static_cast<int64_t>(after) + 2);
    EXPECT_FALSE(GetFileStatus("D:\\missing.txt", status));
}

TEST(FileStatus, ReaderAnswersAsGetFileStatusAcrossDirectories) {
    TempEnvironment env;
    std::filesystem::create_directories(env.Drive('D') / "one");
    std::filesystem::create_directories(env.Drive('E') / "two");
    WriteFile(env.Drive('D') / "one" / "a.05o", std::string(10, 'a'));
    WriteFile(env.Drive('D') / "one" / "b.05o", std::string(2000, 'b'));
    WriteFile(env.Drive('E') / "two" / "c.05o", std::string(3, 'c'));
    WriteFile(env.Drive('D') / "top.05o", std::string(7, 't'));
    // Gives the bare name "b.05o" in the table its meaning: the 2000-byte file in D:\one.
    std::filesystem::current_path(env.Drive('D') / "one");
    struct Case {
        const char* path;
        bool found;
        int64_t size;
    };
    // Directories change back and forth, so the kept directory is left and taken up again.
    const Case cases[] = {{"D:\\one\\a.05o", true, 10},     {"D:\\one\\b.05o", true, 2000},
                          {"D:\\one\\missing.05o", false, 0}, {"E:\\two\\c.05o", true, 3},
                          {"D:/one/a.05o", true, 10},           {"D:\\top.05o", true, 7},
                          {"b.05o", true, 2000},                {"D:\\nowhere\\a.05o", false, 0},
                          {"Q:\\unmapped\\a.05o", false, 0},  {"D:\\one\\a.05o", true, 10}};
    // One reader serves all rows, so whatever it keeps from one path is put to the test by the
    // next. The last row repeats the first after two failed lookups, which must not have spoiled
    // it.
    platform::FileStatusReader reader;
    for (const Case& c : cases) {
        platform::FileStatus fromReader, direct;
        EXPECT_EQ(reader.Get(c.path, fromReader), c.found) << c.path;
        EXPECT_EQ(platform::GetFileStatus(c.path, direct), c.found) << c.path;
        // The fields are compared only for a file that was found.
        if (!c.found) continue;
        EXPECT_EQ(fromReader.size, c.size) << c.path;
        // The creation time cannot be known beforehand, so the direct read serves as the measure.
        EXPECT_EQ(fromReader.creationTime, direct.creationTime) << c.path;
    }
    // A file removed after its directory was taken up is gone for the reader too.
    std::filesystem::remove(env.Drive('D') / "one" / "b.05o");
    platform::FileStatus status;
    // Asking for the neighbour first makes D:\one the directory last used when the removed file is
    // asked for.
    EXPECT_TRUE(reader.Get("D:\\one\\a.05o", status));
    EXPECT_FALSE(reader.Get("D:\\one\\b.05o", status));
}

TEST(ProcessPaths, TemporaryDirectoryAnswersLikeGetTempPath) {
    TempEnvironment env;
    std::string path = "unchanged";
    // The answer is the length without the terminator: "D:\tmp\" has 7 characters.
    EXPECT_EQ(GetTempPath(kMaxPath, path), 7u);
    EXPECT_EQ(path, "D:\\tmp\\");
    // Without room for the terminator the answer is the room needed, and nothing is handed out.
    std::string small = "unchanged";
    // Seven places would hold the text but not its terminator, so the answer is 8. With 8 places
    // the call succeeds and answers 7 again; a caller tells the two apart by comparing the answer
    // with the size it passed.
    EXPECT_EQ(GetTempPath(7, small), 8u);
    EXPECT_EQ(small, "unchanged");
    EXPECT_EQ(GetTempPath(8, small), 7u);
    EXPECT_EQ(small, "D:\\tmp\\");
}

TEST(ProcessPaths, ModuleFileNameIsThisExecutableInDriveForm) {
    std::string path;
    ASSERT_TRUE(GetModuleFileName(path));
    // Must hold before the characters at 1 and 2 are read.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[1], ':');
    EXPECT_EQ(path[2], '\\');
    const std::string name = path.substr(path.find_last_of('\\') + 1);
    // rfind from position 0 finds the text only at the very start, so this is a prefix test and
    // lets an extension follow.
    EXPECT_EQ(name.rfind("test_platform", 0), 0u) << path;
}

TEST(LocalTime, CalendarFieldsCarryOverAsMktimeDoes) {
    int64_t jan5 = 0, jan6 = 0, jan32 = 0, feb1 = 0, month13 = 0, nextJan = 0;
    ASSERT_TRUE(LocalTimeToUtcSeconds(2005, 1, 5, 0, 0, 0, jan5));
    ASSERT_TRUE(LocalTimeToUtcSeconds(2005, 1, 6, 0, 0, 0, jan6));
    // Midnight to midnight is 86400 seconds in a zone that does not change its clocks that night.
    EXPECT_EQ(jan6 - jan5, 86400);
    // January has 31 days, so day 32 is February 1, with the time of day carried over unchanged.
    ASSERT_TRUE(LocalTimeToUtcSeconds(2005, 1, 32, 12, 30, 15, jan32));
    ASSERT_TRUE(LocalTimeToUtcSeconds(2005, 2, 1, 12, 30, 15, feb1));
    EXPECT_EQ(jan32, feb1);
    // Month 13 of 2005 is January 2006: an overflowing month moves the year on.
    ASSERT_TRUE(LocalTimeToUtcSeconds(2005, 13, 1, 0, 0, 0, month13));
    ASSERT_TRUE(LocalTimeToUtcSeconds(2006, 1, 1, 0, 0, 0, nextJan));
    EXPECT_EQ(month13, nextJan);
    // Within a day of UTC whatever zone the machine keeps.
    EXPECT_LE(std::llabs(jan6 - 1104969600), 14 * 3600);
}

}  // namespace
}  // namespace repman::platform
