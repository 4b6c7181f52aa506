// What the gzip copies of the index files cost: GenerateIndex with "Index Compressed" on against
// the same index without, at each thread count, and the bytes a client fetches for the page, plain
// and compressed, against nginx's own listing of the same directory with gzip on.
//
//   bench_compressed [--files N] [--threads T[,T...]] [--rounds R] [--json 0|1] [--dir PATH]
//
// It builds N files (default 100000) below PATH (default $TMPDIR or /tmp), pins each run to T
// processors (default 2,8) with taskset, runs each kind once to warm the caches and then R rounds
// (default 7) in turn, and prints the medians and their ratio. --json 1 writes index.json (and its
// copy) in both kinds. The web servers are nginx on 127.0.0.1 only, stopped by their process id.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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
#include <thread>
#include <vector>

#include "bench/bench_figures.h"
#include "bench/index_manager.h"
#include "manager/repman.h"
#include "repman/time.h"
#include "tests/support/local_nginx_posix.h"

extern char** environ;

namespace {

using repman::bench::CpuList;
using repman::bench::Median;
using repman::bench::ParseCounts;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Child mode: one GenerateIndex with both index files, the copies on or off.
int GenerateOnce(const std::string& directory, const std::string& store, bool compressed, bool json) {
    PointAtDirectory(directory, store);
    CRepMan manager;
    SetUpIndex(manager, {json, "none", compressed});
    const auto start = Clock::now();
    const int32_t result = manager.GenerateIndex(mTime::FromFields(2025, 1, 1, 0, 0, 0.0), "bench");
    std::printf("%d %.6f\n", result, std::chrono::duration<double>(Clock::now() - start).count());
    return result == 0 ? 0 : 1;
}

// Runs `args`, its standard output into `captured`; false when it failed. `cpuSeconds`: the
// processor time of all its threads.
bool Run(const std::vector<std::string>& args, std::string& captured, double* cpuSeconds = nullptr) {
    const std::string out = (fs::temp_directory_path() / ("bench-compressed-" + std::to_string(::getpid()))).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (rc != 0 || ::wait4(pid, &status, 0, &usage) != pid) return false;
    if (cpuSeconds) {
        *cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
    std::ifstream in(out);
    std::getline(in, captured);
    fs::remove(out);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void MakeStorage(const fs::path& dir, int files) {
    // Names and sizes like a station network's daily files, as the index bench makes them.
    static const char* kinds[] = {"o", "d", "n", "g", "m"};
    char name[64];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "ST%04d%c%c.%02d%s", i / 130, 'A' + (i % 26), 'a' + (i / 26) % 5, i % 100,
                      kinds[i % 5]);
        const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, static_cast<off_t>((static_cast<uint64_t>(i) * 7919u) % (2u << 20))) != 0) {
            std::perror(name);
            std::exit(2);
        }
        ::close(fd);
    }
}

// The bytes curl receives for `url`, with or without asking for gzip; -1 when it failed.
long WireBytes(const std::string& url, bool compressed) {
    std::vector<std::string> args = {"curl", "-s", "-f", "-o", "/dev/null", "-w", "%{size_download}"};
    if (compressed) args.insert(args.begin() + 1, "--compressed");
    args.push_back(url);
    std::string line;
    return Run(args, line) ? std::atol(line.c_str()) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--generate") == 0) {
        return GenerateOnce(argv[2], argv[3], std::strcmp(argv[4], "1") == 0, std::strcmp(argv[5], "1") == 0);
    }
    int files = 100000;
    std::vector<unsigned> threadCounts = {2, 8};
    int rounds = 7;
    bool json = false;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--threads") == 0) threadCounts = ParseCounts(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--json") == 0) json = std::strcmp(argv[i + 1], "1") == 0;
        if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    }
    std::string work = (base / "repman-bench-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) return std::perror("mkdtemp"), 2;
    const fs::path root = work, storage = root / "storage";
    fs::create_directories(storage);
    std::printf("machine: %u processors; %d files in %s%s\n", std::thread::hardware_concurrency(), files,
                storage.c_str(), json ? ", with index.json" : "");
    std::fflush(stdout);
    MakeStorage(storage, files);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string store = (root / "settings.sqlite").string();

    for (const unsigned threads : threadCounts) {
        std::vector<double> seconds[2], cpu[2];
        bool failed = false;
        for (int round = 0; round <= rounds && !failed; ++round) {
            for (int compressed = 0; compressed < 2; ++compressed) {
                // An index with the copies off once they are gone: the run that turns them off
                // reads each copy once more to know it for its own, which no later run does.
                if (!compressed) {
                    for (const char* name : {"index.htm.gz", "00Index.gz", "index.json.gz"}) fs::remove(storage / name);
                }
                std::string line;
                double cpuSeconds = 0;
                if (!Run({"taskset", "-c", CpuList(threads), self, "--generate", storage.string(), store,
                          compressed ? "1" : "0", json ? "1" : "0"},
                         line, &cpuSeconds)) {
                    std::fprintf(stderr, "GenerateIndex failed: %s\n", line.c_str());
                    failed = true;
                    break;
                }
                int status = -1;
                double s = 0;
                if (std::sscanf(line.c_str(), "%d %lf", &status, &s) == 2 && round > 0) {
                    seconds[compressed].push_back(s);
                    cpu[compressed].push_back(cpuSeconds);
                }
            }
        }
        const double plain = Median(seconds[0]), gz = Median(seconds[1]);
        const double plainCpu = Median(cpu[0]), gzCpu = Median(cpu[1]);
        std::printf("  %u thread%s (taskset -c %s), median of %d: without copies %8.1f ms, with copies %8.1f ms, "
                    "ratio %.2f; processor time of the process %8.1f ms and %8.1f ms\n",
                    threads, threads == 1 ? "" : "s", CpuList(threads).c_str(), rounds, plain * 1e3, gz * 1e3,
                    plain > 0 ? gz / plain : 0.0, plainCpu * 1e3, gzCpu * 1e3);
        std::fflush(stdout);
    }

    // The last run left the copies in place. The page as served with gzip_static, and nginx's own
    // listing of the same directory with gzip on at its default level.
    const int pagePort = repman::test_support::FreeLoopbackPort();
    repman::test_support::LocalNginx page(root / "page", "  server {\n    listen 127.0.0.1:" + std::to_string(pagePort) +
                                                             ";\n    root " + storage.string() +
                                                             ";\n    index index.htm;\n    gzip_static on;\n  }\n",
                                          pagePort);
    const int listingPort = repman::test_support::FreeLoopbackPort();
    repman::test_support::LocalNginx listing(root / "listing", "  server {\n    listen 127.0.0.1:" +
                                                                   std::to_string(listingPort) + ";\n    root " +
                                                                   storage.string() +
                                                                   ";\n    location / { index no-index-page; autoindex on; "
                                                                   "gzip on; }\n  }\n",
                                             listingPort);
    if (page.running && listing.running) {
        const std::string pageUrl = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
        const std::string listingUrl = "http://127.0.0.1:" + std::to_string(listingPort) + "/";
        std::printf("  bytes on the wire for the page of %d files:\n", files);
        std::printf("    index.htm plain                     %10ld\n", WireBytes(pageUrl, false));
        std::printf("    index.htm compressed (gzip_static)  %10ld\n", WireBytes(pageUrl, true));
        std::printf("    nginx autoindex plain               %10ld\n", WireBytes(listingUrl, false));
        std::printf("    nginx autoindex with gzip on        %10ld\n", WireBytes(listingUrl, true));
    } else {
        std::fprintf(stderr, "nginx did not start; no bytes on the wire\n");
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
