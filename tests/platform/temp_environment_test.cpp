// The tests' own environment: what one test leaves on the drives or in the store is gone for the
// next, and the process's settings come back afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_environment.h"

namespace repman::test_support {
namespace {

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TempEnvironment, LeavesNothingForTheNextTestAndRestoresTheProcess) {
    const auto settingsBefore = Variable("REPMAN_SETTINGS");
    const auto cwdBefore = std::filesystem::current_path();
    {
        TempEnvironment env;
        for (char letter : {'C', 'D', 'E'}) WriteFile(env.Drive(letter) / "left-over.txt", "x");
        std::filesystem::create_directories(env.Drive('C') / "Reports" / "Year.05");
        StoreString("Reports", "Root path for directory", "E:\\");
        std::filesystem::current_path(env.Drive('E'));
    }
    EXPECT_EQ(Variable("REPMAN_SETTINGS"), settingsBefore);
    EXPECT_EQ(std::filesystem::current_path(), cwdBefore);

    TempEnvironment env;
    for (char letter : {'C', 'D', 'E'}) {
        EXPECT_TRUE(std::filesystem::is_directory(env.Drive(letter))) << letter;
        EXPECT_FALSE(std::filesystem::exists(env.Drive(letter) / "left-over.txt")) << letter;
    }
    EXPECT_FALSE(std::filesystem::exists(env.Drive('C') / "Reports"));
    EXPECT_TRUE(SectionValues("Reports").empty());
}

}  // namespace
}  // namespace repman::test_support
