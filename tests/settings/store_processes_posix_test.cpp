// Several processes loading and saving on one store file at the same time.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/keys.h"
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

// ---- Different values set at once on one section -------------------------------------------

// One value of "Reports" that one process sets: how, and how the store shows it, for a round.
struct OwnValue {
    std::string name;
    std::function<void(CRepMan&, int round)> set;
    std::function<std::string(int round)> stored;
};

// Sixteen values, one per process: the 13 switches, two intervals and the root path. A switch
// shows its round by being on in odd rounds.
std::vector<OwnValue> OwnValues() {
    std::vector<OwnValue> values;
    for (int type = 0; type < kReportTypeCount; ++type) {
        values.push_back({settings::kReportingNames[static_cast<std::size_t>(type)],
                          [type](CRepMan& m, int round) {
                              if (round % 2 == 1) {
                                  m.EnableReporting(type);
                              } else {
                                  m.DisableReporting(type);
                              }
                          },
                          [](int round) { return std::string(round % 2 == 1 ? "b:1" : "b:0"); }});
    }
    values.push_back({settings::kStorageDataGap, [](CRepMan& m, int round) { m.SetStorageDataGap(1000 + round); },
                      [](int round) { return "i:" + std::to_string(1000 + round); }});
    values.push_back({settings::kIndexUpdate, [](CRepMan& m, int round) { m.SetIndexUpdate(2000 + round); },
                      [](int round) { return "i:" + std::to_string(2000 + round); }});
    values.push_back({settings::kRootPath,
                      [](CRepMan& m, int round) { m.SetRootPath(("R:\\" + std::to_string(round) + "\\").c_str()); },
                      [](int round) { return "s:R:\\" + std::to_string(round) + "\\"; }});
    return values;
}

// What the store holds of `value`, or "(missing)".
std::string Stored(const std::map<std::string, std::string>& section, const OwnValue& value) {
    const auto it = section.find(value.name);
    return it == section.end() ? "(missing)" : it->second;
}

void RemoveStore(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-journal");
}

// A store in memory-backed storage where the system has one: the rounds below make thousands of
// commits, and what they test does not depend on the disk's flushes.
std::filesystem::path QuickStore(TempEnvironment& env) {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code error;
    if (!std::filesystem::is_directory(shm, error) || ::access(shm.c_str(), W_OK) != 0) return env.StoreFile();
    const std::filesystem::path file = shm / ("repman-store-test-" + std::to_string(::getpid()) + ".sqlite");
    env.SetVariable("REPMAN_SETTINGS", file.string());
    return file;
}

// Removes the store file when the test ends.
struct StoreFileRemover {
    std::filesystem::path file;
    ~StoreFileRemover() { RemoveStore(file); }
};

