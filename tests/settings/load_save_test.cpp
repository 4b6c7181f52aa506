// Loading and saving the settings section.
#include <gtest/gtest.h>

#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreInt;
using test_support::StoreString;
using test_support::TempEnvironment;

const CStringArray kDefaultPatterns = {"*.*",   "*.??a", "*.??d", "*.??g", "*.??m", "*.??n",
                                       "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};

TEST(LoadSettings, EmptyStoreKeepsConstructionValuesAndGivesDefaults) {
    TempEnvironment env;
    CRepMan manager;
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root, "C:\\");
    EXPECT_EQ(manager.SettingsSection(), "Reports");
    for (int type = 0; type < kReportTypeCount; ++type) {
        bool on = true;
        ASSERT_EQ(manager.GetReporting(on, type), 0);
        EXPECT_FALSE(on) << type;
    }
    bool views = true;
    manager.GetShowReportViews(views);
    EXPECT_FALSE(views);
    int32_t gap = 0, update = 0;
    manager.GetStorageDataGap(gap);
    manager.GetIndexUpdate(update);
    EXPECT_EQ(gap, 5);
    EXPECT_EQ(update, 11);
    CString texts[4] = {"x", "x", "x", "x"};
    manager.GetAccountingInfo(texts);
    for (const auto& t : texts) EXPECT_EQ(t, "");
    CString headers[5] = {"x", "x", "x", "x", "x"};
    manager.GetIndexHeaders(headers);
    for (const auto& h : headers) EXPECT_EQ(h, "");
    CString indexPath;
    manager.GetIndexPath(indexPath);
    EXPECT_EQ(indexPath, "D:\\tmp\\") << "the temporary directory in drive form";
    CStringArray patterns;
    manager.GetIndexExtensions(patterns);
    EXPECT_EQ(patterns, kDefaultPatterns);
    EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:1");
}

}  // namespace
}  // namespace repman
