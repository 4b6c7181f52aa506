// The store shared with other managers, found unreadable at load, or holding a corrupt count:
// none of these may lose a setting, and a corrupt count must not make loading walk it.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/configured_section.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreInt;
using test_support::StoreString;
using test_support::TempEnvironment;
using test_support::ExpectConfigurationKept;
using test_support::StoreConfiguration;

TEST(StoreUnavailable, AStoreThatCouldNotBeOpenedAtLoadIsNeverOverwrittenWithStartValues) {
    TempEnvironment env;
    StoreConfiguration();
    {
        env.BlockStore();
        CRepMan manager;  // cannot load
        env.UnblockStore();
        ASSERT_EQ(manager.SetIndexUpdate(30), 0);
        manager.EnableReporting(ReportRtcm);
    }
    const auto values = SectionValues("Reports");
    ExpectConfigurationKept(values);
    EXPECT_EQ(values.at("Index Update [min]"), "i:30") << "the changes reach the store";
    EXPECT_EQ(values.at("Reporting RTCM"), "b:1");
}

TEST(StoreShared, TwoManagersKeepEachOthersChanges) {
    TempEnvironment env;
    StoreConfiguration();
    {
        CRepMan first;
        CRepMan second;
        ASSERT_EQ(first.SetStorageDataGap(7), 0);
        ASSERT_EQ(second.SetIndexUpdate(107), 0);
        host::HostNode client("Rover");
        ASSERT_EQ(second.SetClient(&client), 0);
    }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:7");
    EXPECT_EQ(values.at("Index Update [min]"), "i:107");
    EXPECT_EQ(values.at("Root path for directory"), "s:E:\\Net\\");
    // The client's new section still receives every value taken over from "Reports".
    const auto client = SectionValues("Reports\\Rover");
    EXPECT_EQ(client.at("Index Update [min]"), "i:107");
    EXPECT_EQ(client.at("Root path for directory"), "s:E:\\Net\\");
    EXPECT_EQ(client.at("Index Extensions"), "i:11");
}

TEST(StoreShared, AFirstStartStillWritesTheWholeKeyTable) {
    TempEnvironment env;
    { CRepMan manager; }
    const auto values = SectionValues("Reports");
    // 13 switches, root, views, XSL switch, 4 accounting texts, 5 headers, 2 intervals, path,
    // count and 11 patterns.
    EXPECT_EQ(values.size(), 13u + 3 + 4 + 5 + 3 + 1 + 11);
    EXPECT_EQ(values.at("Index Ext10"), "s:*.zip");
}

TEST(StoreCorrupt, AHugeCountCostsOnlyWhatIsStored) {
    TempEnvironment env;
    StoreInt("Reports", "Index Extensions", INT_MAX);
    StoreString("Reports", "Index Ext0", "*.a");
    StoreString("Reports", "Index Ext5", "*.b");
    StoreString("Reports", "Index Ext2147483646", "*.last");
    StoreString("Reports", "Index Ext2147483647", "*.beyond");  // not below the count
    StoreString("Reports", "Index Ext07", "*.padded");         // not how the index is written
    StoreString("Reports", "Index Ext3", "");                  // empty after the first: no entry
    StoreInt("Reports", "Index Ext4", 4);                      // not a text: reads as empty
    StoreString("Reports", "index ext6", "*.case");            // names ignore letter case
    CRepMan manager;
    CStringArray patterns;
    manager.GetIndexExtensions(patterns);
    EXPECT_EQ(patterns, (CStringArray{"*.a", "*.b", "*.case", "*.last"}));
}

TEST(StoreCorrupt, AHugeCountWithoutAFirstValueStartsWithAnEmptyEntry) {
    TempEnvironment env;
    StoreInt("Reports", "Index Extensions", INT_MAX - 1);
    StoreString("Reports", "Index Ext9", "*.z");
    CRepMan manager;
    CStringArray patterns;
    manager.GetIndexExtensions(patterns);
    EXPECT_EQ(patterns, (CStringArray{"", "*.z"}));
    // Replacing the list deletes the old counted values without walking the whole count.
    ASSERT_EQ(manager.SetIndexExtensions({"*.one"}), 0);
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Extensions"), "i:1");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.one");
    EXPECT_EQ(values.count("Index Ext9"), 0u);
}

// A value stored with another type than its key reads as the default, and stays as it is unless
// this process sets it: someone put it there, and a plain load has no business replacing it.
TEST(StoreWrongType, AValueOfAnotherTypeIsNeitherUsedNorOverwritten) {
    TempEnvironment env;
    StoreConfiguration();
    StoreString("Reports", "Index Extensions", "abc");
    StoreInt("Reports", "Root path for directory", 7);
    StoreString("Reports", "Index Update [min]", "often");
    StoreString("Reports", "Reporting Alarm", "yes");
    StoreString("Reports", "Update XSL Scripts", "no");
    {
        CRepMan manager;
        CString root;
        manager.GetRootPath(root);
        EXPECT_EQ(root, "C:\\") << "read as the default";
        CStringArray patterns;
        manager.GetIndexExtensions(patterns);
        EXPECT_EQ(patterns.size(), 11u) << "the default list";
        int32_t update = 0;
        manager.GetIndexUpdate(update);
        EXPECT_EQ(update, 11);
        ASSERT_EQ(manager.SetStorageDataGap(5), 0);
    }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Extensions"), "s:abc");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.obs") << "the stored patterns stay";
    EXPECT_EQ(values.at("Index Ext1"), "s:*.nav");
    EXPECT_EQ(values.count("Index Ext2"), 0u);
    EXPECT_EQ(values.at("Root path for directory"), "i:7");
    EXPECT_EQ(values.at("Index Update [min]"), "s:often");
    EXPECT_EQ(values.at("Reporting Alarm"), "s:yes");
    EXPECT_EQ(values.at("Update XSL Scripts"), "s:no");
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:5") << "what this process sets is written";

    // Setting such a value writes it with its own type.
    {
        CRepMan manager;
        ASSERT_EQ(manager.SetRootPath("D:\\"), 0);
        ASSERT_EQ(manager.SetIndexExtensions({"*.x"}), 0);
    }
    const auto after = SectionValues("Reports");
    EXPECT_EQ(after.at("Root path for directory"), "s:D:\\");
    EXPECT_EQ(after.at("Index Extensions"), "i:1");
    EXPECT_EQ(after.at("Index Ext0"), "s:*.x");
    EXPECT_EQ(after.at("Index Update [min]"), "s:often");
}

}  // namespace
}  // namespace repman
