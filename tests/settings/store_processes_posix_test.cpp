// Several processes loading and saving on one store file at the same time.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
}  // namespace repman
