// GenerateIndex over a large storage directory, timed against the programs that list a directory
// too: the floor (bench_floor: getdents64 and one statx per entry, writing nothing), a web
// server's own listing (nginx autoindex, fetched with curl over loopback), and, at the largest
// thread count, find with a formatted line per file and tree's HTML page.
//
//   bench_index [--files N[,N...]] [--million] [--threads T[,T...]] [--rounds R] [--dir PATH]
//               [--baseline DIR]
//
// For each N (default 10000,100000; --million adds 1000000) it builds N files in a fresh directory
// below PATH (default $TMPDIR or /tmp), and links them into two more, so that the index with
// index.json and the one with index.json and SHA-256 checksums each keep their own outputs and
// cache. For each T (default 2,8) it pins every contender and the web server to T of the
// processors this program may use (its affinity, as taskset or a cpuset gave it), runs each once
// to warm the caches (and to fill the checksum cache, so that the timed runs with checksums are
// cache hits: nothing changed), then R rounds (default 5) with the contenders in turn, and prints
// the medians, the ratios, the peak memory and the cost per file. Each contender runs in a
// process of its own, so its peak resident set is its own: for GenerateIndex it is also the
// growth over the call, measured inside that process. At the end every goal is printed with its
// figure beside its target.
//
// --baseline DIR times an earlier build in the same rounds: DIR holds that build's bench_index,
// repman and librepman.so (copied from its build/default). The web server is started here, on
// 127.0.0.1 only, and stopped by its process id; it also stops when this program dies.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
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

#include "bench/bench_figures.h"
#include "bench/index_manager.h"
#include "manager/repman.h"
#include "repman/time.h"
#include "tests/support/local_nginx_posix.h"

