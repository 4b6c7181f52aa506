// GenerateIndex over a large storage directory, timed against `find` and `tree` listing the same
// directory, with the peak memory of each.
//
//   bench_index [--files N] [--rounds R] [--dir PATH]
//
// Builds N files (default 100000) in a fresh directory below PATH (default $TMPDIR or /tmp),
// runs each contender once to warm the caches, then R rounds (default 5) in turn, and prints the
// median times, the ratios and the peak memory. Each contender runs in a process of its own, so
// its peak resident set is its own: for GenerateIndex it is the growth of the resident set over
// the call, measured inside that process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"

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
    double seconds = 0;  // as the contender measured it, or its process's wall time
    long maxRssKiB = 0;  // peak resident set of the process
    long growthKiB = -1; // growth over the measured call, where known
};

// Runs a program with its standard output sent to `outputFile`, optionally in `workDir`.
bool Spawn(const std::vector<std::string>& args, const std::string& outputFile, const std::string& workDir,
           Run& run, std::string* captured = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.maxRssKiB = usage.ru_maxrss;
    if (captured) {
        FILE* f = std::fopen(outputFile.c_str(), "r");
        char line[256] = {};
        if (f && std::fgets(line, sizeof line, f)) *captured = line;
        if (f) std::fclose(f);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> v) {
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) return GenerateOnce(argv[2], argv[3]);

    int files = 100000;
    int rounds = 5;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--files") == 0) files = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--dir") == 0) base = argv[i + 1];
    }
    std::string work = (base / "repman-bench-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path root = work;
    const fs::path storage = root / "storage";
    fs::create_directories(storage);
    std::printf("building %d files in %s\n", files, storage.c_str());
    MakeStorage(storage, files);

    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string store = (root / "settings.sqlite").string();
    const std::string out = (root / "out").string();
    const std::vector<std::string> findArgs = {"find", storage.string(), "-maxdepth", "1", "-type", "f",
                                               "-printf", "%f %s %T+\n"};
    const std::vector<std::string> treeArgs = {"tree", "-H", ".", "-s", "-D"};
    const std::vector<std::string> generateArgs = {self, "--generate", storage.string(), store};

    std::vector<double> findTimes, treeTimes, generateTimes, generateWall;
    long findRss = 0, treeRss = 0, generateRss = 0, generateGrowth = 0;
    bool ok = true;
    for (int round = 0; round <= rounds && ok; ++round) {  // round 0 warms the caches
        Run run;
        std::string line;
        ok = ok && Spawn(generateArgs, out, "", run, &line);
        int result = -1;
        double seconds = 0;
        long before = 0, after = 0;
        if (ok && std::sscanf(line.c_str(), "%d %lf %ld %ld", &result, &seconds, &before, &after) != 4) ok = false;
        if (!ok) std::fprintf(stderr, "GenerateIndex failed: %s\n", line.c_str());
        if (round > 0) {
            generateTimes.push_back(seconds);
            generateWall.push_back(run.seconds);
            generateRss = std::max(generateRss, run.maxRssKiB);
            generateGrowth = std::max(generateGrowth, after - before);
        }
        Run findRun;
        if (!Spawn(findArgs, out, "", findRun)) std::fprintf(stderr, "find failed\n");
        Run treeRun;
        if (!Spawn(treeArgs, out, storage.string(), treeRun)) std::fprintf(stderr, "tree failed\n");
        if (round > 0) {
            findTimes.push_back(findRun.seconds);
            treeTimes.push_back(treeRun.seconds);
            findRss = std::max(findRss, findRun.maxRssKiB);
            treeRss = std::max(treeRss, treeRun.maxRssKiB);
        }
    }
    if (!ok) return 1;

    const double g = Median(generateTimes), f = Median(findTimes), t = Median(treeTimes);
    std::printf("files listed: %d, rounds: %d (medians)\n", files, rounds);
    std::printf("GenerateIndex (index.htm + 00Index): %8.1f ms  (its process: %.1f ms)\n", g * 1e3,
                Median(generateWall) * 1e3);
    std::printf("find -printf:                        %8.1f ms\n", f * 1e3);
    std::printf("tree -H . -s -D:                     %8.1f ms\n", t * 1e3);
    std::printf("ratio GenerateIndex / find:          %8.2f\n", g / f);
    std::printf("ratio GenerateIndex / tree:          %8.2f\n", g / t);
    std::printf("peak memory GenerateIndex:           %8ld KiB growth over the call (%.0f bytes per file), "
                "%ld KiB whole process\n",
                generateGrowth, generateGrowth * 1024.0 / files, generateRss);
    std::printf("peak memory find / tree:             %8ld KiB / %ld KiB\n", findRss, treeRss);
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return 0;
}
