// The directory search and file status against POSIX names that no path text can spell.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace repman::platform
