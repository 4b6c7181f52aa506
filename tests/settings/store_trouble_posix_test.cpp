// The store in trouble on POSIX: held by another process, full, or named by a relative path. None
// of these may lose a setting or leave half a save behind.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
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
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

using test_support::ExpectConfigurationKept;
using test_support::StoreConfiguration;

TEST(StoreBusy, AStoreHeldAtLoadIsNeverOverwrittenWithStartValues) {
    TempEnvironment env;
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "200");
    StoreConfiguration();
    {
        StoreHold hold(env.StoreFile());
        CRepMan manager;  // cannot load: the store is held past the wait
        hold.Release();
        ASSERT_EQ(manager.SetIndexUpdate(30), 0);
    }
    const auto values = SectionValues("Reports");
    ExpectConfigurationKept(values);
    EXPECT_EQ(values.at("Index Update [min]"), "i:30") << "the one change reaches the store";
}

// Runs `work` in a child process whose files may grow to `limit` bytes at most, as on a disk that
// is full beyond that; the child exits without unloading anything.
void OnAFullDisk(off_t limit, const std::function<void()>& work) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
        work();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(StoreFull, FiveLargeHeadersAreStoredAllOrNone) {
    TempEnvironment env;
    for (int i = 1; i <= 5; ++i) StoreString("Reports", "Index Header " + std::to_string(i), "old");
    const auto limit = static_cast<off_t>(fs::file_size(env.StoreFile()) + 1500 * 1024);
    OnAFullDisk(limit, [] {
        CRepMan manager;
        const CString big(1024 * 1024, 'h');
        if (manager.SetIndexHeaders(big, big, big, big, big) != 0) _exit(1);
        CString headers[5];
        manager.GetIndexHeaders(headers);
        if (headers[4] != big) _exit(2);  // the new value holds in memory
        _exit(0);
    });
    const auto values = SectionValues("Reports");
    ASSERT_EQ(values.size(), 6u) << "the five headers and the switch the load wrote";
    for (int i = 1; i <= 5; ++i) {
        const std::string& stored = values.at("Index Header " + std::to_string(i));
        EXPECT_TRUE(stored == "s:old") << "header " << i << " holds " << stored.size() - 2 << " characters";
    }
}

TEST(StoreFull, ALongPatternListIsStoredWholeOrNotAtAll) {
    TempEnvironment env;
    StoreInt("Reports", "Index Extensions", 3);
    for (int i = 0; i < 3; ++i) StoreString("Reports", "Index Ext" + std::to_string(i), "*.old");
    const auto limit = static_cast<off_t>(fs::file_size(env.StoreFile()) + 1024 * 1024);
    OnAFullDisk(limit, [] {
        CRepMan manager;
        CStringArray patterns;
        for (int i = 0; i < 3000; ++i) patterns.push_back("*.new" + std::to_string(i) + std::string(1000, 'p'));
        if (manager.SetIndexExtensions(patterns) != 0) _exit(1);
        _exit(0);
    });
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Extensions"), "i:3");
    for (int i = 0; i < 3; ++i) {
        const std::string& stored = values.at("Index Ext" + std::to_string(i));
        EXPECT_TRUE(stored == "s:*.old") << i << ": " << stored.substr(0, 20);
    }
    for (const auto& [name, value] : values) {
        if (name.rfind("Index Ext", 0) == 0 && name != "Index Extensions") {
            EXPECT_TRUE(value == "s:*.old") << name << " of the new list was left behind";
        }
    }
}

// How long one operation takes on a store that is held the whole time.
template <typename Operation>
double SecondsOf(Operation operation) {
    const auto start = Clock::now();
    operation();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(StoreBusy, EachOperationWaitsOnceForAHeldStore) {
    TempEnvironment env;
    // Two waits of 2 s would be 4 s; the bound leaves room for a busy machine.
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "2000");
    StoreConfiguration();
    StoreHold hold(env.StoreFile());
    // Every one of these opened the store twice, and waited twice as long as it may.
    std::unique_ptr<CRepMan> manager;
    EXPECT_LT(SecondsOf([&] { manager = std::make_unique<CRepMan>(); }), 3.5) << "construction";
    host::HostNode client("Rover");
    EXPECT_LT(SecondsOf([&] { manager->SetClient(&client); }), 3.5) << "SetClient";
    manager->EnableReporting(ReportAlarm);
    EXPECT_LT(SecondsOf([&] { manager.reset(); }), 3.5) << "destruction";
}

TEST(StorePath, ARelativeStorePathStaysWhereItWasAtLoad) {
    TempEnvironment env;
    fs::current_path(env.Root());
    env.SetVariable("REPMAN_SETTINGS", "relative.sqlite");
    {
        CRepMan manager;
        ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
        CString directory;
        ASSERT_EQ(manager.GetReportDirectory(1110189600.0, directory), 0);
        ASSERT_EQ(manager.GetReportDirectory(1110189600.0, directory), 0);
        ASSERT_NE(fs::current_path(), fs::canonical(env.Root())) << "the report directory moved the process";
        ASSERT_EQ(manager.SetIndexUpdate(9), 0);
    }
    EXPECT_FALSE(fs::exists(env.Drive('D') / "Data" / "Reports" / "XMLRes" / "relative.sqlite"));
    env.SetVariable("REPMAN_SETTINGS", (env.Root() / "relative.sqlite").string());
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Update [min]"), "i:9");
    EXPECT_EQ(values.at("Root path for directory"), "s:D:\\Data\\");
}

}  // namespace
}  // namespace repman