// Starts `count` processes that each load a manager; once all have loaded, each runs `body` with
// its index and manager, at the same moment, and unloads. True when every one ended normally.
bool AllLoadedThenAtOnce(std::size_t count, const std::function<void(std::size_t, CRepMan&)>& body) {
    int loaded[2], go[2];
    if (::pipe(loaded) != 0 || ::pipe(go) != 0) return false;
    std::vector<pid_t> children;
    for (std::size_t id = 0; id < count; ++id) {
        const pid_t pid = fork();
        if (pid < 0) break;
        if (pid == 0) {
            ::close(go[1]);
            {
                CRepMan manager;
                (void)!::write(loaded[1], "l", 1);
                char start;
                (void)!::read(go[0], &start, 1);  // ends when the parent closes its end
                body(id, manager);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(loaded[1]);
    for (std::size_t i = 0; i < children.size(); ++i) {
        char byte;
        if (::read(loaded[0], &byte, 1) != 1) break;
    }
    ::close(go[1]);
    ::close(loaded[0]);
    bool ok = children.size() == count;
    for (pid_t pid : children) {
        int status = 0;
        ok = waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    return ok;
}

// Sixteen processes load a store that does not exist yet, all before any of them sets its value;
// then each sets its own one and unloads. A process must not write back the defaults it loaded
// over a value that another process stored meanwhile.
TEST(StoreProcesses, DifferentValuesSetAtOnceOnAFreshStoreAreAllKept) {
    TempEnvironment env;
    const StoreFileRemover store{QuickStore(env)};
    const std::vector<OwnValue> values = OwnValues();
    constexpr int kFreshRounds = 100;
    for (int round = 1; round <= kFreshRounds; ++round) {
        RemoveStore(store.file);
        ASSERT_TRUE(AllLoadedThenAtOnce(values.size(), [&](std::size_t id, CRepMan& m) { values[id].set(m, round); }));
        const auto section = SectionValues("Reports");
        for (const OwnValue& value : values) {
            ASSERT_EQ(Stored(section, value), value.stored(round)) << value.name << " lost in round " << round;
        }
    }
}

// Processes that each set one value of a group (one index header, one accounting text) through
// the whole-group setter, as the command does, all at once: every one of them is kept.
TEST(StoreProcesses, OneValueOfAGroupSetAtOnceByEachProcessIsKept) {
    TempEnvironment env;
    const StoreFileRemover store{QuickStore(env)};
    {
        CRepMan first;  // a store that holds both groups
        first.SetIndexHeaders("h1", "h2", "h3", "h4", "h5");
        const CString texts[4] = {"service", "location", "medium", "comments"};
        first.SetAccountingInfo(texts);
    }
    constexpr int kGroupRounds = 20;
    for (int round = 0; round < kGroupRounds; ++round) {
        const std::string mark = "r" + std::to_string(round);
        ASSERT_TRUE(AllLoadedThenAtOnce(9, [&](std::size_t id, CRepMan& m) {
            if (id < 5) {
                CString headers[5];
                m.GetIndexHeaders(headers);
                headers[id] = mark + "h" + std::to_string(id);
                m.SetIndexHeaders(headers[0], headers[1], headers[2], headers[3], headers[4]);
            } else {
                CString texts[4];
                m.GetAccountingInfo(texts);
                texts[id - 5] = mark + "a" + std::to_string(id - 5);
                m.SetAccountingInfo(texts);
            }
        }));
        const auto section = SectionValues("Reports");
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(section.at(settings::kIndexHeaderNames[i]), "s:" + mark + "h" + std::to_string(i)) << round;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(section.at(settings::kAccountingNames[i]), "s:" + mark + "a" + std::to_string(i)) << round;
        }
    }
}

// Sixteen processes set their own values round after round, each round in a manager of its own
// that is read back by a fresh load, while random ones are killed and started again. A round a
// process reported as stored is never lost: the store holds that round or the one after it (begun
// and then killed), and stays whole.
constexpr int kLostValue = 3;
constexpr int kCannotReadBack = 4;

void KillStorm(TempEnvironment& env) {
    const std::vector<OwnValue> values = OwnValues();
    int reports[2];
    ASSERT_EQ(::pipe(reports), 0);
    ASSERT_EQ(::fcntl(reports[0], F_SETFL, O_NONBLOCK), 0);
    std::vector<int> reported(values.size(), 0);  // the last round each process reported stored
    // The last round each process may have begun without reporting it: the round after the last
    // reported one, or the first round of a worker started since and killed before its report.
    std::vector<int> begun(values.size(), 1);
    std::vector<pid_t> workers(values.size(), 0);
    const auto start = [&](std::size_t id) {
        // Past every round that a killed worker may have begun.
        const int from = std::max(reported[id] + 1, begun[id]) + 1;
        begun[id] = from;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int round = from;; ++round) {
                {
                    CRepMan manager;
                    values[id].set(manager, round);
                }
                // A section read that failed (the store held past the read's wait) is read again;
                // a section always holds "Update XSL Scripts" once a manager loaded it.
                std::map<std::string, std::string> section;
                for (int attempt = 0; attempt < 20 && section.empty(); ++attempt) section = SectionValues("Reports");
                if (section.empty()) _exit(kCannotReadBack);
                if (Stored(section, values[id]) != values[id].stored(round)) _exit(kLostValue);
                const std::array<int, 2> report = {static_cast<int>(id), round};
                (void)!::write(reports[1], report.data(), sizeof report);
            }
        }
        workers[id] = pid;
    };
    const auto drain = [&] {
        std::array<int, 2> report{};
        while (::read(reports[0], report.data(), sizeof report) == static_cast<ssize_t>(sizeof report)) {
            reported[static_cast<std::size_t>(report[0])] = report[1];
        }
    };
    for (std::size_t id = 0; id < values.size(); ++id) start(id);
    std::mt19937 random(4711);
    constexpr int kStormKills = 150;
    for (int kill = 0; kill < kStormKills; ++kill) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 12));
        drain();
        const std::size_t id = random() % values.size();
        ::kill(workers[id], SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(workers[id], &status, 0), workers[id]);
        ASSERT_TRUE(WIFSIGNALED(status))
            << values[id].name << ": the worker ended by itself: "
            << (WIFEXITED(status) && WEXITSTATUS(status) == kLostValue        ? "its value was lost"
                : WIFEXITED(status) && WEXITSTATUS(status) == kCannotReadBack ? "it could not read the store"
                                                                              : "status " + std::to_string(status));
        drain();
        start(id);
    }
    for (pid_t pid : workers) ::kill(pid, SIGKILL);
    for (pid_t pid : workers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << "a worker ended by itself: " << status;
    }
    drain();
    ::close(reports[0]);
    ::close(reports[1]);

    EXPECT_EQ(IntegrityCheck(env.StoreFile().string()), "ok");
    const auto section = SectionValues("Reports");
    const auto through = std::count_if(reported.begin(), reported.end(), [](int round) { return round > 0; });
    EXPECT_GT(through, 0) << "no worker got a round through the storm: nothing was checked";
    for (std::size_t id = 0; id < values.size(); ++id) {
        if (reported[id] == 0) continue;  // never got a round through
        // The reported round, or one begun after it and stored before its worker was killed.
        const std::string shown = Stored(section, values[id]);
        bool expected = false;
        for (int round = reported[id]; round <= std::max(reported[id] + 1, begun[id]); ++round) {
            expected = expected || shown == values[id].stored(round);
        }
        EXPECT_TRUE(expected) << values[id].name << ": last reported round " << reported[id] << ", last begun "
                              << std::max(reported[id] + 1, begun[id]) << ", the store holds " << shown;
    }
}

TEST(StoreProcesses, KillStormOnAFreshStoreLosesNoReportedValue) {
    TempEnvironment env;
    RemoveStore(env.StoreFile());
    KillStorm(env);
}

TEST(StoreProcesses, KillStormOnAnExistingStoreLosesNoReportedValue) {
    TempEnvironment env;
    { CRepMan first; }
    KillStorm(env);
}

}  // namespace
}  // namespace repman
