// A map stored while an operation runs holds from the next operation on: within one, every path is
// translated with the maps as they stood at its first path; outside any, each path looks again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::TempEnvironment;
namespace fs = std::filesystem;

// Checks when a changed drive map takes effect, by translating one fixed path on drive S before
// and after the map is switched. SetUp points S at one temporary directory, Map points it at
// another, and Host shows which of the two a translation used. A platform::SteadyDriveMaps object
// holds the maps for its scope, so where the tests open and close that scope decides which
// directory is expected.
class SteadyDriveMaps : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_DRIVE_S", std::nullopt);
        for (const fs::path& dir : {first, second}) fs::create_directories(dir);
        Map(first);
    }
    void Map(const fs::path& dir) {
        std::string error;
        // A failed ASSERT returns from Map only; the calling test runs on.
        ASSERT_TRUE(platform::posix::StoreDriveMap('S', dir.string(), error)) << error;
    }
    // With S on first this gives first/day/a.05o. That file is never created, so translation does
    // not depend on its existence.
    static std::string Host() { return platform::posix::ToHostPath("S:\\day\\a.05o"); }

    // Must stay ahead of first and second: members are initialised in declaration order, and both
    // call env.Root().
    TempEnvironment env;
    fs::path first = env.Root() / "first";
    fs::path second = env.Root() / "second";
};

TEST_F(SteadyDriveMaps, AMapStoredDuringAnOperationHoldsFromTheNextOne) {
    {
        // Qualified because the plain name means the fixture here.
        const platform::SteadyDriveMaps operation;
        EXPECT_EQ(Host(), (first / "day" / "a.05o").string());
        Map(second);
        EXPECT_EQ(Host(), (first / "day" / "a.05o").string()) << "half way through the operation";
        {
            const platform::SteadyDriveMaps nested;
            EXPECT_EQ(Host(), (first / "day" / "a.05o").string()) << "a nested one shares the look";
        }
        EXPECT_EQ(Host(), (first / "day" / "a.05o").string()) << "the nested one's end ends nothing";
    }
    EXPECT_EQ(Host(), (second / "day" / "a.05o").string()) << "outside any operation";
    {
        const platform::SteadyDriveMaps next;
        EXPECT_EQ(Host(), (second / "day" / "a.05o").string()) << "the next operation";
    }
}

TEST_F(SteadyDriveMaps, OutsideAnOperationEveryPathLooksAgain) {
    EXPECT_EQ(Host(), (first / "day" / "a.05o").string());
    Map(second);
    EXPECT_EQ(Host(), (second / "day" / "a.05o").string());
    std::string error;
    // Storing an empty directory removes the map, and a path on S then translates to an empty
    // string.
    ASSERT_TRUE(platform::posix::StoreDriveMap('S', "", error)) << error;
    EXPECT_EQ(Host(), "") << "no map any more";
}

}  // namespace
}  // namespace repman
