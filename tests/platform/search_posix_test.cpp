// The directory search and file status against POSIX names that no path text can spell.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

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

// A directory whose own size tells of many names starts its status threads before the first name
// is read; one that held many and now holds few (directories of most file systems keep their size)
// or none must still be read whole, with every status, and end.
TEST(DirectoryStatusesPosix, ALargeDirectoryReadsEveryStatusWhateverItHoldsNow) {
    TempEnvironment env;
    const auto data = env.Drive('D') / "Data";
    std::filesystem::create_directories(data);
    constexpr int kMade = 2000;
    for (int i = 0; i < kMade; ++i) WriteFile(data / ("station" + std::to_string(i) + ".05o"), std::string(i % 97, 'x'));
    struct Read {
        EntryStatus status;
        bool present = false;
    };
    for (const int kept : {kMade, 300, 1, 0}) {
        for (int i = kept; i < kMade; ++i) std::filesystem::remove(data / ("station" + std::to_string(i) + ".05o"));
        for (const unsigned threads : {2u, 8u}) {
            std::map<std::string, Read> found;
            std::deque<std::string> names;  // the slots' names, kept while the read runs
            std::string prefix;
            ASSERT_TRUE(ReadDirectoryStatuses(
                "D:\\Data\\",
                [&](std::string_view name) {
                    Read& read = found[std::string(name)];
                    const std::string& copy = names.emplace_back(name);
                    return StatusSlot{copy.c_str(), &read.status, &read.present};
                },
                prefix, threads))
                << kept << " names, " << threads << " threads";
            ASSERT_EQ(found.size(), static_cast<std::size_t>(kept)) << threads;
            for (const auto& [name, read] : found) {
                ASSERT_TRUE(read.present) << name;
                EXPECT_EQ(read.status.size, std::stoi(name.substr(7)) % 97) << name;
            }
        }
    }
}

// A directory of many more names than one read of its entries holds, read while more of them are
// being read ahead: every name comes once, in the order the directory gives them, with its status.
TEST(DirectoryStatusesPosix, ADirectoryOfManyEntryReadsComesWholeAndInItsOrder) {
    TempEnvironment env;
    const auto data = env.Drive('D') / "Data";
    std::filesystem::create_directories(data);
    // Long names, so that a few thousand files fill one read: these make about seven.
    const std::string padding(64, 'p');
    constexpr int kMade = 20'000;
    for (int i = 0; i < kMade; ++i)
        WriteFile(data / ("station-" + std::to_string(i) + padding), std::string(i % 29, 'x'));
    std::vector<std::string> directoryOrder;
    DirectorySearch search;
    ASSERT_TRUE(search.Start("D:\\Data\\*.*"));
    for (FoundEntry entry; search.Next(entry);) directoryOrder.push_back(entry.name);
    ASSERT_EQ(directoryOrder.size(), static_cast<std::size_t>(kMade));

    struct Read {
        std::string name;
        EntryStatus status;
        bool present = false;
    };
    for (const unsigned threads : {2u, 8u}) {
        std::deque<Read> found;  // in the order asked; a deque keeps each slot in place
        std::string prefix;
        ASSERT_TRUE(ReadDirectoryStatuses(
            "D:\\Data\\",
            [&](std::string_view name) {
                Read& read = found.emplace_back();
                read.name = name;
                return StatusSlot{read.name.c_str(), &read.status, &read.present};
            },
            prefix, threads))
            << threads;
        ASSERT_EQ(found.size(), directoryOrder.size()) << threads;
        for (std::size_t i = 0; i < found.size(); ++i) {
            ASSERT_EQ(found[i].name, directoryOrder[i]) << threads << " threads, name " << i;
            ASSERT_TRUE(found[i].present) << found[i].name;
            const int number = std::stoi(found[i].name.substr(8));
            ASSERT_EQ(found[i].status.size, number % 29) << found[i].name;
        }
    }
}

}  // namespace
}  // namespace repman::platform
