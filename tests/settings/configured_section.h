// A section as a user had configured it, and the check that a save left it alone.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_environment.h"

namespace repman::test_support {

// Fills the "Reports" section with values that a save could overwrite, and later compares a
// read-out of the section with them. StoreConfiguration has to run before the manager under test
// loads its settings; ExpectConfigurationKept then takes the section's values as read after the
// save. The pattern count of 2 must match the two "Index Ext" values.
inline void StoreConfiguration() {
    StoreString("Reports", "Root path for directory", "E:\\Net\\");
    StoreString("Reports", "Accounting Service", "RTK");
    StoreString("Reports", "Index Header 1", "Header one");
    StoreInt("Reports", "Storage Data Gap [sec]", 9);
    StoreInt("Reports", "Index Update [min]", 60);
    StoreString("Reports", "Index Path", "E:\\Data\\");
    StoreInt("Reports", "Index Extensions", 2);
    StoreString("Reports", "Index Ext0", "*.obs");
    StoreString("Reports", "Index Ext1", "*.nav");
    StoreBool("Reports", "Reporting Alarm", true);
}

// Each text carries its stored type as a prefix, so a number saved as a string fails too. at()
// throws on a missing name, which fails the test as well.
inline void ExpectConfigurationKept(const std::map<std::string, std::string>& values) {
    EXPECT_EQ(values.at("Root path for directory"), "s:E:\\Net\\");
    EXPECT_EQ(values.at("Accounting Service"), "s:RTK");
    EXPECT_EQ(values.at("Index Header 1"), "s:Header one");
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:9");
    EXPECT_EQ(values.at("Index Path"), "s:E:\\Data\\");
    EXPECT_EQ(values.at("Index Extensions"), "i:2");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.obs");
    EXPECT_EQ(values.at("Index Ext1"), "s:*.nav");
    EXPECT_EQ(values.at("Reporting Alarm"), "b:1");
}

}  // namespace repman::test_support
