// Loading and saving the settings section.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreBool;
using test_support::StoreInt;
using test_support::StoreString;
using test_support::TempEnvironment;

// Runs CRepMan against a prepared store and checks both directions: what the getters give after a
// load, and what the section holds after a save. The constructor loads "Reports", each SetClient
// loads the section of that client, and the destructor saves, so tests of a save put the manager
// in an inner block. TempEnvironment comes first in each test so that it outlives the manager, and
// values must be stored before the load that should see them. This list is what a section without
// a pattern count, or with a count of zero, gives.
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
        // The flags and texts in this test start with values other than the expected ones, so a
        // getter that writes nothing is noticed.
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
    // The manager still exists, so this value was written by the load itself and not by a save.
    EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:1");
}

CStringArray Patterns(CRepMan& manager) {
    CStringArray patterns;
    manager.GetIndexExtensions(patterns);
    return patterns;
}

CString IndexPath(CRepMan& manager) {
    CString path;
    manager.GetIndexPath(path);
    return path;
}

// The stored pattern values of a section, by index; an absent value is missing from the map.
struct StoredPatterns {
    // Stored apart from the values and free to disagree with them, which is what most cases are
    // about.
    int32_t count;
    std::vector<std::pair<int, const char*>> values;  // index and stored text
};

struct PatternCase {
    // Describes the case in the table only; the test names are built from the index.
    const char* what;
    StoredPatterns stored;
    CStringArray expected;
};

class PatternLoad : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternLoad, ReadsTheCountedValues) {
    TempEnvironment env;
    const PatternCase& c = GetParam();
    // The count is stored in every case, even as zero, so a missing count is not covered here but
    // by the tests with empty or client sections.
    StoreInt("Reports", "Index Extensions", c.stored.count);
    for (const auto& [index, value] : c.stored.values) {
        StoreString("Reports", "Index Ext" + std::to_string(index), value);
    }
    CRepMan manager;
    EXPECT_EQ(Patterns(manager), c.expected);
}

// The first entry is special: empty or missing, it stays in the list as an empty pattern. Later
// missing entries are dropped, so a count of 3 with values 0 and 2 gives two patterns. Zero and
// negative counts differ: zero brings in the defaults, while -4 adds nothing, and a new manager's
// list is still empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternLoad,
    ::testing::Values(
        PatternCase{"a gap after the first is closed", {3, {{0, "*.a"}, {2, "*.c"}}}, {"*.a", "*.c"}},
        PatternCase{"an empty first entry is kept", {2, {{0, ""}, {1, "*.b"}}}, {"", "*.b"}},
        PatternCase{"a missing first entry reads as empty", {2, {{1, "*.b"}}}, {"", "*.b"}},
        PatternCase{"fewer values than counted", {2, {{0, "*.x"}}}, {"*.x"}},
        PatternCase{"values beyond the count are not read", {1, {{0, "*.x"}, {1, "*.y"}}}, {"*.x"}},
        PatternCase{"a zero count gives the defaults", {0, {{0, "*.x"}}}, kDefaultPatterns},
        PatternCase{"a negative count leaves the list alone: empty after construction", {-4, {{0, "*.x"}}},
                    {}},
        PatternCase{"patterns are taken as stored", {1, {{0, " *.txt "}}}, {" *.txt "}}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// The load closes the gap to "*.a", "*.c", and the save writes a count of 2 with "*.c" now at
// index 1. The old value at index 2 is not deleted, but the smaller count keeps the next load from
// reading it.
TEST(LoadSettings, SaveAfterGapWritesTheShorterListAndLeavesTheOldValueBehind) {
    TempEnvironment env;
    StoreInt("Reports", "Index Extensions", 3);
    StoreString("Reports", "Index Ext0", "*.a");
    StoreString("Reports", "Index Ext2", "*.c");
    { CRepMan manager; }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Extensions"), "i:2");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.a");
    EXPECT_EQ(values.at("Index Ext1"), "s:*.c");
    EXPECT_EQ(values.at("Index Ext2"), "s:*.c") << "left behind, unread";
}

