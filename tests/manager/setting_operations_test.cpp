// The setting operations of the interface: getters copy out, setters write through at once.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/registry.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::StoreInt;
using test_support::StoreString;
using test_support::TempEnvironment;

using Values = std::map<std::string, std::string>;

// The place in this list is the report type's number, since the switch test looks up
// kSwitchNames[type]; the order has to follow the type constants. A shorter list would still
// compile and leave null pointers at its end.
const char* const kSwitchNames[kReportTypeCount] = {
    "Reporting Alarm",           "Reporting Satellite Status", "Reporting Analysis",
    "Reporting Storage",         "Reporting Storage Text",     "Reporting Storage Index",
    "Reporting Storage 00Index", "Reporting RTCM",             "Reporting Accounting",
    "Reporting Connection Status", "Reporting Network Processor", "Reporting Coordinate Monitor",
    "Reporting Rover Integrity"};

// Values of the section that differ from, or are missing in, `before`.
Values Changed(const Values& before, const Values& after) {
    Values changed;
    // The first pass finds new and altered values and keeps what they are afterwards. With before
    // {a=i:1, b=i:2} and after {a=i:5, c=i:3} it yields a=i:5 and c=i:3.
    for (const auto& [name, value] : after) {
        auto it = before.find(name);
        if (it == before.end() || it->second != value) changed[name] = value;
    }
    // The second pass finds names that have gone; in the same example it adds b=<deleted>. The
    // marker cannot be mistaken for a stored value here, because those carry a type prefix such as
    // s:, i: or b:.
    for (const auto& [name, value] : before) {
        if (!after.count(name)) changed[name] = "<deleted>";
    }
    return changed;
}

TEST(Manager, InterfaceLiesAtTheStartOfTheObject) {
    // Declared ahead of the manager in each test, so that it is set up first and, as locals are
    // destroyed in reverse order, outlives the manager.
    TempEnvironment env;
    CRepMan manager;
    IXRepMan* asInterface = &manager;
    IXUnknown* asUnknown = &manager;
    // Both sides are turned into void* before they are compared. Comparing the interface pointer
    // with &manager directly would convert the latter to the base type first, adjusting it, and an
    // offset between the two would go unnoticed.
    EXPECT_EQ(static_cast<void*>(asInterface), static_cast<void*>(&manager));
    EXPECT_EQ(static_cast<void*>(asUnknown), static_cast<void*>(&manager));
}

TEST(Manager, GetInterfaceWithoutApplicationAnswersNone) {
    TempEnvironment env;
    CRepMan manager;
    EXPECT_EQ(manager.GetInterface(kRegistrarInterfaceId), nullptr);
    // The manager is a local variable, so a count of zero must not make Release delete it; its
    // destructor still runs at the end of the test.
    EXPECT_EQ(manager.Release(), 0);
}

// One call of SetRootPath on a new manager. For a refused path, stored is C:\, the root path the
// manager had before the call.
struct RootPathCase {
    const char* path;
    int32_t status;
    const char* stored;  // the root path afterwards
};

class SetRootPathCases : public ::testing::TestWithParam<RootPathCase> {};

TEST_P(SetRootPathCases, ChecksDriveFormAndEndsWithOneBackslash) {
    TempEnvironment env;
    CRepMan manager;
    // Read after the manager is built, so that anything its construction stores does not count as
    // a change made by the call.
    const auto before = SectionValues("Reports");
    const RootPathCase& c = GetParam();
    EXPECT_EQ(manager.SetRootPath(c.path), c.status);
    CString root;
    EXPECT_EQ(manager.GetRootPath(root), 0);
    EXPECT_EQ(root, c.stored);
    const Values changed = Changed(before, SectionValues("Reports"));
    if (c.status == 0) {
        EXPECT_EQ(changed, (Values{{"Root path for directory", std::string("s:") + c.stored}}));
    } else {
        EXPECT_TRUE(changed.empty());
    }
}

