// `repman index` says how many rows it wrote as the library counted them, and never opens the
// index files again to count: what stands in their place a moment later is not its business.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::TempEnvironment;
using test_support::WriteFile;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliIndexRows, APipePutInThePlaceOfThePageDoesNotHoldTheCommand) {
    TempEnvironment env;
    env.SetVariable("REPMAN_LIBRARY", std::nullopt);
    const fs::path storage = env.Drive('E') / "store";
    const fs::path pipes = env.Drive('E') / "pipes";  // beside the storage, on the same file system
    fs::create_directories(storage);
    fs::create_directories(pipes);
    for (const char* name : {"NRTH0660.05o", "NRTH0660.05n", "NRTH0660.05d"}) WriteFile(storage / name, "x");
    const auto run = [&](const std::vector<std::string>& args) {
        // A command that waits on the pipe is ended after a while rather than holding the suite.
        return test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, args, "timeout -s KILL 20");
    };
    for (const auto& args : std::vector<std::vector<std::string>>{{"set", "index-path", "E:\\store"},
                                                                  {"set", "reporting", "storage-index", "on"},
                                                                  {"set", "reporting", "storage-00index", "on"}}) {
        ASSERT_EQ(run(args).code, 0);
    }

    // Another program keeps renaming a fresh pipe onto index.htm: a count that opened the page
    // again would wait for a writer of that pipe forever.
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread swapper([&] {
        for (long i = 0; !stop.load(); ++i) {
            const fs::path pipe = pipes / ("p" + std::to_string(i));
            if (::mkfifo(pipe.c_str(), 0600) != 0) continue;
            std::error_code ignored;
            fs::rename(pipe, storage / "index.htm", ignored);
            if (!ignored) ++swaps;
        }
    });
    for (int round = 0; round < 3; ++round) {
        const test_support::ProgramOutcome outcome = run({"index", "--json"});
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_TRUE(Contains(outcome.out, R"("indexHtmlFiles": 3)")) << outcome.out;
        EXPECT_TRUE(Contains(outcome.out, R"("plainIndexFiles": 3)")) << outcome.out;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(swaps.load(), 0);
}

}  // namespace
}  // namespace repman
