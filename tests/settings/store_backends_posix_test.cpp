// The command's own store in memory answers as the database file does: the manager's load and
// save rules are written against the file store, so any difference would change what an index of
// a named directory is made with. Each case runs on both.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "settings/registry.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using settings::Registry;
using settings::ValueKind;
using test_support::TempEnvironment;
namespace fs = std::filesystem;

// Lets a unique_ptr release a store through Object::Destruct instead of delete. The deleter is not
// run for a null pointer, so a failed Open can be held too.
struct Released {
    void operator()(Registry* store) const { settings::Object::Destruct(store); }
};
using Store = std::unique_ptr<Registry, Released>;

// Runs each case twice: the parameter is true for the scratch store in memory and false for the
// database file. The test bodies see the difference only through m_location.
class StoreBackends : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            m_location = (m_env.Root() / "scratch" / "settings.sqlite").string();
            // The variable must hold the very path later passed to Registry::Open, and be set
            // before the first Open of the test.
            m_env.SetVariable("REPMAN_SETTINGS_SCRATCH", m_location);
        } else {
            m_location = m_env.StoreFile().string();
        }
    }
    Store Open(Registry::Access access = Registry::Access::Write, const std::string& section = "Reports") {
        Store store(Registry::Open(m_location, section, access));
        // An ASSERT cannot be used in a function that returns a value, so a null store is reported
        // here and still handed to the caller.
        EXPECT_NE(store, nullptr);
        return store;
    }

    // Outlives the stores, which are locals of the test bodies, so the environment is still in
    // place when they are released.
    TempEnvironment m_env;
    std::string m_location;
};

TEST_P(StoreBackends, NamesWithoutLetterCaseAndTypesAsWritten) {
    {
        Store store = Open();
        ASSERT_TRUE(store->WriteString("Root Path", "D:\\net\\"));
        ASSERT_TRUE(store->WriteBool("Reporting RTCM", true));
        ASSERT_TRUE(store->WriteInt("Index Update [min]", -7));
        ASSERT_TRUE(store->Commit());
    }
    // The section name is given in capitals as well: sections, like value names, ignore letter
    // case.
    Store store = Open(Registry::Access::Read, "REPORTS");
    EXPECT_EQ(store->ReadString("root path", "-"), "D:\\net\\");
    EXPECT_TRUE(store->ReadBool("REPORTING rtcm", false));
    EXPECT_EQ(store->ReadInt("index update [MIN]", 0), -7);
    // Of another type: the default, though the value is there.
    EXPECT_EQ(store->ReadInt("Root Path", 5), 5);
    EXPECT_EQ(store->ReadString("Index Update [min]", "-"), "-");
    // Bool and Int are distinct kinds, so a stored boolean does not count as an integer, while
    // Exists asks for the name alone.
    EXPECT_FALSE(store->Holds("Reporting RTCM", ValueKind::Int));
    EXPECT_TRUE(store->Holds("Reporting RTCM", ValueKind::Bool));
    EXPECT_TRUE(store->Exists("Reporting RTCM"));
    EXPECT_FALSE(store->Exists("Reporting Rinex"));
    // Another section holds nothing of these.
    Store other = Open(Registry::Access::Read, "Reports\\Rover");
    // Nothing ever wrote to this section, yet opening it for reading must still give a store
    // object.
    EXPECT_FALSE(other->Exists("Root Path"));
}

TEST_P(StoreBackends, WritesCountOnlyOnceCommittedAndAReadObjectTakesNone) {
    Store writer = Open();
    ASSERT_TRUE(writer->WriteInt("Storage Data Gap [sec]", 9));
    EXPECT_EQ(writer->ReadInt("Storage Data Gap [sec]", 0), 9) << "its own write, inside the transaction";
    {
        // Opened while the writer still has its uncommitted change, so a reader must neither fail
        // nor see the 9.
        Store reader = Open(Registry::Access::Read);
        EXPECT_FALSE(reader->Exists("Storage Data Gap [sec]")) << "not committed yet";
        EXPECT_FALSE(reader->WriteInt("Index Update [min]", 3));
    }
    ASSERT_TRUE(writer->Commit());
    EXPECT_FALSE(writer->WriteInt("Index Update [min]", 4)) << "a committed object does nothing more";
    writer.reset();
    Store store = Open(Registry::Access::Read);
    EXPECT_EQ(store->ReadInt("Storage Data Gap [sec]", 0), 9);
    // Covers both refused writes, the 3 from the read object and the 4 after the commit: neither
    // may have left a trace.
    EXPECT_FALSE(store->Exists("Index Update [min]"));
}

