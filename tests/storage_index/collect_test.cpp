// Gathering the index file list: patterns, their order, the stop after "*.*", what is left out.
#include <gtest/gtest.h>

#include <filesystem>

#include "storage_index/storage_index.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using storage_index::CollectIndexFiles;
using test_support::IndexDirectory;
using test_support::Sorted;
using test_support::TempEnvironment;

const CStringArray kDefaultPatterns = {"*.*",   "*.??a", "*.??d", "*.??g", "*.??m", "*.??n",
                                       "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};

class Collect : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.04o", "b.04d", "c.zip", "NOEXT", "Index.htm", "00INDEX", "index.htm", "00Index"}) {
            dir.Add(name);
        }
        std::filesystem::create_directories(dir.Host() / "sub.04o");
        dir.Add("sub.04o/inner.04o");
    }
    CStringArray Paths(std::initializer_list<const char*> names) const {
        CStringArray out;
        for (const char* n : names) out.push_back(dir.PathOf(n));
        return out;
    }
    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(Collect, DefaultPatternsListEachFileOnceWithoutIndexFilesOrDirectories) {
    EXPECT_EQ(Sorted(CollectIndexFiles(dir.Text(), kDefaultPatterns)),
              Sorted(Paths({"a.04o", "b.04d", "c.zip", "NOEXT", "Index.htm", "00INDEX"})));
}

TEST_F(Collect, PatternOrderRepeatsAndTheStopAfterStarDotStar) {
    // "*.??o" first: a.04o, then every file from "*.*"; "*.zip" behind it is never searched.
    const CStringArray files = CollectIndexFiles(dir.Text(), {"*.??o", "*.*", "*.zip"});
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.front(), dir.PathOf("a.04o"));
    EXPECT_EQ(Sorted(CStringArray(files.begin() + 1, files.end())),
              Sorted(Paths({"a.04o", "b.04d", "c.zip", "NOEXT", "Index.htm", "00INDEX"})));
}

TEST_F(Collect, WithoutStarDotStarEveryPatternIsSearchedInOrder) {
    EXPECT_EQ(CollectIndexFiles(dir.Text(), {"*.zip", "*.??O", "a.*", "*.obs"}),
              Paths({"c.zip", "a.04o", "a.04o"}));
    EXPECT_TRUE(CollectIndexFiles(dir.Text(), {}).empty());
}

TEST_F(Collect, StarDotStarEndsThePatternsEvenWhenItMatchesNothing) {
    // Below "D:\data\pre" only the directory "pre" itself begins with "pre", so "*.*" lists
    // nothing; the pattern after it would reach into that directory.
    std::filesystem::create_directories(dir.Host() / "pre");
    dir.Add("pre/x.zip");
    const CString prefix = dir.Text() + "pre";
    EXPECT_TRUE(CollectIndexFiles(prefix, {"*.*", "\\*.zip"}).empty());
    EXPECT_EQ(CollectIndexFiles(prefix, {"*.obs", "\\*.zip"}), CStringArray{dir.Text() + "pre\\x.zip"});
}

TEST_F(Collect, IndexPathWithoutFinalBackslashSearchesItsParentForNamesThatBeginWithIt) {
    test_support::WriteFile(env.Drive('D') / "dataLog.txt", "");
    // "D:\data" + "*.*": names of D:\ that begin with "data"; the directory "data" is not one.
    EXPECT_EQ(CollectIndexFiles("D:\\data", {"*.*"}), CStringArray{"D:\\dataLog.txt"});
}

TEST_F(Collect, EmptyAndRelativeIndexPathsSearchFromTheCurrentDirectory) {
    std::filesystem::current_path(env.Drive('D'));
    EXPECT_EQ(Sorted(CollectIndexFiles("data\\", {"*.?ip", "NOEXT"})), Sorted(Paths({"c.zip", "NOEXT"})));
    std::filesystem::current_path(dir.Host());
    EXPECT_EQ(Sorted(CollectIndexFiles("", {"*.zip", "noext"})), Sorted(Paths({"c.zip", "NOEXT"})));
}

TEST_F(Collect, MissingDirectoryGivesAnEmptyList) {
    EXPECT_TRUE(CollectIndexFiles("D:\\missing\\", kDefaultPatterns).empty());
    EXPECT_TRUE(CollectIndexFiles("Q:\\unmapped\\", kDefaultPatterns).empty());
}

}  // namespace
}  // namespace repman
