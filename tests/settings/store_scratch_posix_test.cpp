// The command's own store for one run (named by REPMAN_SETTINGS_SCRATCH): kept in memory, so a run
// on it writes no file, yet what one transaction writes the next one reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::TempEnvironment;
namespace fs = std::filesystem;

TEST(ScratchStore, IsKeptInMemoryAndReadBackWithinTheRun) {
    TempEnvironment env;
    const fs::path scratch = env.Root() / "scratch" / "settings.sqlite";
    env.SetVariable("REPMAN_SETTINGS", scratch.string());
    env.SetVariable("REPMAN_SETTINGS_SCRATCH", scratch.string());
    {
        CRepMan manager;
        ASSERT_EQ(manager.SetIndexUpdate(37), 0);
        ASSERT_EQ(manager.SetIndexPath("D:\\data\\"), 0);
    }
    EXPECT_FALSE(fs::exists(scratch)) << "nothing of the scratch store reaches the disk";
    EXPECT_FALSE(fs::exists(scratch.parent_path())) << "not even its directory";
    CRepMan again;  // a later load of the same run
    int32_t minutes = 0;
    ASSERT_EQ(again.GetIndexUpdate(minutes), 0);
    EXPECT_EQ(minutes, 37);
    CString path;
    ASSERT_EQ(again.GetIndexPath(path), 0);
    EXPECT_EQ(path, "D:\\data\\");
    EXPECT_FALSE(fs::exists(env.StoreFile())) << "the user's store is left alone";
}

TEST(ScratchStore, AnotherStoreIsStillAFile) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_SCRATCH", (env.Root() / "elsewhere.sqlite").string());
    {
        CRepMan manager;
        ASSERT_EQ(manager.SetIndexUpdate(41), 0);
    }
    EXPECT_TRUE(fs::exists(env.StoreFile()));
    EXPECT_FALSE(fs::exists(env.Root() / "elsewhere.sqlite"));
}

}  // namespace
}  // namespace repman
