// When the manager is made and ended on Linux: loading the library reads no store, the first
// repman_start makes the manager and reads the store REPMAN_SETTINGS names then (waiting there
// for a busy one), and repman_stop saves and ends it, saying when the save failed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "c_api/plugin_library.h"
#include "repman/repman_c.h"
#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::PluginLibrary;
using test_support::SectionValues;
using test_support::StoreInt;
using test_support::StoreString;
using test_support::TempEnvironment;

// Another process's hold on the whole store, as `BEGIN EXCLUSIVE` in the sqlite3 shell takes it.
class StoreHold {
public:
    explicit StoreHold(const fs::path& file) {
        EXPECT_EQ(sqlite3_open(file.c_str(), &m_db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~StoreHold() { Release(); }
    void Release() {
        if (m_db == nullptr) return;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
        m_db = nullptr;
    }

private:
    sqlite3* m_db = nullptr;
};

struct Entries {
    explicit Entries(const PluginLibrary& library)
        : start(library.Find<decltype(&repman_start)>("repman_start")),
          stop(library.Find<decltype(&repman_stop)>("repman_stop")),
          lastError(library.Find<decltype(&repman_last_error)>("repman_last_error")),
          lastCode(library.Find<decltype(&repman_last_error_code)>("repman_last_error_code")),
          version(library.Find<decltype(&repman_version)>("repman_version")),
          versionNumber(library.Find<decltype(&repman_version_number)>("repman_version_number")),
          codeText(library.Find<decltype(&repman_code_text)>("repman_code_text")),
          getRootPath(library.Find<decltype(&repman_get_root_path)>("repman_get_root_path")),
          setIndexUpdate(library.Find<decltype(&repman_set_index_update)>("repman_set_index_update")),
          getIndexUpdate(library.Find<decltype(&repman_get_index_update)>("repman_get_index_update")) {}
    bool Found() const {
        return start && stop && lastError && lastCode && version && versionNumber && codeText && getRootPath &&
               setIndexUpdate && getIndexUpdate;
    }
    std::string RootPath() const {
        char buffer[256] = "";
        uint32_t needed = 0;
        return getRootPath(buffer, sizeof buffer, &needed) == 0 ? buffer : "(refused)";
    }
    decltype(&repman_start) start;
    decltype(&repman_stop) stop;
    decltype(&repman_last_error) lastError;
    decltype(&repman_last_error_code) lastCode;
    decltype(&repman_version) version;
    decltype(&repman_version_number) versionNumber;
    decltype(&repman_code_text) codeText;
    decltype(&repman_get_root_path) getRootPath;
    decltype(&repman_set_index_update) setIndexUpdate;
    decltype(&repman_get_index_update) getIndexUpdate;
};

TEST(CLifecycle, LoadingAndTheVersionEntriesReadNoStore) {
    TempEnvironment env;
    PluginLibrary library;
    ASSERT_TRUE(library.Loaded());
    const Entries api(library);
    ASSERT_TRUE(api.Found());
    EXPECT_STREQ(api.version(), REPMAN_VERSION);
    EXPECT_EQ(api.versionNumber(), REPMAN_VERSION_NUMBER);
    EXPECT_NE(api.codeText(REPMAN_BUSY), nullptr);
    EXPECT_STREQ(api.lastError(), "");
    EXPECT_FALSE(fs::exists(env.StoreFile())) << "the load or a version entry opened the store";
    EXPECT_EQ(api.RootPath(), "(refused)") << "a version entry started the manager";
    EXPECT_EQ(api.lastCode(), REPMAN_NOT_STARTED);
    library.Unload();
    EXPECT_FALSE(fs::exists(env.StoreFile())) << "the unload of a library never started opened the store";
}

// A host linked with -lrepman is loaded before its main runs; the store it names in main is the
// one used, and the one the environment named at process start is never touched.
TEST(CLifecycle, AHostLinkedWithTheLibraryChoosesItsStoreInMain) {
    TempEnvironment env;
    const fs::path chosen = env.Root() / "chosen" / "settings.sqlite";
    const auto outcome =
        test_support::RunProgram(env.Root(), REPMAN_LINKED_HOST_PATH, {chosen.string(), "D:\\Linked"});
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "D:\\Linked\\\n");
    EXPECT_FALSE(fs::exists(env.StoreFile())) << "the store named before main was opened";
    env.SetVariable("REPMAN_SETTINGS", chosen.string());
    EXPECT_EQ(SectionValues("Reports").at("Root path for directory"), "s:D:\\Linked\\");
}

// The wait for a store another process holds happens in repman_start, where the host can see it,
// not inside dlopen (or before main).
TEST(CLifecycle, ABusyStoreIsWaitedForInsideStartNotInsideTheLoad) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "20000");
    StoreString("Reports", "Root path for directory", "E:\\Held\\");
    StoreHold hold(env.StoreFile());
    PluginLibrary library;  // with the store held: a load that read it would wait the whole 20 s, then fail
    ASSERT_TRUE(library.Loaded());
    const Entries api(library);
    ASSERT_TRUE(api.Found());
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        hold.Release();
    });
    EXPECT_EQ(api.start(), 0);
    release.join();
    EXPECT_STREQ(api.lastError(), "");
    EXPECT_EQ(api.lastCode(), REPMAN_OK);
    EXPECT_EQ(api.RootPath(), "E:\\Held\\") << "the start did not read the store once it was free";
}

