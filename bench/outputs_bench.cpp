// The outputs beside the two index files over a large storage directory: GenerateIndex with only
// index.htm and 00Index (plain), with index.json too (+json), and with index.json and SHA256SUMS
// once the cache holds every file (+sha256, cache hit), each in a process of its own so that its
// peak resident set is its own. It runs on the processors it is started with (taskset), in
// interleaved rounds, and prints the medians of the in-call times, each against plain, and the
// peaks.
//
//   bench_outputs [--files N[,N...]] [--rounds R] [--dir PATH]
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/index_manager.h"
#include "manager/repman.h"
#include "repman/time.h"
#include "storage_index/listing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

enum class Mode { Plain, Json, Sha256 };
const char* Name(Mode mode) {
    switch (mode) {
        case Mode::Plain: return "plain";
        case Mode::Json: return "+json";
        case Mode::Sha256: return "+json +sha256, cache hit";
    }
    return "";
}

void MakeStorage(const fs::path& dir, int files) {
    // Names like a station network's daily files: five kinds of one station and day side by side.
    static const char* kinds[] = {"o", "d", "n", "g", "m"};
    char name[64];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "%c%c%c%c%03d0.24%s", 'a' + (i / 5 / 366 / 26 / 26) % 26,
                      'a' + (i / 5 / 366 / 26) % 26, 'a' + (i / 5 / 366) % 26, 'a' + (i / 5 / 366 / 26 / 26 / 26) % 26,
                      (i / 5) % 366 + 1, kinds[i % 5]);
        const std::string path = (dir / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) {
            std::perror(path.c_str());
            std::exit(2);
        }
        // Small and sparse: the first index that fills the cache reads little.
        if (::ftruncate(fd, static_cast<off_t>((static_cast<uint64_t>(i) * 7919u) % 4096u)) != 0) std::perror("ftruncate");
        ::close(fd);
    }
}

// One GenerateIndex in a child process: its in-call seconds and its peak resident set.
bool RunOnce(const fs::path& data, const fs::path& store, Mode mode, bool warming, double& seconds, long& peakKiB) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // Named after its mode, so that a profile of the bench tells the modes apart
        // (`perf report --comm sha256`).
        ::prctl(PR_SET_NAME, mode == Mode::Plain ? "plain" : mode == Mode::Json ? "json" : "sha256");
        PointAtDirectory(data, store);
        CRepMan manager;
        SetUpIndex(manager, {mode != Mode::Plain, mode == Mode::Sha256 ? "sha256" : "none", false});
        const auto start = Clock::now();
        const int32_t result = manager.GenerateIndex(mTime::FromFields(2025, 1, 1, 0, 0, 0.0), "bench");
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        int64_t hashedFiles = 0, hashedBytes = 0;
        manager.GetLastIndexHashed(hashedFiles, hashedBytes);
        const std::string line =
            std::to_string(result) + " " + std::to_string(took) + " " + std::to_string(hashedFiles) + "\n";
        if (::write(fds[1], line.data(), line.size()) < 0) std::_Exit(3);
        std::_Exit(result == 0 ? 0 : 1);
    }
    ::close(fds[1]);
    char buffer[128] = {};
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    peakKiB = usage.ru_maxrss;
    int result = -1;
    long hashed = -1;
    std::istringstream in(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0));
    in >> result >> seconds >> hashed;
    if (mode == Mode::Sha256 && !warming && hashed != 0) std::fprintf(stderr, "cache missed: %ld files hashed\n", hashed);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && result == 0;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes = {100000};
    int rounds = 5;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") {
            sizes.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
        }
        if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        if (option == "--dir") base = argv[i + 1];
    }
    std::printf("%u usable processors, %d rounds\n", repman::platform::UsableProcessors(), rounds);
    for (const int files : sizes) {
        const fs::path root = base / ("repman-outputs-bench-" + std::to_string(::getpid()));
        // The cache-hit runs have a copy of their own: an index without checksums removes the cache.
        const fs::path data = root / "data", cached = root / "cached";
        fs::create_directories(data);
        fs::create_directories(cached);
        MakeStorage(data, files);
        MakeStorage(cached, files);
        // Older than the window in which a change could leave the same stamp, so the cache keeps them.
        std::this_thread::sleep_for(std::chrono::nanoseconds(repman::storage_index::kRacyWindowNs) +
                                    std::chrono::milliseconds(300));
        const Mode modes[] = {Mode::Plain, Mode::Json, Mode::Sha256};
        std::map<Mode, std::vector<double>> times;
        std::map<Mode, long> peaks;
        bool failed = false;
        // The first +sha256 run fills the cache; every mode once more warms the page cache.
        for (int round = -1; round < rounds && !failed; ++round) {
            for (const Mode mode : modes) {
                double seconds = 0;
                long peak = 0;
                if (!RunOnce(mode == Mode::Sha256 ? cached : data, root / "settings.sqlite", mode, round < 0, seconds, peak)) {
                    std::fprintf(stderr, "%s failed\n", Name(mode));
                    failed = true;
                    break;
                }
                if (round < 0) continue;
                times[mode].push_back(seconds);
                peaks[mode] = std::max(peaks[mode], peak);
            }
        }
        std::printf("%d files\n", files);
        const double plain = Median(times[Mode::Plain]);
        for (const Mode mode : modes) {
            std::printf("  %-26s %9.1f ms  %5.2fx plain   peak %7.1f MB  %5.2fx plain%s\n", Name(mode),
                        Median(times[mode]) * 1e3, Median(times[mode]) / plain, static_cast<double>(peaks[mode]) / 1024,
                        static_cast<double>(peaks[mode]) / static_cast<double>(peaks[Mode::Plain]),
                        mode == Mode::Sha256 ? "   (goal <= 1.20x time, <= 1.50x peak)" : "");
        }
        std::fflush(stdout);
        fs::remove_all(root);
    }
    return 0;
}