TEST(LoadSettings, StoredValuesOverConstructionValuesAndTakenAsStored) {
    TempEnvironment env;
    StoreString("Reports", "Root path for directory", "E:\\NoBackslash");
    StoreBool("Reports", "Show report views", true);
    StoreBool("Reports", "Update XSL Scripts", false);
    StoreBool("Reports", "Reporting RTCM", true);
    StoreString("Reports", "Accounting Medium", "  GSM  ");
    StoreString("Reports", "Index Header 5", "<b>Five</b>");
    // A negative gap is neither refused nor clamped: it comes back as -3 below.
    StoreInt("Reports", "Storage Data Gap [sec]", -3);
    StoreInt("Reports", "Index Update [min]", 60);
    StoreString("Reports", "Index Path", "E:\\Data");
    CRepMan manager;
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root, "E:\\NoBackslash") << "no backslash added on load";
    bool on = false;
    manager.GetShowReportViews(on);
    EXPECT_TRUE(on);
    manager.GetReporting(on, ReportRtcm);
    EXPECT_TRUE(on);
    // The flag is still true from the RTCM read, so the getter has to clear it.
    manager.GetReporting(on, ReportAlarm);
    EXPECT_FALSE(on);
    CString texts[4];
    manager.GetAccountingInfo(texts);
    EXPECT_EQ(texts[2], "  GSM  ");
    CString headers[5];
    manager.GetIndexHeaders(headers);
    // The stored names count headers from 1 and the array from 0, so "Index Header 5" is element
    // 4.
    EXPECT_EQ(headers[4], "<b>Five</b>");
    int32_t gap = 0, update = 0;
    manager.GetStorageDataGap(gap);
    manager.GetIndexUpdate(update);
    EXPECT_EQ(gap, -3);
    EXPECT_EQ(update, 60);
    EXPECT_EQ(IndexPath(manager), "E:\\Data");
    EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:0") << "written back as loaded";
}

// Values are not converted between types: the text "12" does not become the number 12, and the
// number 4 does not become a path. Both settings end as if nothing had been stored.
TEST(LoadSettings, AValueOfAnotherTypeReadsAsTheDefault) {
    TempEnvironment env;
    StoreString("Reports", "Storage Data Gap [sec]", "12");
    StoreInt("Reports", "Root path for directory", 4);
    CRepMan manager;
    int32_t gap = 0;
    manager.GetStorageDataGap(gap);
    EXPECT_EQ(gap, 5);
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root, "C:\\");
}

TEST(LoadSettings, ClientSectionWithOnlyAnIndexPath) {
    TempEnvironment env;
    StoreString("Reports", "Root path for directory", "E:\\Net\\");
    StoreInt("Reports", "Index Update [min]", 7);
    StoreString("Reports", "Index Path", "E:\\Old\\");
    StoreInt("Reports", "Index Extensions", 1);
    StoreString("Reports", "Index Ext0", "*.only");
    // The client's section holds this one value. The root path and the update interval are then
    // taken from "Reports", but the patterns are not: "*.only" must not show up in the client's
    // list.
    StoreString("Reports\\Rover", "Index Path", "E:\\Data\\");
    CRepMan manager;
    host::HostNode client("Rover");
    ASSERT_EQ(manager.SetClient(&client), 0);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\Rover");
    EXPECT_EQ(IndexPath(manager), "E:\\Data\\");
    EXPECT_EQ(Patterns(manager), kDefaultPatterns) << "no count in the client's section";
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root, "E:\\Net\\") << "taken over from Reports";
    int32_t update = 0;
    manager.GetIndexUpdate(update);
    EXPECT_EQ(update, 7);
}

TEST(LoadSettings, ClientSectionWithoutIndexPathFallsBackToTheTemporaryDirectory) {
    TempEnvironment env;
    StoreString("Reports", "Index Path", "E:\\Old\\");
    CRepMan manager;
    // Makes sure the path from "Reports" was really loaded, so that the later result shows it
    // being replaced. The index path is not taken over into a client section that lacks it.
    ASSERT_EQ(IndexPath(manager), "E:\\Old\\");
    host::HostNode client("Base");
    ASSERT_EQ(manager.SetClient(&client), 0);
    EXPECT_EQ(IndexPath(manager), "D:\\tmp\\");
}

// Each load must replace the list. If it appended instead, the second SetClient would give "*.a",
// "*.b", "*.a", "*.b".
TEST(LoadSettings, ReloadingTheSameSectionGivesTheSameList) {
    TempEnvironment env;
    StoreInt("Reports\\A", "Index Extensions", 2);
    StoreString("Reports\\A", "Index Ext0", "*.a");
    StoreString("Reports\\A", "Index Ext1", "*.b");
    CRepMan manager;
    host::HostNode client("A");
    ASSERT_EQ(manager.SetClient(&client), 0);
    const CStringArray first = Patterns(manager);
    ASSERT_EQ(manager.SetClient(&client), 0);
    // The outer parentheses are needed because the macro would otherwise split its arguments at
    // the comma inside the braces.
    EXPECT_EQ(first, (CStringArray{"*.a", "*.b"}));
    EXPECT_EQ(Patterns(manager), first);
}