TEST(CLifecycle, AStoreHeldForTheWholeWaitAtStartIsNamedAfterTheStart) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "200");
    StoreString("Reports", "Root path for directory", "E:\\Held\\");
    PluginLibrary library;
    const Entries api(library);
    ASSERT_TRUE(api.Found());
    StoreHold hold(env.StoreFile());
    EXPECT_EQ(api.start(), 0) << "the manager is up, on the built-in settings";
    EXPECT_EQ(api.lastCode(), REPMAN_BUSY) << api.lastError();
    EXPECT_NE(std::string(api.lastError()).find("busy"), std::string::npos) << api.lastError();
    EXPECT_EQ(api.RootPath(), "C:\\");
}

TEST(CLifecycle, StopSavesEndsAndSaysWhenTheSaveFailed) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "200");
    PluginLibrary library;
    const Entries api(library);
    ASSERT_TRUE(api.Found());
    EXPECT_EQ(api.stop(), 0) << "stopping what never started";
    ASSERT_EQ(api.start(), 0);
    {
        StoreHold hold(env.StoreFile());
        EXPECT_EQ(api.setIndexUpdate(44), 0);  // the write-through finds the store held and passes over it
        EXPECT_EQ(api.stop(), -1);
        EXPECT_EQ(api.lastCode(), REPMAN_BUSY) << api.lastError();
        EXPECT_EQ(std::string(api.lastError()).rfind("settings store: ", 0), 0u) << api.lastError();
    }
    int32_t minutes = 0;
    EXPECT_EQ(api.getIndexUpdate(&minutes), -1) << "a stopped manager answers nothing";
    EXPECT_EQ(api.lastCode(), REPMAN_NOT_STARTED);
    const auto values = SectionValues("Reports");
    EXPECT_TRUE(values.count("Index Update [min]") == 0 || values.at("Index Update [min]") != "i:44");

    ASSERT_EQ(api.start(), 0);
    ASSERT_EQ(api.getIndexUpdate(&minutes), 0);
    EXPECT_EQ(minutes, 11) << "the new manager loaded what the store holds";
    StoreInt("Reports", "Index Update [min]", 50);  // another process, while this one runs
    EXPECT_EQ(api.setIndexUpdate(45), 0);
    EXPECT_EQ(api.stop(), 0);
    EXPECT_STREQ(api.lastError(), "");
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:45");
    ASSERT_EQ(api.start(), 0);
    ASSERT_EQ(api.getIndexUpdate(&minutes), 0);
    EXPECT_EQ(minutes, 45);
}

// A setter answers 0 also when its write could not reach the store; the count of unsaved changes
// tells the host whether it did. A value stays counted until a write of its own commits: another
// value's commit does not take it.
TEST(CLifecycle, UnsavedChangesCountEachSetterWriteUntilItCommits) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "200");
    StoreInt("Reports", "Index Update [min]", 5);
    PluginLibrary library;
    ASSERT_TRUE(library.Loaded());
    const Entries api(library);
    ASSERT_TRUE(api.Found());
    const auto unsaved = library.Find<decltype(&repman_unsaved_changes)>("repman_unsaved_changes");
    const auto setGap = library.Find<decltype(&repman_set_storage_data_gap)>("repman_set_storage_data_gap");
    ASSERT_TRUE(unsaved && setGap);
    int32_t count = 7;
    EXPECT_EQ(unsaved(&count), -1) << "no manager yet";
    EXPECT_EQ(api.lastCode(), REPMAN_NOT_STARTED);
    ASSERT_EQ(api.start(), 0);
    EXPECT_EQ(unsaved(nullptr), -1);
    ASSERT_EQ(unsaved(&count), 0);
    EXPECT_EQ(count, 0) << "a load that found values missing changed none of them";
    {
        StoreHold hold(env.StoreFile());
        EXPECT_EQ(setGap(9), 0) << "the setter succeeds for this process";
        ASSERT_EQ(unsaved(&count), 0);
        EXPECT_EQ(count, 1);
    }
    ASSERT_EQ(api.setIndexUpdate(30), 0);
    ASSERT_EQ(unsaved(&count), 0);
    EXPECT_EQ(count, 1) << "another value's write does not take this one";
    EXPECT_EQ(SectionValues("Reports").count("Storage Data Gap [sec]"), 0u);
    ASSERT_EQ(setGap(9), 0);
    ASSERT_EQ(unsaved(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(SectionValues("Reports").at("Storage Data Gap [sec]"), "i:9");
    EXPECT_EQ(api.stop(), 0);
}

}  // namespace
}  // namespace repman
