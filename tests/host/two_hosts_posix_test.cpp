// Two hosts indexing one shared storage directory, each with its own host name and its own process
// ids (a UTS and a PID namespace of its own stand in for a second machine on the same storage).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::ShellQuote;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;

// The shell command that runs `script` as a host of its own named `host`.
std::string AsHost(const std::string& host, const std::string& script) {
    return "unshare -u -p -f --mount-proc sh -c " + ShellQuote("hostname " + ShellQuote(host) + " && " + script);
}

TEST(TwoHosts, IndexingOneDirectoryAtOnceNeitherFailsNorLeavesTemporaries) {
    TempEnvironment env;
    env.SetVariable("REPMAN_LIBRARY", std::nullopt);
    if (std::system((AsHost("probe", "true") + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "cannot make a UTS and PID namespace here (needs root or user namespaces)";
    }
    const fs::path storage = env.Drive('E') / "store";
    fs::create_directories(storage);
    // Enough rows that one host's run is still writing when the other's starts.
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) WriteFile(storage / ("ST" + std::to_string(i) + "0660.05o"), "x");
    const std::string cli = ShellQuote(REPMAN_CLI_PATH);
    ASSERT_EQ(std::system((cli + " set index-path 'E:\\store' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((cli + " set reporting storage-index on >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((cli + " set reporting storage-00index on >/dev/null").c_str()), 0);

    constexpr int kRounds = 50;
    const std::vector<std::string> hosts = {"station-a", "station-b"};
    std::vector<pid_t> runs;
    for (const std::string& host : hosts) {
        const std::string errors = ShellQuote((env.Root() / (host + ".err")).string());
        const std::string failures = ShellQuote((env.Root() / (host + ".failures")).string());
        const std::string loop = "n=0; i=0; while [ $i -lt " + std::to_string(kRounds) + " ]; do " + cli +
                                 " index >/dev/null 2>>" + errors + " || n=$((n+1)); i=$((i+1)); done; echo $n >" +
                                 failures;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(std::system(AsHost(host, loop).c_str()) == 0 ? 0 : 1);
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a host's loop did not run: " << status;
    }
    for (const std::string& host : hosts) {
        EXPECT_EQ(ReadFile(env.Root() / (host + ".failures")), "0\n")
            << host << ": runs of " << kRounds << " failed:\n" << ReadFile(env.Root() / (host + ".err"));
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(storage)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp") != std::string::npos) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.size() << " temporaries left, the first " << left.front();
    const std::string page = ReadFile(storage / "index.htm");
    EXPECT_EQ(page.substr(page.size() - 8), "</HTML>\n") << "the page is whole";
}

}  // namespace
}  // namespace repman
