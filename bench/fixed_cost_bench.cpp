// The fixed cost of the command: `repman index DIR` and `repman index` on a directory of a few
// files, against `repman --version`, which only starts the program and loads the library. What
// the index commands take beyond that is what a user waits for whatever the directory holds
// (`watch DIR` pays the same at every run).
//
//   bench_fixed [--files N] [--rounds R] [--dir PATH] [--baseline PROGRAM]
//
// Builds N files (default 10) in two directories below a fresh directory in PATH (default $TMPDIR
// or /tmp), with a settings store of its own there (HOME and XDG_CONFIG_HOME point at it; the
// store holds the index switches on and the second directory as the index path), runs each
// command once to warm the caches, then R rounds (default 60) with the commands in turn, and
// prints the medians and the ratios beside their targets. It runs on the processors it is
// started with: use `taskset -c LIST`. --baseline PROGRAM times an earlier build in the same
// rounds: its repman in its build directory (host/repman), which loads the library of its own
// prefix, as this build's does.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_figures.h"

namespace {

using repman::bench::Load;
using repman::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Runs a program with its output thrown away; its wall time in seconds, or a negative number when
// it did not end with exit code 0.
double Time(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    repman::bench::ChildEnvironment environment(extraEnv);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void MakeFiles(const fs::path& dir, int files) {
    fs::create_directories(dir);
    char name[64];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "abcd%03d0.24o", i);
        std::ofstream(dir / name) << std::string(static_cast<std::size_t>(100 + i * 37), 'x');
    }
}

// The path text of a host directory on drive Z:, which stands for / unless the environment maps it.
std::string DriveZ(const fs::path& dir) {
    std::string text = "Z:" + dir.string();
    std::replace(text.begin(), text.end(), '/', '\\');
    return text + "\\";
}

struct Command {
    Command(std::string commandName, std::vector<std::string> commandArgs, std::vector<std::string> extraEnv = {})
        : name(std::move(commandName)), args(std::move(commandArgs)), env(std::move(extraEnv)) {}
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<double> times;
    bool failed = false;
};

}  // namespace

int main(int argc, char** argv) {
    int files = 10;
    int rounds = 60;
    std::string baseline;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") files = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--dir") base = argv[i + 1];
        if (option == "--baseline") baseline = fs::absolute(argv[i + 1]).string();
    }
    std::string work = (fs::absolute(base) / "repman-fixed-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path root = work;
    const fs::path named = root / "named";
    const fs::path stored = root / "stored";
    MakeFiles(named, files);
    MakeFiles(stored, files);
    const fs::path home = root / "home";
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("TMPDIR", root.c_str(), 1);
    ::unsetenv("REPMAN_SETTINGS");
    ::unsetenv("REPMAN_LIBRARY");
    ::unsetenv("REPMAN_LOG");
    const std::string repman = REPMAN_BENCH_CLI;
    for (const std::vector<std::string>& set :
         {std::vector<std::string>{repman, "set", "reporting", "storage-index", "on"},
          {repman, "set", "reporting", "storage-00index", "on"},
          {repman, "set", "index-path", DriveZ(stored)}}) {
        if (Time(set) < 0) {
            std::fprintf(stderr, "cannot set up the store: %s %s failed\n", set[1].c_str(), set[2].c_str());
            return 2;
        }
    }

    std::vector<Command> commands = {
        {"repman --version", {repman, "--version"}},
        {"repman index DIR", {repman, "index", named.string()}},
        {"repman index", {repman, "index"}},
    };
    if (!baseline.empty()) {
        commands.push_back({"baseline repman --version", {baseline, "--version"}});
        commands.push_back({"baseline repman index DIR", {baseline, "index", named.string()}});
        commands.push_back({"baseline repman index", {baseline, "index"}});
    }
    std::printf("fixed cost: %d files, %d rounds, load at start: %s\n", files, rounds, Load().c_str());
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
        // Each round starts with the next command: a run is slowed by the one before it (what the
        // system still does for the process that ended), and so every command comes after each.
        for (std::size_t k = 0; k < commands.size(); ++k) {
            Command& c = commands[(k + static_cast<std::size_t>(round)) % commands.size()];
            const double seconds = Time(c.args, c.env);
            if (seconds < 0) {
                if (!c.failed) std::fprintf(stderr, "%s failed\n", c.name.c_str());
                c.failed = true;
            } else if (round > 0) {
                c.times.push_back(seconds);
            }
        }
    }
    std::printf("load at end: %s\n\nmedians:\n", Load().c_str());
    for (const Command& c : commands) {
        if (!c.times.empty()) std::printf("  %-28s %8.2f ms\n", c.name.c_str(), Median(c.times) * 1e3);
    }
    const auto median = [&](const std::string& name) {
        for (const Command& c : commands) {
            if (c.name == name && !c.failed) return Median(c.times);
        }
        return 0.0;
    };
    const auto line = [](const char* what, double a, double b, double target) {
        if (a > 0 && b > 0) {
            std::printf("  %-44s %6.2f   target <= %.2f %s\n", what, a / b, target, a / b <= target ? "met" : "NOT MET");
        } else {
            std::printf("  %-44s %6s   target <= %.2f\n", what, "-", target);
        }
    };
    std::printf("\ngoals (figure, target):\n");
    line("repman index DIR / repman --version", median("repman index DIR"), median("repman --version"), 1.5);
    std::printf("\nother ratios:\n");
    const auto ratio = [](const char* what, double a, double b) {
        if (a > 0 && b > 0) std::printf("  %-44s %6.2f\n", what, a / b);
    };
    ratio("repman index / repman --version", median("repman index"), median("repman --version"));
    if (!baseline.empty()) {
        ratio("baseline repman index DIR / its --version", median("baseline repman index DIR"),
              median("baseline repman --version"));
        ratio("baseline repman index / its --version", median("baseline repman index"),
              median("baseline repman --version"));
        ratio("repman index DIR / baseline", median("repman index DIR"), median("baseline repman index DIR"));
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
