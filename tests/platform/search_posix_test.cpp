// The directory search and file status against POSIX names that no path text can spell.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::TempEnvironment;
using test_support::WriteFile;

TEST(DirectorySearchPosix, NamesWithABackslashAreLeftOutAndEveryFoundEntryHasItsStatus) {
    TempEnvironment env;
    const auto data = env.Drive('D') / "Data";
    std::filesystem::create_directories(data / "sub");
    WriteFile(data / "sub" / "x.05o", std::string(3000, 'x'));
    WriteFile(env.Drive('D') / "outside.bin", std::string(5000, 'o'));
    for (const char* name : {"sub\\x.05o", "..\\outside.bin", "a\\b.05o", "\\", "plain.05o", "sp ace.05o"}) {
        WriteFile(data / name, "");
    }
    std::set<std::string> names;
    DirectorySearch search;
    ASSERT_TRUE(search.Start("D:\\Data\\*.*"));
    FoundEntry entry;
    FileStatusReader statuses;
    while (search.Next(entry)) {
        names.insert(entry.name);
        if (entry.isDirectory) continue;
        FileStatus status;
        ASSERT_TRUE(statuses.Get(entry.fullPath, status)) << entry.fullPath;
        EXPECT_EQ(status.size, 0) << entry.fullPath << " is an empty file";
    }
    EXPECT_EQ(names, (std::set<std::string>{"sub", "plain.05o", "sp ace.05o"}));
}

// An entry is marked the directory's own regular file only when its own status was read: a link
// gets its target's status and no mark, whether the target lies inside or outside.
TEST(DirectoryStatusesPosix, OnlyAnEntryThatIsItselfARegularFileIsMarkedSo) {
    TempEnvironment env;
    const auto data = env.Drive('D') / "Data";
    std::filesystem::create_directories(data);
    WriteFile(data / "own.05o", std::string(300, 'x'));
    WriteFile(env.Drive('D') / "outside.bin", std::string(5000, 'o'));
    std::filesystem::create_symlink("own.05o", data / "inside-link.05o");
    std::filesystem::create_symlink(env.Drive('D') / "outside.bin", data / "outside-link.05o");

    struct Read {
        EntryStatus status;
        bool present = false;
    };
    std::map<std::string, Read> found;
    std::vector<std::string> names;  // the slots' names, kept while the read runs
    names.reserve(8);
    std::string prefix;
    ASSERT_TRUE(ReadDirectoryStatuses(
        "D:\\Data\\",
        [&](std::string_view name) {
            Read& read = found[std::string(name)];
            const std::string& kept = names.emplace_back(name);
            return StatusSlot{kept.c_str(), &read.status, &read.present};
        },
        prefix, 2));
    struct Expected {
        const char* name;
        int64_t size;
        bool regularEntry;
    };
    for (const Expected& e : {Expected{"own.05o", 300, true}, Expected{"inside-link.05o", 300, false},
                              Expected{"outside-link.05o", 5000, false}}) {
        ASSERT_TRUE(found[e.name].present) << e.name;
        EXPECT_EQ(static_cast<int64_t>(found[e.name].status.size), e.size) << e.name;
        EXPECT_EQ(found[e.name].status.regularEntry != 0, e.regularEntry) << e.name;
    }
}

}  // namespace
}  // namespace repman::platform
