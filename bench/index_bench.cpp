// GenerateIndex over a large storage directory, timed against the programs that list a directory
// too: a web server's own listing (nginx autoindex, fetched with curl over loopback), find with a
// formatted line per file, find reading only each file's size, and tree's HTML page.
//
//   bench_index [--files N[,N...]] [--rounds R] [--dir PATH] [--baseline DIR]
//
// For each N (default 100000) it builds N files in a fresh directory below PATH (default $TMPDIR
// or /tmp), runs every contender once to warm the caches, then R rounds (default 5) with the
// contenders in turn, and prints the medians, the ratios, the peak memory and, for two or more
// N, how the time grows with the files. Each contender runs in a process of its own, so its peak
// resident set is its own: for GenerateIndex it is also the growth over the call, measured inside
// that process. The command `repman index` runs as a process too, so its peak can be held against
// the call's own.
//
// --baseline DIR times an earlier build in the same rounds: DIR holds that build's bench_index,
// repman and librepman.so (copied from its build/default). The web server is started here, on
// 127.0.0.1 only, and stopped by its process id; it also stops when this program dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manager/repman.h"
#include "platform/platform.h"
#include "repman/time.h"
#include "tests/support/local_nginx_posix.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long MaxRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child mode: one GenerateIndex with both index files, on the directory mapped to drive B:.
int GenerateOnce(const std::string& directory, const std::string& store) {
    ::setenv("REPMAN_DRIVE_B", directory.c_str(), 1);
    ::setenv("REPMAN_SETTINGS", store.c_str(), 1);
    CRepMan manager;
    manager.SetIndexPath("B:\\");
    manager.SetIndexExtensions({"*.*"});
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    const long before = MaxRssKiB();
    const auto start = Clock::now();
    const int32_t result = manager.GenerateIndex(mTime::FromFields(2025, 1, 1, 0, 0, 0.0), "bench");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = MaxRssKiB();
    std::printf("%d %.6f %ld %ld\n", result, seconds, before, after);
    return result == 0 ? 0 : 1;
}

struct Run {
    double seconds = 0;  // its process's wall time
    long maxRssKiB = 0;  // peak resident set of the process
};