// Accepted paths have one character, a colon and a backslash in front. The character need not be a
// letter, as 1:\x shows, and a forward slash further on is kept as it is. D: alone is too short,
// and D:/Reports has the wrong slash in third place.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRootPathCases,
    ::testing::Values(RootPathCase{"D:\\Reports", 0, "D:\\Reports\\"},
                      RootPathCase{"D:\\Reports\\", 0, "D:\\Reports\\"},
                      RootPathCase{"D:\\", 0, "D:\\"},
                      RootPathCase{"1:\\x", 0, "1:\\x\\"},
                      RootPathCase{"D:\\a/b", 0, "D:\\a/b\\"},
                      RootPathCase{"D:", -1, "C:\\"},
                      RootPathCase{"D:/Reports", -1, "C:\\"},
                      RootPathCase{"\\\\server\\share", -1, "C:\\"},
                      RootPathCase{"Reports\\", -1, "C:\\"},
                      RootPathCase{"", -1, "C:\\"},
                      RootPathCase{nullptr, -1, "C:\\"}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(Reporting, RangeOfTypes) {
    TempEnvironment env;
    CRepMan manager;
    manager.EnableReporting(ReportRoverIntegrity);
    bool on = false;
    // Types run from 0 to 12, so 12 is the last one accepted and 13 the first one refused.
    EXPECT_EQ(manager.GetReporting(on, 12), 0);
    EXPECT_TRUE(on);
    for (int32_t outside : {13, -1, 1000, INT32_MIN}) {
        // Starts as true, so that a getter which cleared its argument before refusing the type
        // would be caught.
        bool untouched = true;
        EXPECT_EQ(manager.GetReporting(untouched, outside), -1) << outside;
        EXPECT_TRUE(untouched);
    }
}

TEST(Reporting, OutOfRangeChangesAndWritesNothing) {
    TempEnvironment env;
    CRepMan manager;
    const auto before = SectionValues("Reports");
    manager.EnableReporting(13);
    manager.DisableReporting(-1);
    EXPECT_TRUE(Changed(before, SectionValues("Reports")).empty());
    for (int type = 0; type < kReportTypeCount; ++type) {
        // Starts as true, so that the check for false also fails if the getter leaves the argument
        // alone.
        bool on = true;
        manager.GetReporting(on, type);
        EXPECT_FALSE(on) << type;
    }
}

TEST(Reporting, EnableWritesAllThirteenSwitches) {
    TempEnvironment env;
    CRepMan manager;
    manager.EnableReporting(ReportAlarm);
    // Switched on and off again, so this switch must end as b:0 like the ones never touched; only
    // the alarm switch stays b:1.
    manager.EnableReporting(ReportStorageIndex);
    manager.DisableReporting(ReportStorageIndex);
    const auto values = SectionValues("Reports");
    for (int type = 0; type < kReportTypeCount; ++type) {
        // at() throws when a name is missing, so a switch that was not written fails the test just
        // as a wrong value does.
        EXPECT_EQ(values.at(kSwitchNames[type]), type == ReportAlarm ? "b:1" : "b:0") << kSwitchNames[type];
    }
}

TEST(SetClient, RestrictedClientWritesOnlyRoverIntegrity) {
    TempEnvironment env;
    CRepMan manager;
    host::HostNode client("Ravelink");
    ASSERT_EQ(manager.SetClient(&client), 0);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\Ravelink");
    EXPECT_TRUE(manager.RestrictedMode());
    const auto before = SectionValues("Reports\\Ravelink");
    manager.EnableReporting(ReportAlarm);
    bool on = false;
    manager.GetReporting(on, ReportAlarm);
    EXPECT_TRUE(on) << "the change stays in memory";
    // Changed also reports values that were missing before, which is how a switch that is off can
    // appear here as b:0. The alarm switch, though on in memory, must not appear in the section.
    EXPECT_EQ(Changed(before, SectionValues("Reports\\Ravelink")),
              (Values{{"Reporting Rover Integrity", "b:0"}}));
    // Plain setters still write through.
    manager.SetIndexUpdate(3);
    EXPECT_EQ(SectionValues("Reports\\Ravelink").at("Index Update [min]"), "i:3");
}

TEST(SetClient, NamesAndSections) {
    struct Case {
        const char* name;
        const char* section;
        bool restricted;
    };
    // Only the exact name Ravelink restricts the manager: other letter case or a trailing space
    // gives an ordinary client. The name goes into the section unaltered, so the empty name ends
    // in a bare backslash.
    for (const Case& c : {Case{"ravelink", "Reports\\ravelink", false}, Case{"RAVELINK", "Reports\\RAVELINK", false},
                          Case{"Ravelink ", "Reports\\Ravelink ", false}, Case{"", "Reports\\", false},
                          Case{"Ravelink", "Reports\\Ravelink", true}}) {
        TempEnvironment env;
        // A new manager for each name is needed, because the restriction, once set, is not lifted
        // by a later client.
        CRepMan manager;
        host::HostNode client(c.name);
        EXPECT_EQ(manager.SetClient(&client), 0) << c.name;
        // The name is asked for exactly once per SetClient, so a host object that counts or varies
        // its answers sees a single call.
        EXPECT_EQ(client.GetNameCalls(), 1);
        EXPECT_EQ(manager.SettingsSection(), c.section);
        EXPECT_EQ(manager.RestrictedMode(), c.restricted) << c.name;
        EXPECT_EQ(SectionValues(c.section).count("Update XSL Scripts"), 1u) << "loaded from the new section";
    }
}

// A host object without a name, and one whose name cannot be had.
class NamelessClient final : public host::HostNode {
public:
    NamelessClient() : HostNode("unused") {}
    const char* GetName() override { return nullptr; }
};
class FailingClient final : public host::HostNode {
public:
    FailingClient() : HostNode("unused") {}
    const char* GetName() override { throw std::runtime_error("no name"); }
};

TEST(SetClient, NullNameBindsTheEmptyNameAndAFailingNameChangesNothing) {
    TempEnvironment env;
    // The section of the empty name, with its trailing backslash, is told apart from plain
    // Reports. The value 44 is stored there before SetClient, so reading 44 back proves which
    // section was loaded.
    StoreInt("Reports\\", "Index Update [min]", 44);
    CRepMan manager;
    NamelessClient nameless;
    EXPECT_EQ(manager.SetClient(&nameless), 0);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\");
    EXPECT_FALSE(manager.RestrictedMode());
    int32_t update = 0;
    manager.GetIndexUpdate(update);
    EXPECT_EQ(update, 44) << "loaded from the section of the empty name";

    const auto before = SectionValues("Reports\\");
    FailingClient failing;
    // The exception from GetName must not leave SetClient; it becomes -1, with the section and its
    // stored values as they were.
    EXPECT_EQ(manager.SetClient(&failing), -1);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\");
    EXPECT_EQ(SectionValues("Reports\\"), before);
}

TEST(SetClient, SecondClientReplacesTheSectionAndRestrictionStays) {
    TempEnvironment env;
    CRepMan manager;
    host::HostNode restricted("Ravelink"), other("Other");
    ASSERT_EQ(manager.SetClient(&restricted), 0);
    ASSERT_EQ(manager.SetClient(&other), 0);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\Other");
    EXPECT_TRUE(manager.RestrictedMode()) << "once set, it stays set";
    // A null client is refused and leaves the manager bound to the last good one.
    EXPECT_EQ(manager.SetClient(nullptr), -1);
    EXPECT_EQ(manager.SettingsSection(), "Reports\\Other");
}

TEST(SetClient, DoesNotSaveToThePreviousSection) {
    TempEnvironment env;
    CRepMan manager;
    manager.SetStorageDataGap(42);
    const auto before = SectionValues("Reports");
    host::HostNode client("Station");
    ASSERT_EQ(manager.SetClient(&client), 0);
    EXPECT_EQ(SectionValues("Reports"), before);
    int32_t gap = 0;
    manager.GetStorageDataGap(gap);
    // The new section holds no gap of its own, so the 42 set under Reports carries over from
    // memory; loading does not reset missing values to the built-in defaults.
    EXPECT_EQ(gap, 42) << "values held so far are the defaults of the new section";
}

TEST(PlainSetters, WriteThroughUncheckedValues) {
    TempEnvironment env;
    CRepMan manager;
    // A semicolon, an empty text and one of 300 characters show that the texts are neither split,
    // skipped nor cut.
    const CString accounting[4] = {"Service", "Location; here", "", std::string(300, 'c')};
    EXPECT_EQ(manager.SetAccountingInfo(accounting), 0);
    EXPECT_EQ(manager.SetIndexHeaders("<h1>One</h1>", "", "Three", "", "Five"), 0);
    EXPECT_EQ(manager.SetStorageDataGap(-7), 0);
    EXPECT_EQ(manager.SetIndexUpdate(0), 0);
    EXPECT_EQ(manager.SetIndexPath(""), 0);
    manager.ShowReportViewsOn();

    // The getters fill arrays supplied by the caller, which need room for four accounting texts
    // and five headers.
    CString texts[4];
    EXPECT_EQ(manager.GetAccountingInfo(texts), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[i], accounting[i]) << i;
    CString headers[5];
    EXPECT_EQ(manager.GetIndexHeaders(headers), 0);
    EXPECT_EQ(headers[0], "<h1>One</h1>");
    EXPECT_EQ(headers[4], "Five");
    bool views = false;
    EXPECT_EQ(manager.GetShowReportViews(views), 0);
    EXPECT_TRUE(views);

    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Accounting Service"), "s:Service");
    EXPECT_EQ(values.at("Accounting Location"), "s:Location; here");
    // An empty text is stored as an empty value rather than removed, so the name must still be
    // present.
    EXPECT_EQ(values.at("Accounting Medium"), "s:");
    EXPECT_EQ(values.at("Accounting Comments"), "s:" + std::string(300, 'c'));
    EXPECT_EQ(values.at("Index Header 1"), "s:<h1>One</h1>");
    EXPECT_EQ(values.at("Index Header 3"), "s:Three");
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:-7");
    EXPECT_EQ(values.at("Index Update [min]"), "i:0");
    EXPECT_EQ(values.at("Index Path"), "s:");
    EXPECT_EQ(values.at("Show report views"), "b:1");
    manager.ShowReportViewsOff();
    EXPECT_EQ(SectionValues("Reports").at("Show report views"), "b:0");
}

// The group setters write what the call changes, and leave the store holding the whole group: a
// value removed from the store is written again, while one that another process changed since
// this manager read it, and that the call passes on unchanged, is kept.
TEST(GroupSetters, WriteWhatChangedAndWhatTheStoreLacks) {
    TempEnvironment env;
    CRepMan manager;
    // The manager has to hold h1 to h5 before the store is altered behind its back; the later call
    // is judged against these values.
    ASSERT_EQ(manager.SetIndexHeaders("h1", "h2", "h3", "h4", "h5"), 0);
    const CString texts[4] = {"s", "l", "m", "c"};
    ASSERT_EQ(manager.SetAccountingInfo(texts), 0);
    StoreString("Reports", "Index Header 2", "theirs");
    StoreString("Reports", "Accounting Medium", "theirs");
    // Opens the section directly, past the manager, to remove values the way another process
    // could. The object is given back through Destruct, not delete.
    settings::Registry* store = settings::Registry::Create("Reports", 1, nullptr);
    ASSERT_NE(store, nullptr);
    store->Delete("Index Header 4");
    store->Delete("Accounting Comments");
    settings::Object::Destruct(store);

    ASSERT_EQ(manager.SetIndexHeaders("new1", "h2", "h3", "h4", "h5"), 0);
    const CString changed[4] = {"new s", "l", "m", "c"};
    ASSERT_EQ(manager.SetAccountingInfo(changed), 0);
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Header 1"), "s:new1");
    // The call passes h2, the same text the manager already holds, so it counts as unchanged and
    // the other process's value survives. Header 4 is just as unchanged but was missing from the
    // store, so it is written again.
    EXPECT_EQ(values.at("Index Header 2"), "s:theirs");
    EXPECT_EQ(values.at("Index Header 3"), "s:h3");
    EXPECT_EQ(values.at("Index Header 4"), "s:h4");
    EXPECT_EQ(values.at("Index Header 5"), "s:h5");
    EXPECT_EQ(values.at("Accounting Service"), "s:new s");
    EXPECT_EQ(values.at("Accounting Location"), "s:l");
    EXPECT_EQ(values.at("Accounting Medium"), "s:theirs");
    EXPECT_EQ(values.at("Accounting Comments"), "s:c");

    // A value the call does change replaces the other process's.
    ASSERT_EQ(manager.SetIndexHeaders("new1", "mine", "h3", "h4", "h5"), 0);
    EXPECT_EQ(SectionValues("Reports").at("Index Header 2"), "s:mine");
}

TEST(PlainSetters, GettersReplaceWhatTheArgumentHeld) {
    TempEnvironment env;
    CRepMan manager;
    manager.SetIndexPath("E:\\Data\\");
    CString path = "something long that was there before";
    EXPECT_EQ(manager.GetIndexPath(path), 0);
    EXPECT_EQ(path, "E:\\Data\\");
    CStringArray patterns = {"old", "entries", "here"};
    manager.SetIndexExtensions({"*.x"});
    EXPECT_EQ(manager.GetIndexExtensions(patterns), 0);
    // Three old entries go in and exactly one comes out, so the getter replaces the list instead
    // of appending to it.
    EXPECT_EQ(patterns, CStringArray{"*.x"});
}

struct ExtensionsCase {
    const char* what;
    int storedCount;        // "Index Extensions" and Index Ext0.. before, or -1 for none stored
    int leftoverIndex;      // a value beyond the count left by an earlier save, or -1
    CStringArray patterns;  // the new list
};

class SetIndexExtensionsCases : public ::testing::TestWithParam<ExtensionsCase> {};

TEST_P(SetIndexExtensionsCases, DeletesTheCountedOldValuesOnlyWhenTheListShrinks) {
    TempEnvironment env;
    const ExtensionsCase& c = GetParam();
    if (c.storedCount >= 0) {
        StoreInt("Reports", "Index Extensions", c.storedCount);
        for (int i = 0; i < c.storedCount; ++i) StoreString("Reports", "Index Ext" + std::to_string(i), "old");
    }
    if (c.leftoverIndex >= 0) StoreString("Reports", "Index Ext" + std::to_string(c.leftoverIndex), "leftover");
    // Built only after the store is filled, because the manager reads its settings during
    // construction.
    CRepMan manager;
    EXPECT_EQ(manager.SetIndexExtensions(c.patterns), 0);
    CStringArray now;
    manager.GetIndexExtensions(now);
    EXPECT_EQ(now, c.patterns);

    const auto values = SectionValues("Reports");
    const int n = static_cast<int>(c.patterns.size());
    EXPECT_EQ(values.at("Index Extensions"), "i:" + std::to_string(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(values.at("Index Ext" + std::to_string(i)), "s:" + c.patterns[static_cast<std::size_t>(i)]);
    }
    const bool shrank = c.storedCount > n;
    // Covers the old numbers past the end of the new list. Going from five patterns to two checks
    // Index Ext2 to Index Ext4. With nothing stored the count is -1, which max turns into 0, so
    // the loop does not run.
    for (int i = n; i < std::max(c.storedCount, 0); ++i) {
        const auto name = "Index Ext" + std::to_string(i);
        if (shrank) {
            EXPECT_EQ(values.count(name), 0u) << name << " should be deleted";
        } else {
            EXPECT_EQ(values.at(name), "s:old") << name;
        }
    }
    if (c.leftoverIndex >= 0) {
        EXPECT_EQ(values.at("Index Ext" + std::to_string(c.leftoverIndex)), "s:leftover")
            << "values beyond the stored count are not deleted";
    }
}

// With three counted, a leftover at 7 and one new pattern, Index Ext1 and Ext2 go while Ext7
// stays: deletion follows the stored count and does not search for further names. The empty
// pattern in the list of equal length is kept as an entry of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetIndexExtensionsCases,
    ::testing::Values(ExtensionsCase{"shrink from five to two", 5, -1, {"*.a", "*.b"}},
                      ExtensionsCase{"grow from two to five", 2, -1, {"*.1", "*.2", "*.3", "*.4", "*.5"}},
                      ExtensionsCase{"same length", 3, -1, {"*.x", "", "*.z"}},
                      ExtensionsCase{"to an empty list", 4, -1, {}},
                      ExtensionsCase{"shrink keeps a leftover beyond the count", 3, 7, {"*.q"}},
                      ExtensionsCase{"nothing stored before", -1, -1, {"*.obs"}}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(SetIndexExtensions, EmptyListBringsBackTheDefaultsAtTheNextLoad) {
    TempEnvironment env;
    {
        // The inner block ends this manager before the next one is built on the same environment,
        // so the second can learn of the empty list only from the store.
        CRepMan manager;
        EXPECT_EQ(manager.SetIndexExtensions({}), 0);
        CStringArray now = {"x"};
        manager.GetIndexExtensions(now);
        EXPECT_TRUE(now.empty());
    }
    CRepMan reloaded;
    CStringArray patterns;
    reloaded.GetIndexExtensions(patterns);
    // A stored count of 0 is treated at load like no list at all, so an empty list lasts only as
    // long as the manager that was given it. The eleven defaults run from *.* to *.zip.
    EXPECT_EQ(patterns.size(), 11u);
    EXPECT_EQ(patterns.front(), "*.*");
    EXPECT_EQ(patterns.back(), "*.zip");
}

}  // namespace
}  // namespace repman