TEST(SaveSettings, RestrictedModeWritesOnlyTheThreeValues) {
    TempEnvironment env;
    {
        CRepMan manager;
        host::HostNode client("Ravelink");
        ASSERT_EQ(manager.SetClient(&client), 0);
        // Loading wrote "Update XSL Scripts"; start the section afresh to see what the save writes.
        env.ClearStore();
    }
    const auto values = SectionValues("Reports\\Ravelink");
    // The whole map is compared, so a fourth value would fail the test just as a missing one
    // would.
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"Reporting Rover Integrity", "b:0"},
                                                          {"Root path for directory", "s:C:\\"},
                                                          {"Show report views", "b:0"}}));
}

// A manager that loaded an empty section holds defaults it did not choose. Values another process
// stored meanwhile stay at the save; the values this manager changed, and those still missing,
// are written.
TEST(SaveSettings, DefaultsLoadedFromAnEmptySectionNeverReplaceValuesStoredSince) {
    TempEnvironment env;
    {
        // The manager must be built before the values below are stored; built after them, it would
        // load them and hold no defaults to save.
        CRepMan manager;
        StoreInt("Reports", "Index Update [min]", 42);
        StoreString("Reports", "Index Header 3", "theirs");
        StoreBool("Reports", "Reporting RTCM", true);
        StoreInt("Reports", "Index Extensions", 1);
        StoreString("Reports", "Index Ext0", "*.theirs");
        StoreInt("Reports", "Storage Data Gap [sec]", 9);
        // The store already holds 9 for this setting. An explicit change wins over a value stored
        // since the load, unlike an untouched default.
        manager.SetStorageDataGap(30);
        manager.EnableReporting(ReportAlarm);
    }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Update [min]"), "i:42");
    EXPECT_EQ(values.at("Index Header 3"), "s:theirs");
    EXPECT_EQ(values.at("Reporting RTCM"), "b:1");
    EXPECT_EQ(values.at("Index Extensions"), "i:1");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.theirs");
    // The manager holds eleven default patterns. Writing even the later ones would mix them with
    // the stored list, so the count and its values have to be kept or written together.
    EXPECT_EQ(values.count("Index Ext1"), 0u);
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:30") << "a value this manager set is written";
    EXPECT_EQ(values.at("Reporting Alarm"), "b:1");
    EXPECT_EQ(values.at("Index Header 2"), "s:") << "a value still missing is written";
    EXPECT_EQ(values.at("Reporting Storage"), "b:0");
}

// The temporary directory is the default index path while its text fits in 260 characters,
// terminator included; a longer one gives "C:\Temp\".
class TemporaryDirectoryLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TemporaryDirectoryLength, DefaultIndexPath) {
    TempEnvironment env;
    const std::size_t length = GetParam();
    // "D:\" + directory names + "\": nested names so that no single name is too long.
    std::string relative;
    // Works for lengths of 4 and more; below that the unsigned subtraction would wrap round. For
    // 259 the room is 255, filled by names of 100, 100 and 53 characters with two separators
    // between them.
    std::size_t room = length - 4;  // "D:\" and the final backslash
    while (room > 0) {
        const std::size_t part = std::min<std::size_t>(room, 100);
        if (!relative.empty()) relative += '/';
        relative += std::string(part, 'x');
        room -= part;
        if (room > 0) --room;  // the separator before the next name
    }
    const auto directory = env.Drive('D') / relative;
    std::filesystem::create_directories(directory);
    // Has to come before the manager is built, because the default index path is settled during
    // the load.
    env.SetTemporaryDirectory(directory);
    CRepMan manager;
    const CString path = IndexPath(manager);
    // 259 characters and the terminator make exactly 260, the longest text that still fits.
    if (length <= 259) {
        EXPECT_EQ(path.size(), length);
        EXPECT_EQ(path.substr(0, 3), "D:\\");
        EXPECT_EQ(path.back(), '\\');
    } else {
        EXPECT_EQ(path, "C:\\Temp\\");
    }
}

// 259 and 260 sit on either side of the limit; the other lengths show that the rule also holds
// further away from it.
INSTANTIATE_TEST_SUITE_P(Lengths, TemporaryDirectoryLength, ::testing::Values(200u, 258u, 259u, 260u, 300u));

}  // namespace
}  // namespace repman