// Runs a program with its standard output sent to `outputFile`, optionally in `workDir` and with
// extra environment entries.
bool Spawn(const std::vector<std::string>& args, const std::string& outputFile, const std::string& workDir,
           Run& run, std::string* captured = nullptr, const std::vector<std::string>& extraEnv = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    if (captured) {
        std::ifstream in(outputFile);
        std::getline(in, *captured);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void MakeStorage(const fs::path& dir, int files) {
    // Names and sizes like a station network's daily files; sizes up to 2 MiB, sparse.
    static const char* kinds[] = {"o", "d", "n", "g", "m"};
    char name[64];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "ST%04d%c%c.%02d%s", i / 130, 'A' + (i % 26), 'a' + (i / 26) % 5, i % 100,
                      kinds[i % 5]);
        const std::string path = (dir / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
        if (::ftruncate(fd, static_cast<off_t>((static_cast<uint64_t>(i) * 7919u) % (2u << 20))) != 0) {
            std::perror("ftruncate");
        }
        ::close(fd);
    }
}


std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Sample {
    std::vector<double> times;
    long peakKiB = 0;
    long growthKiB = 0;
    bool failed = false;
    void Add(double seconds, long peak, long growth = 0) {
        times.push_back(seconds);
        peakKiB = std::max(peakKiB, peak);
        growthKiB = std::max(growthKiB, growth);
    }
};

struct SizeResult {
    int files = 0;
    std::map<std::string, Sample> samples;
};

SizeResult RunSize(int files, int rounds, const fs::path& base, const std::string& self, const std::string& baseline) {
    SizeResult result;
    result.files = files;
    std::string work = (base / "repman-bench-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    const fs::path root = work;
    const fs::path storage = root / "storage";
    fs::create_directories(storage);
    std::printf("\nbuilding %d files in %s\n", files, storage.c_str());
    std::fflush(stdout);
    MakeStorage(storage, files);

    const std::string store = (root / "settings.sqlite").string();
    const std::string out = (root / "out").string();
    ::setenv("REPMAN_DRIVE_B", storage.c_str(), 1);
    ::setenv("REPMAN_SETTINGS", store.c_str(), 1);

    repman::test_support::LocalNginx server(root, storage, /*autoindex=*/true);
    if (!server.running) std::fprintf(stderr, "nginx did not start; its column stays empty\n");
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";

    struct Contender {
        std::string name;
        std::vector<std::string> args;
        std::string workDir;
        std::vector<std::string> env;
        bool reportsCall = false;  // prints "result seconds before after"
    };
    std::vector<Contender> contenders = {
        {"GenerateIndex", {self, "--generate", storage.string(), store}, "", {}, true},
        {"repman index", {REPMAN_BENCH_CLI, "index"}, "", {}, false},
        {"nginx autoindex", {"curl", "-s", "-f", "-o", "/dev/null", url}, "", {}, false},
        {"find -printf", {"find", storage.string(), "-maxdepth", "1", "-type", "f", "-printf", "%f %s %T+\n"}, "", {}, false},
        {"stat-only find", {"find", storage.string(), "-maxdepth", "1", "-type", "f", "-printf", "%s\n"}, "", {}, false},
        {"tree -H", {"tree", "-H", ".", "-s", "-D"}, storage.string(), {}, false},
    };
    if (!baseline.empty()) {
        contenders.push_back({"baseline GenerateIndex", {baseline + "/bench_index", "--generate", storage.string(), store},
                              "", {}, true});
        contenders.push_back({"baseline repman index", {baseline + "/repman", "index"}, "",
                              {"REPMAN_LIBRARY=" + baseline + "/librepman.so"}, false});
    }
    if (!server.running) contenders.erase(contenders.begin() + 2);

    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
        for (const Contender& c : contenders) {
            Run run;
            std::string line;
            Sample& sample = result.samples[c.name];
            const bool ok = Spawn(c.args, out, c.workDir, run, c.reportsCall ? &line : nullptr, c.env);
            if (!ok) {
                if (!sample.failed) std::fprintf(stderr, "%s failed: %s\n", c.name.c_str(), line.c_str());
                sample.failed = true;
                continue;
            }
            if (round == 0) continue;
            if (c.reportsCall) {
                int status = -1;
                double seconds = 0;
                long before = 0, after = 0;
                if (std::sscanf(line.c_str(), "%d %lf %ld %ld", &status, &seconds, &before, &after) != 4) {
                    sample.failed = true;
                    continue;
                }
                sample.Add(seconds, run.maxRssKiB, after - before);
                result.samples[c.name + " process"].Add(run.seconds, run.maxRssKiB);
            } else {
                sample.Add(run.seconds, run.maxRssKiB);
            }
        }
    }

    const auto median = [&](const std::string& name) { return Median(result.samples[name].times); };
    const double g = median("GenerateIndex");
    std::printf("files listed: %d, rounds: %d (medians, ms), load before the rounds ended: %s\n", files, rounds,
                Load().c_str());
    for (const auto& [name, sample] : result.samples) {
        if (sample.times.empty()) continue;
        std::printf("  %-32s %9.1f ms   peak %8ld KiB", name.c_str(), Median(sample.times) * 1e3, sample.peakKiB);
        if (sample.growthKiB > 0) {
            std::printf("   growth over the call %ld KiB (%.0f bytes per listed file)", sample.growthKiB,
                        sample.growthKiB * 1024.0 / files);
        }
        std::printf("\n");
    }
    for (const char* peer : {"nginx autoindex", "find -printf", "stat-only find", "tree -H", "baseline GenerateIndex"}) {
        const double p = median(peer);
        if (p > 0) std::printf("  ratio GenerateIndex / %-22s %6.2f\n", peer, g / p);
    }
    const Sample& cli = result.samples["repman index"];
    const Sample& call = result.samples["GenerateIndex process"];
    if (cli.peakKiB > 0 && call.peakKiB > 0) {
        std::printf("  peak memory repman index / GenerateIndex's process: %.2f (%ld KiB / %ld KiB)\n",
                    static_cast<double>(cli.peakKiB) / call.peakKiB, cli.peakKiB, call.peakKiB);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) return GenerateOnce(argv[2], argv[3]);

    std::vector<int> sizes;
    int rounds = 5;
    std::string baseline;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) {
            for (const char* p = argv[i + 1]; *p;) {
                sizes.push_back(std::atoi(p));
                const char* comma = std::strchr(p, ',');
                if (!comma) break;
                p = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            base = argv[i + 1];
        } else if (std::strcmp(argv[i], "--baseline") == 0) {
            baseline = fs::absolute(argv[i + 1]).string();
        }
    }
    if (sizes.empty()) sizes.push_back(100000);
    std::printf("status threads of one writer: %u (machine: %u processors), load at start: %s\n",
                repman::platform::BlockPipeline::DefaultThreads(), std::thread::hardware_concurrency(), Load().c_str());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<SizeResult> results;
    for (int files : sizes) results.push_back(RunSize(files, rounds, base, self, baseline));

    if (results.size() >= 2) {
        std::printf("\ngrowth with the files (time ratio against file ratio):\n");
        for (std::size_t i = 1; i < results.size(); ++i) {
            const double fileRatio = static_cast<double>(results[i].files) / results[i - 1].files;
            for (const char* name : {"GenerateIndex", "baseline GenerateIndex", "nginx autoindex"}) {
                const double before = Median(results[i - 1].samples[name].times);
                const double after = Median(results[i].samples[name].times);
                if (before > 0 && after > 0) {
                    std::printf("  %-24s %d -> %d files: %.2fx the time for %.1fx the files\n", name,
                                results[i - 1].files, results[i].files, after / before, fileRatio);
                }
            }
        }
    }
    return 0;
}