TEST_P(StoreBackends, DeletedValuesAndNumberedValues) {
    {
        Store store = Open();
        // Each text equals its name as spelled here, so the map read back shows which entry
        // supplied it.
        for (const char* name : {"Index Ext0", "INDEX EXT1", "Index Ext2", "Index Ext07", "Index Ext12", "Index Ext"}) {
            ASSERT_TRUE(store->WriteString(name, name));
        }
        ASSERT_TRUE(store->WriteInt("Index Ext3", 1));
        ASSERT_TRUE(store->WriteString("Index Extensions", "not numbered"));
        ASSERT_TRUE(store->Delete("index ext2"));
        ASSERT_TRUE(store->Commit());
    }
    Store store = Open(Registry::Access::Read);
    // Of the names written, 2 was deleted, "Index Ext07" has a leading zero, 12 is not below the
    // limit of 12, and "Index Ext" has no number. Index 3 holds an integer and so appears with an
    // empty text.
    const std::map<int32_t, std::string> expected = {{0, "Index Ext0"}, {1, "INDEX EXT1"}, {3, ""}};
    EXPECT_EQ(store->ReadNumbered("index ext", 12), expected)
        << "plain indexes below the limit; another type as an empty text; the deleted one gone";
}

TEST(ScratchStoreBackend, AStoreOfAnotherRunStartsEmptyAndNothingReachesTheDisk) {
    TempEnvironment env;
    const std::string first = (env.Root() / "run1" / "settings.sqlite").string();
    const std::string second = (env.Root() / "run2" / "settings.sqlite").string();
    // Both locations are used in one process, so "Index Path" committed under the first must not
    // show up when the second is opened.
    for (const std::string& location : {first, second}) {
        env.SetVariable("REPMAN_SETTINGS_SCRATCH", location);
        {
            Store store(Registry::Open(location, "Reports", Registry::Access::Read));
            ASSERT_NE(store, nullptr);
            EXPECT_FALSE(store->Exists("Index Path")) << location;
        }
        Store store(Registry::Open(location, "Reports"));
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->WriteString("Index Path", location));
        ASSERT_TRUE(store->Commit());
        // Checking the directory instead of the file also rules out any side file next to the
        // store. It is done after the commit, when a file store would have written.
        EXPECT_FALSE(fs::exists(fs::path(location).parent_path()));
    }
}

// The command makes its throw-away store as an empty file: a library that keeps every store as a
// database file, not knowing the scratch store, must take it as an empty store and keep values in it.
TEST(FileStoreBackend, AnEmptyFileIsAnEmptyStoreThatTakesValues) {
    TempEnvironment env;
    const std::string location = (env.Root() / "repman-scratch-AbC123.sqlite").string();
    // Creates the file with zero bytes. Unlike the scratch cases, this test does not set
    // REPMAN_SETTINGS_SCRATCH.
    test_support::WriteFile(location, "");
    {
        Store store(Registry::Open(location, "Reports", Registry::Access::Read));
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->ReadString("Root Path", "-"), "-");
        // Answering with the default for a missing value is not a failure, so the object must not
        // be marked as failed by it.
        EXPECT_FALSE(store->Failed());
    }
    {
        Store store(Registry::Open(location, "Reports", Registry::Access::Write));
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->WriteString("Root Path", "D:\\net\\"));
        ASSERT_TRUE(store->Commit());
    }
    Store store(Registry::Open(location, "Reports", Registry::Access::Read));
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->ReadString("Root Path", "-"), "D:\\net\\");
    EXPECT_GT(fs::file_size(location), 0u) << "kept in the file, not in memory";
}

// Bool() yields false and true, and the lambda turns them into the test name endings "File" and
// "Scratch", so a failure names its backend.
INSTANTIATE_TEST_SUITE_P(FileAndScratch, StoreBackends, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Scratch" : "File"; });

}  // namespace
}  // namespace repman
