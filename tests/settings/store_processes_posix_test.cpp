// Several processes loading and saving on one store file at the same time.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/registry.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::SectionValues;
using test_support::TempEnvironment;

constexpr int kProcesses = 6;
constexpr int kRounds = 40;

// One process's work: a manager's whole life, again and again, on "Reports" and on its own
// client section. Exits 1 as soon as a store object could not be had.
[[noreturn]] void Worker(int id) {
    for (int round = 0; round < kRounds; ++round) {
        settings::Registry* store = settings::Registry::Create("Reports", 1, nullptr);
        if (store == nullptr) _exit(1);
        store->WriteInt("Worker " + std::to_string(id), round);
        settings::Object::Destruct(store);

        CRepMan manager;
        host::HostNode client("Worker" + std::to_string(id));
        if (manager.SetClient(&client) != 0) _exit(2);
        manager.SetIndexUpdate(round);
        manager.SetIndexExtensions({"*." + std::to_string(id), "*.obs"});
    }
    _exit(0);
}

TEST(StoreProcesses, ConcurrentWritersNeitherFailNorLoseValues) {
    TempEnvironment env;
    { CRepMan first; }  // the store file exists before the race starts
    std::vector<pid_t> children;
    for (int id = 0; id < kProcesses; ++id) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) Worker(id);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const auto reports = SectionValues("Reports");
    for (int id = 0; id < kProcesses; ++id) {
        EXPECT_EQ(reports.at("Worker " + std::to_string(id)), "i:" + std::to_string(kRounds - 1));
        const auto client = SectionValues("Reports\\Worker" + std::to_string(id));
        EXPECT_EQ(client.at("Index Update [min]"), "i:" + std::to_string(kRounds - 1));
        EXPECT_EQ(client.at("Index Extensions"), "i:2");
        EXPECT_EQ(client.at("Index Ext0"), "s:*." + std::to_string(id));
        EXPECT_EQ(client.at("Index Ext1"), "s:*.obs");
    }
}

// The pattern list of generation `g`: its length and its entries both tell the generation.
CStringArray Generation(uint32_t g) {
    CStringArray patterns;
    for (uint32_t i = 0; i < 1 + g % 300; ++i) patterns.push_back("*.g" + std::to_string(g) + "." + std::to_string(i));
    return patterns;
}

// Saves again and again, on "Reports" and on its own client section, until it is killed.
[[noreturn]] void SaveUntilKilled(int id) {
    std::mt19937 random(static_cast<uint32_t>(id * 7919 + getpid()));
    for (;;) {
        CRepMan manager;
        manager.SetIndexExtensions(Generation(random() % 100000));
        host::HostNode client("Killed" + std::to_string(id));
        manager.SetClient(&client);
        manager.SetIndexExtensions(Generation(random() % 100000));
        manager.SetIndexHeaders("a", "b", "c", "d", std::to_string(random()));
    }
}

std::string IntegrityCheck(const std::string& file) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    // Read-write, so that the journal of a killed save is rolled back as the next user would.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW) {
            result = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        }
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return result;
}

// Whether a section holds one generation's list whole: its count, and every counted entry of
// that one generation.
void ExpectWholeList(const std::string& section) {
    const auto values = SectionValues(section);
    const auto count = values.find("Index Extensions");
    if (count == values.end()) return;  // never saved before the kills
    ASSERT_EQ(count->second.substr(0, 2), "i:") << section;
    const uint32_t n = static_cast<uint32_t>(std::stoul(count->second.substr(2)));
    const auto first = values.find("Index Ext0");
    ASSERT_NE(first, values.end()) << section;
    const std::string text = first->second.substr(2);  // "*.g<g>.0"
    const uint32_t g = static_cast<uint32_t>(std::stoul(text.substr(3, text.find('.', 3) - 3)));
    EXPECT_EQ(n, 1 + g % 300) << section << ": the count is not the one of its entries";
    const CStringArray expected = Generation(g);
    for (uint32_t i = 0; i < n && i < expected.size(); ++i) {
        const auto it = values.find("Index Ext" + std::to_string(i));
        ASSERT_NE(it, values.end()) << section << " lacks entry " << i;
        EXPECT_EQ(it->second, "s:" + expected[i]) << section << " entry " << i;
    }
}

TEST(StoreProcesses, ProcessesKilledWhileSavingLeaveAWholeStore) {
    TempEnvironment env;
    { CRepMan first; }
    constexpr int kSavers = 4;
    constexpr int kKills = 40;
    std::mt19937 random(12345);
    std::vector<pid_t> savers(kSavers, 0);
    const auto start = [&](int id) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) SaveUntilKilled(id);
        savers[static_cast<std::size_t>(id)] = pid;
    };
    for (int id = 0; id < kSavers; ++id) start(id);
    for (int kill = 0; kill < kKills; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
        const int id = static_cast<int>(random() % kSavers);
        ::kill(savers[static_cast<std::size_t>(id)], SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(savers[static_cast<std::size_t>(id)], &status, 0), savers[static_cast<std::size_t>(id)]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "a saver ended by itself: " << status;
        start(id);
    }
    for (pid_t pid : savers) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(IntegrityCheck(env.StoreFile().string()), "ok");
    ExpectWholeList("Reports");
    for (int id = 0; id < kSavers; ++id) ExpectWholeList("Reports\\Killed" + std::to_string(id));
}

}  // namespace
}  // namespace repman