namespace {

using repman::bench::AllowedProcessors;
using repman::bench::CpuList;
using repman::bench::Load;
using repman::bench::Median;
using repman::bench::ParseCounts;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long MaxRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Child mode: one GenerateIndex with both index files, on the directory mapped to drive B:, and
// with `outputs` "json" also index.json, "json+sha256" also SHA256SUMS from the checksum cache.
int GenerateOnce(const std::string& directory, const std::string& store, const std::string& outputs) {
    PointAtDirectory(directory, store);
    CRepMan manager;
    SetUpIndex(manager, {outputs != "plain", outputs == "json+sha256" ? "sha256" : "none", false});
    const long before = MaxRssKiB();
    const auto start = Clock::now();
    const int32_t result = manager.GenerateIndex(mTime::FromFields(2025, 1, 1, 0, 0, 0.0), "bench");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = MaxRssKiB();
    std::printf("%d %.6f %ld %ld\n", result, seconds, before, after);
    return result == 0 ? 0 : 1;
}

struct Run {
    double seconds = 0;     // its process's wall time
    double cpuSeconds = 0;  // its processor time, user and system, of all its threads
    long maxRssKiB = 0;     // peak resident set of the process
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
    repman::bench::ChildEnvironment environment(extraEnv);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.Pointers());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    if (captured) {
        std::ifstream in(outputFile);
        std::getline(in, *captured);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

struct Sample {
    std::vector<double> times;
    std::vector<double> cpu;  // processor time of the contender's process
    long peakKiB = 0;
    long growthKiB = 0;
    bool failed = false;
    void Add(double seconds, long peak, long growth = 0, double cpuSeconds = 0) {
        times.push_back(seconds);
        if (cpuSeconds > 0) cpu.push_back(cpuSeconds);
        peakKiB = std::max(peakKiB, peak);
        growthKiB = std::max(growthKiB, growth);
    }
};

// Pins every thread of a running process to the processors of `cpuList`.
void Pin(pid_t pid, const std::string& cpuList) {
    Run ignored;
    Spawn({"taskset", "-a", "-p", "-c", cpuList, std::to_string(pid)}, "/dev/null", "", ignored);
}

struct Contender {
    std::string name;
    std::vector<std::string> args;
    std::string workDir;
    std::vector<std::string> env;
    enum Report { Process, Call, Floor } report = Process;  // Call: "result seconds before after"; Floor: "entries seconds"
    bool everyCount = true;  // run at every thread count, else only at the largest
};

struct CountResult {
    unsigned threads = 0;
    std::map<std::string, Sample> samples;
    double Median(const std::string& name) { return ::Median(samples[name].times); }
};

struct SizeResult {
    int files = 0;
    std::vector<CountResult> counts;
};

void RunCount(CountResult& result, const std::vector<Contender>& contenders, int rounds, const std::string& out,
              bool largest) {
    const std::vector<std::string> pin = {"taskset", "-c", CpuList(result.threads)};
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
        for (const Contender& c : contenders) {
            if (!c.everyCount && !largest) continue;
            std::vector<std::string> args = pin;
            args.insert(args.end(), c.args.begin(), c.args.end());
            Run run;
            std::string line;
            Sample& sample = result.samples[c.name];
            const bool ok = Spawn(args, out, c.workDir, run, c.report != Contender::Process ? &line : nullptr, c.env);
            if (!ok) {
                if (!sample.failed) std::fprintf(stderr, "%s failed: %s\n", c.name.c_str(), line.c_str());
                sample.failed = true;
                continue;
            }
            if (round == 0) continue;
            if (c.report == Contender::Call) {
                int status = -1;
                double seconds = 0;
                long before = 0, after = 0;
                if (std::sscanf(line.c_str(), "%d %lf %ld %ld", &status, &seconds, &before, &after) != 4) {
                    sample.failed = true;
                    continue;
                }
                sample.Add(seconds, run.maxRssKiB, after - before);
                result.samples[c.name + " process"].Add(run.seconds, run.maxRssKiB, 0, run.cpuSeconds);
            } else if (c.report == Contender::Floor) {
                long entries = 0;
                double seconds = 0;
                if (std::sscanf(line.c_str(), "%ld %lf", &entries, &seconds) != 2) {
                    sample.failed = true;
                    continue;
                }
                sample.Add(seconds, run.maxRssKiB);
                result.samples[c.name + " process"].Add(run.seconds, run.maxRssKiB, 0, run.cpuSeconds);
            } else {
                sample.Add(run.seconds, run.maxRssKiB, 0, run.cpuSeconds);
            }
        }
    }
}

void PrintCount(int files, CountResult& r) {
    std::printf("\n  %d files, %u thread%s (taskset -c %s), medians:\n", files, r.threads, r.threads == 1 ? "" : "s",
                CpuList(r.threads).c_str());
    for (auto& [name, sample] : r.samples) {
        if (sample.times.empty()) continue;
        std::printf("    %-32s %9.1f ms   peak %8ld KiB", name.c_str(), ::Median(sample.times) * 1e3, sample.peakKiB);
        if (!sample.cpu.empty()) std::printf("   cpu %8.1f ms", ::Median(sample.cpu) * 1e3);
        if (sample.growthKiB > 0) {
            std::printf("   growth over the call %ld KiB (%.0f bytes per file)", sample.growthKiB,
                        sample.growthKiB * 1024.0 / files);
        }
        std::printf("\n");
    }
    const double call = r.Median("GenerateIndex");
    const double cli = r.Median("repman index");
    const double nginx = r.Median("nginx autoindex");
    const double floor = r.Median("floor");
    if (call > 0 && floor > 0) std::printf("    ratio GenerateIndex / floor            %6.2f\n", call / floor);
    if (cli > 0 && nginx > 0) std::printf("    ratio repman index / nginx autoindex   %6.2f\n", cli / nginx);
    const double json = r.Median("GenerateIndex +json");
    const double hit = r.Median("GenerateIndex +json+sha256 hit");
    if (call > 0 && json > 0) std::printf("    ratio +json / plain                    %6.2f\n", json / call);
    if (call > 0 && hit > 0) std::printf("    ratio +json+sha256 cache hit / plain   %6.2f\n", hit / call);
    const double oldCall = r.Median("baseline GenerateIndex");
    const double oldCli = r.Median("baseline repman index");
    if (call > 0 && oldCall > 0) std::printf("    ratio GenerateIndex / baseline         %6.2f\n", call / oldCall);
    if (cli > 0 && oldCli > 0) std::printf("    ratio repman index / baseline          %6.2f\n", cli / oldCli);
    if (call > 0) std::printf("    GenerateIndex per file                 %6.2f us\n", call * 1e6 / files);
}

SizeResult RunSize(int files, int rounds, const std::vector<unsigned>& threadCounts, const fs::path& base,
                   const std::string& self, const std::string& baseline) {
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
    // The same files under two more names each: the runs with more outputs keep theirs apart, and
    // a plain run never meets (or removes) what they wrote.
    const fs::path withJson = root / "with-json";
    const fs::path withSums = root / "with-json-sha256";
    for (const fs::path& copy : {withJson, withSums}) {
        fs::create_directories(copy);
        for (const auto& entry : fs::directory_iterator(storage)) fs::create_hard_link(entry.path(), copy / entry.path().filename());
    }

    // A file changed within the last two seconds is hashed again at every run, as it may still
    // change within its time stamp's resolution: the warm-up run must find the files older, so
    // that it fills the cache and the timed runs are hits.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    const std::string store = (root / "settings.sqlite").string();
    const std::string jsonStore = (root / "settings-json.sqlite").string();
    const std::string sumsStore = (root / "settings-json-sha256.sqlite").string();
    const std::string out = (root / "out").string();
    ::setenv("REPMAN_DRIVE_B", storage.c_str(), 1);
    ::setenv("REPMAN_SETTINGS", store.c_str(), 1);

    std::vector<Contender> contenders = {
        {"GenerateIndex", {self, "--generate", storage.string(), store, "plain"}, "", {}, Contender::Call},
        {"GenerateIndex +json", {self, "--generate", withJson.string(), jsonStore, "json"}, "", {}, Contender::Call},
        {"GenerateIndex +json+sha256 hit", {self, "--generate", withSums.string(), sumsStore, "json+sha256"}, "", {},
         Contender::Call},
        {"repman index", {REPMAN_BENCH_CLI, "index"}, "", {}, Contender::Process},
        {"floor", {REPMAN_BENCH_FLOOR, storage.string(), "1"}, "", {}, Contender::Floor},
        {"find -printf", {"find", storage.string(), "-maxdepth", "1", "-type", "f", "-printf", "%f %s %T+\n"}, "", {}, Contender::Process, false},
        {"tree -H", {"tree", "-H", ".", "-s", "-D"}, storage.string(), {}, Contender::Process, false},
    };
    repman::test_support::LocalNginx server(root, storage, /*autoindex=*/true);
    pid_t serverPid = -1;
    if (server.running) {
        std::ifstream(root / "nginx" / "nginx.pid") >> serverPid;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
        contenders.push_back({"nginx autoindex", {"curl", "-s", "-f", "-o", "/dev/null", url}, "", {}, Contender::Process});
    } else {
        std::fprintf(stderr, "nginx did not start; its column stays empty\n");
    }
    if (!baseline.empty()) {
        contenders.push_back({"baseline GenerateIndex",
                              {baseline + "/bench_index", "--generate", storage.string(), store, "plain"}, "", {},
                              Contender::Call});
        contenders.push_back({"baseline repman index", {baseline + "/repman", "index"}, "",
                              {"REPMAN_LIBRARY=" + baseline + "/librepman.so"}, Contender::Process});
    }
    // The first index with checksums hashes every file: done once here on every processor, so
    // that the runs pinned to a few only time the cache hits.
    {
        Run first;
        Spawn({self, "--generate", withSums.string(), sumsStore, "json+sha256"}, out, "", first);
    }
    const unsigned largest = *std::max_element(threadCounts.begin(), threadCounts.end());
    for (const unsigned threads : threadCounts) {
        CountResult& count = result.counts.emplace_back();
        count.threads = threads;
        for (Contender& c : contenders) {
            if (c.report == Contender::Floor) c.args.back() = std::to_string(threads);
        }
        if (serverPid > 0) Pin(serverPid, CpuList(threads));
        RunCount(count, contenders, rounds, out, threads == largest);
        std::printf("files listed: %d, rounds: %d, load: %s", files, rounds, Load().c_str());
        PrintCount(files, count);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}

// Each goal's figure beside its target; "-" where this run did not measure it (a size or a
// processor count left out, a contender that failed).
void PrintGoals(std::vector<SizeResult>& results) {
    const auto find = [&](int files, unsigned threads) -> CountResult* {
        for (SizeResult& size : results) {
            if (size.files != files) continue;
            for (CountResult& c : size.counts) {
                if (c.threads == threads) return &c;
            }
        }
        return nullptr;
    };
    const auto line = [](const std::string& what, double figure, double target) {
        if (figure > 0) {
            std::printf("  %-58s %8.2f   target <= %-6.2f %s\n", what.c_str(), figure, target,
                        figure <= target ? "met" : "NOT MET");
        } else {
            std::printf("  %-58s %8s   target <= %-6.2f\n", what.c_str(), "-", target);
        }
    };
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? a / b : 0.0; };
    std::printf("\ngoals (figure, target):\n");
    for (const int files : {100000, 1000000}) {
        for (const unsigned threads : {2u, 8u}) {
            CountResult* c = find(files, threads);
            const std::string at = std::to_string(files) + " files, " + std::to_string(threads) + " processors";
            double time = 0, peak = 0;
            if (c) {
                time = ratio(c->Median("GenerateIndex +json+sha256 hit"), c->Median("GenerateIndex"));
                peak = ratio(static_cast<double>(c->samples["GenerateIndex +json+sha256 hit process"].peakKiB),
                             static_cast<double>(c->samples["GenerateIndex process"].peakKiB));
            }
            line("cache hit +json+sha256 / plain, " + at, time, 1.2);
            line("peak RSS cache hit / plain, " + at, peak, 1.5);
        }
    }
    for (const unsigned threads : {2u, 8u}) {
        CountResult* c100k = find(100000, threads);
        CountResult* c10k = find(10000, threads);
        line("repman index / nginx autoindex, 100000 files, " + std::to_string(threads) + " processors",
             c100k ? ratio(c100k->Median("repman index"), c100k->Median("nginx autoindex")) : 0, threads == 2 ? 0.6 : 0.3);
        line("repman index / nginx autoindex, 10000 files, " + std::to_string(threads) + " processors",
             c10k ? ratio(c10k->Median("repman index"), c10k->Median("nginx autoindex")) : 0, 0.8);
    }
    for (const unsigned threads : {2u, 8u}) {
        CountResult* c = find(1000000, threads);
        line("GenerateIndex / floor, 1000000 files, " + std::to_string(threads) + " processors",
             c ? ratio(c->Median("GenerateIndex"), c->Median("floor")) : 0, threads == 2 ? 1.3 : 1.6);
    }
    CountResult* peak = find(1000000, 8);
    line("plain peak RSS, 1000000 files, 8 processors (MB)",
         peak ? static_cast<double>(peak->samples["GenerateIndex process"].peakKiB) * 1024.0 / 1e6 : 0, 100);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "--generate") == 0) {
        return GenerateOnce(argv[2], argv[3], argc >= 5 ? argv[4] : "plain");
    }

    std::vector<unsigned> sizes;
    std::vector<unsigned> threadCounts = {2, 8};
    bool million = false;
    int rounds = 5;
    std::string baseline;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--million") {
            million = true;
            continue;
        }
        if (i + 1 >= argc) break;
        const char* value = argv[++i];
        if (option == "--files") {
            sizes = ParseCounts(value);
        } else if (option == "--threads") {
            threadCounts = ParseCounts(value);
        } else if (option == "--rounds") {
            rounds = std::max(1, std::atoi(value));
        } else if (option == "--dir") {
            base = value;
        } else if (option == "--baseline") {
            baseline = fs::absolute(value).string();
        }
    }
    if (sizes.empty()) sizes = {10000, 100000};
    if (million && std::find(sizes.begin(), sizes.end(), 1000000u) == sizes.end()) sizes.push_back(1000000);
    std::printf("machine: %u processors, this program may use %zu (%s), load at start: %s\n",
                std::thread::hardware_concurrency(), AllowedProcessors().size(),
                CpuList(static_cast<unsigned>(AllowedProcessors().size())).c_str(), Load().c_str());
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<SizeResult> results;
    for (const unsigned files : sizes) {
        results.push_back(RunSize(static_cast<int>(files), rounds, threadCounts, base, self, baseline));
    }

    std::printf("\nsummary (medians, ms; peak resident sets in KiB):\n");
    std::printf("  %8s %3s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "files", "T", "plain", "+json", "+sums hit",
                "floor", "index", "nginx", "peak", "peak+json", "peak+sums");
    for (SizeResult& size : results) {
        for (CountResult& c : size.counts) {
            std::printf("  %8d %3u %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9ld %9ld %9ld\n", size.files, c.threads,
                        c.Median("GenerateIndex") * 1e3, c.Median("GenerateIndex +json") * 1e3,
                        c.Median("GenerateIndex +json+sha256 hit") * 1e3, c.Median("floor") * 1e3,
                        c.Median("repman index") * 1e3, c.Median("nginx autoindex") * 1e3,
                        c.samples["GenerateIndex process"].peakKiB, c.samples["GenerateIndex +json process"].peakKiB,
                        c.samples["GenerateIndex +json+sha256 hit process"].peakKiB);
        }
    }
    PrintGoals(results);
    return 0;
}
