// A store that cannot be opened: loads change nothing, saves write nothing, setters keep their
// value in memory and answer as on success; nothing already on disk is harmed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/registry.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::TempEnvironment;

TEST(StoreUnavailable, CreateGivesNone) {
    TempEnvironment env;
    env.BlockStore();
    EXPECT_EQ(settings::Registry::Create("Reports", 1, nullptr), nullptr);
}

TEST(StoreUnavailable, LoadKeepsConstructionValuesAndSettersAnswerAsOnSuccess) {
    TempEnvironment env;
    env.BlockStore();
    CRepMan manager;
    CString path = "x";
    manager.GetIndexPath(path);
    EXPECT_EQ(path, "") << "the load did not run";
    CStringArray patterns = {"x"};
    manager.GetIndexExtensions(patterns);
    EXPECT_TRUE(patterns.empty());
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root, "C:\\");

    EXPECT_EQ(manager.SetRootPath("E:\\R"), 0);
    EXPECT_EQ(manager.SetIndexUpdate(17), 0);
    EXPECT_EQ(manager.SetIndexExtensions({"*.a"}), 0);
    manager.EnableReporting(ReportAccounting);
    manager.ShowReportViewsOn();
    host::HostNode client("Client");
    EXPECT_EQ(manager.SetClient(&client), 0);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\Client");

    manager.GetRootPath(root);
    EXPECT_EQ(root, "E:\\R\\");
    int32_t update = 0;
    manager.GetIndexUpdate(update);
    EXPECT_EQ(update, 17);
    bool on = false;
    manager.GetReporting(on, ReportAccounting);
    EXPECT_TRUE(on);
    env.UnblockStore();
    EXPECT_TRUE(SectionValues("Reports").empty()) << "nothing was written anywhere";
    EXPECT_TRUE(SectionValues("Reports\\Client").empty());
}

// A store name that cannot be used makes the store unavailable; the default store is never
// used in its place, since writing a user's real settings is the worst thing a test key or a
// mistyped one could do.
TEST(StoreUnavailable, AStoreNameThatCannotBeUsedNeverFallsBackToTheDefault) {
    TempEnvironment env;
#ifdef _WIN32
    const std::string defaultStore = "Software\\repman";
#else
    env.SetVariable("XDG_CONFIG_HOME", (env.Root() / "config").string());
    const std::string defaultStore = (env.Root() / "config" / "repman" / "settings.sqlite").string();
#endif
    // A value of its own for each run, so that one written by an earlier run cannot pass for it.
    const int32_t gap = 100000 + static_cast<int32_t>(std::random_device{}() % 100000);
    for (const std::size_t length : {std::size_t{1023}, std::size_t{1024}, std::size_t{1100}, std::size_t{5000}}) {
        env.SetVariable("REPMAN_SETTINGS", std::string(length, 'k'));
        EXPECT_EQ(settings::Registry::Create("Reports", 1, nullptr), nullptr) << length;
        {
            CRepMan manager;
            CString path = "x";
            manager.GetIndexPath(path);
            EXPECT_EQ(path, "") << length << ": the load found no store";
            ASSERT_EQ(manager.SetStorageDataGap(gap), 0);
        }
        env.SetVariable("REPMAN_SETTINGS", defaultStore);
        const auto values = SectionValues("Reports");
        const auto it = values.find("Storage Data Gap [sec]");
        EXPECT_TRUE(it == values.end() || it->second != "i:" + std::to_string(gap))
            << length << ": the value reached the default store";
    }
#ifndef _WIN32
    EXPECT_FALSE(std::filesystem::exists(defaultStore));
#endif
}

TEST(StoreUnavailable, ValuesReachTheStoreAtTheNextSuccessfulSave) {
    TempEnvironment env;
    env.BlockStore();
    {
        CRepMan manager;
        manager.SetIndexUpdate(23);
        manager.SetIndexPath("E:\\Data\\");
        // The store comes back before the library is unloaded.
        env.UnblockStore();
    }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Update [min]"), "i:23");
    EXPECT_EQ(values.at("Index Path"), "s:E:\\Data\\");
    EXPECT_EQ(values.count("Index Extensions"), 0u)
        << "a value this process did not change is not written after a load that could not open the store";
    EXPECT_EQ(values.count("Root path for directory"), 0u);
}

}  // namespace
}  // namespace repman
