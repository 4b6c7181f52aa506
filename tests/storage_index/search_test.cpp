// The directory search behind the index: wildcards as on Windows, full paths in drive form.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/platform.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using test_support::IndexDirectory;
using test_support::Sorted;
using test_support::TempEnvironment;

// A search that cannot start gives an empty list, just like one without matches. Sorting makes the
// result independent of the order in which entries are found.
CStringArray Names(const std::string& searchText) {
    platform::DirectorySearch search;
    CStringArray names;
    if (!search.Start(searchText)) return names;
    platform::FoundEntry entry;
    while (search.Next(entry)) names.push_back(entry.name);
    return Sorted(names);
}

TEST(DirectorySearch, Wildcards) {
    TempEnvironment env;
    IndexDirectory dir(env);
    for (const char* name : {"a.04o", "B.04O", "c.4o", "d.04oo", "noext", "x.tar.gz", ".hidden", "ab"}) {
        dir.Add(name);
    }
    struct Case {
        const char* pattern;
        CStringArray names;
    } cases[] = {
        {"*.*", {".hidden", "B.04O", "a.04o", "ab", "c.4o", "d.04oo", "noext", "x.tar.gz"}},
        {"*", {".hidden", "B.04O", "a.04o", "ab", "c.4o", "d.04oo", "noext", "x.tar.gz"}},
        {"*.??o", {"B.04O", "a.04o"}},
        {"?.04o", {"B.04O", "a.04o"}},
        {"??", {"ab"}},
        {"A*", {"a.04o", "ab"}},
        {"*.GZ", {"x.tar.gz"}},
        {"*.tar", {}},
        {"noext.*", {"noext"}},
        {"NOEXT", {"noext"}},
        {"*4*o", {"B.04O", "a.04o", "c.4o", "d.04oo"}},
        {"*.zip", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Names(dir.Text() + c.pattern), c.names) << c.pattern;
}

TEST(DirectorySearch, EntriesCarryTheirKindAndAbsoluteDrivePath) {
    TempEnvironment env;
    IndexDirectory dir(env);
    dir.Add("f.txt");
    std::filesystem::create_directories(dir.Host() / "sub");
    // The error_code overload reports failure without throwing, so the test can go on without the
    // link.
    std::error_code linkError;
    std::filesystem::create_directory_symlink(dir.Host() / "sub", dir.Host() / "tosub", linkError);
    // Wine cannot make links; everything but the link is checked there all the same.
    const bool haveLink = !linkError;
    // The relative search below resolves against this directory, which belongs to the whole
    // process.
    std::filesystem::current_path(env.Drive('D'));

    platform::DirectorySearch search;
    // Relative, with "." and ".." segments: the full path is still the absolute drive form.
    ASSERT_TRUE(search.Start("data\\.\\sub\\..\\*.*"));
    // Keyed by name, so the size checked below counts distinct names.
    std::map<std::string, platform::FoundEntry> found;
    platform::FoundEntry entry;
    while (search.Next(entry)) found[entry.name] = entry;
    ASSERT_EQ(found.size(), haveLink ? 3u : 2u) << "never \".\" or \"..\"";
    // "." drops out and "sub\.." cancels, leaving D:\data before the name.
    EXPECT_EQ(found["f.txt"].fullPath, "D:\\data\\f.txt");
    EXPECT_FALSE(found["f.txt"].isDirectory);
    EXPECT_TRUE(found["sub"].isDirectory);
    if (haveLink) {
        // A link to a directory carries both flags; being a link does not hide the kind of its
        // target.
        EXPECT_TRUE(found["tosub"].isDirectory);
        EXPECT_TRUE(found["tosub"].isLink);
    }

    EXPECT_FALSE(search.Start(dir.Text() + "*.zip")) << "nothing matches";
    // The same object was used for the search above, so a failed Start must leave no earlier
    // results to read.
    EXPECT_FALSE(search.Next(entry));
    EXPECT_FALSE(search.Start("D:\\missing\\*.*"));
}

}  // namespace
}  // namespace repman
