// The checksum files over a directory of large data files: the first index with SHA-512, against
// coreutils' sha512sum over the same files, and a re-index with nothing changed, against an index
// without checksums. Plain timing, warm page cache, medians of interleaved rounds.
//
//   bench_checksums [--files N] [--megabytes M] [--rounds R] [--dir PATH]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "storage_index/listing.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Bytes that no compressor or deduplicating store makes cheap, made fast.
void FillFile(const fs::path& path, std::size_t bytes, uint64_t seed) {
    std::vector<uint64_t> block(1 << 17);
    std::ofstream out(path, std::ios::binary);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t written = 0; written < bytes;) {
        for (uint64_t& word : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            word = x;
        }
        const std::size_t n = std::min(bytes - written, block.size() * sizeof(uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
}

double TimeShell(const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = Seconds(Clock::now() - start);
    if (status != 0) std::fprintf(stderr, "failed (%d): %s\n", status, command.c_str());
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 400;
    int megabytes = 1000;
    int rounds = 5;
    fs::path base = fs::temp_directory_path() / ("repman-checksums-bench-" + std::to_string(::getpid()));
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files") files = std::atoi(argv[i + 1]);
        if (option == "--megabytes") megabytes = std::atoi(argv[i + 1]);
        if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        // A directory of its own below the one given: only that is removed at the end.
        if (option == "--dir") base = fs::path(argv[i + 1]) / ("repman-checksums-bench-" + std::to_string(::getpid()));
    }
    const fs::path data = base / "data";
    fs::create_directories(data);
    const std::size_t each = static_cast<std::size_t>(megabytes) * 1000 * 1000 / static_cast<std::size_t>(files);
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "STAT%04d.05o", i);
        FillFile(data / name, each, static_cast<uint64_t>(i) + 1);
    }
    ::setenv("REPMAN_DRIVE_B", data.c_str(), 1);
    ::setenv("REPMAN_SETTINGS", (base / "settings.sqlite").c_str(), 1);
    // Older than the window in which a change could leave the same stamp, so the cache keeps them.
    std::this_thread::sleep_for(std::chrono::nanoseconds(repman::storage_index::kRacyWindowNs) +
                                std::chrono::milliseconds(300));

    CRepMan manager;
    manager.SetIndexPath("B:\\");
    manager.SetIndexExtensions({"*.*"});
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    const double time = mTime::FromFields(2025, 1, 1, 0, 0, 0.0);
    const auto index = [&](const char* kinds) {
        manager.SetIndexChecksums(kinds);
        const auto start = Clock::now();
        const int32_t result = manager.GenerateIndex(time, "bench");
        const double seconds = Seconds(Clock::now() - start);
        if (result != 0) std::fprintf(stderr, "GenerateIndex failed\n");
        return seconds;
    };
    const std::string quoted = "'" + data.string() + "'";
    // As a user types it: nproc counts the processors this process may use.
    const std::string xargs = "find " + quoted + " -name '*.05o' -print0 | xargs -0 -P $(nproc) sha512sum >/dev/null";
    const std::string xargsSplit =
        "find " + quoted + " -name '*.05o' -print0 | xargs -0 -n 8 -P $(nproc) sha512sum >/dev/null";

    // Warm the page cache once, so every contender reads from memory.
    TimeShell("cat " + quoted + "/*.05o >/dev/null");
    std::map<std::string, std::vector<double>> t;
    for (int round = 0; round < rounds; ++round) {
        fs::remove(data / repman::storage_index::kChecksumCacheName);
        t["first index, sha512"].push_back(index("sha512"));
        t["re-index, nothing changed, sha512"].push_back(index("sha512"));
        t["index without checksums"].push_back(index("none"));
        t["xargs -P sha512sum (as given)"].push_back(TimeShell(xargs));
        t["xargs -n 8 -P sha512sum"].push_back(TimeShell(xargsSplit));
    }
    std::printf("%d files, %.1f MB each, %d rounds, %u hash threads, %u usable processors\n", files,
                static_cast<double>(each) / 1e6, rounds, repman::platform::BlockPipeline::ProcessorThreads(),
                repman::platform::UsableProcessors());
    for (const auto& [name, samples] : t) std::printf("  %-36s %8.3f s\n", name.c_str(), Median(samples));
    const double first = Median(t["first index, sha512"]);
    std::printf("  ratio first index / xargs (as given)     %6.2f\n", first / Median(t["xargs -P sha512sum (as given)"]));
    std::printf("  ratio first index / xargs -n 8           %6.2f (goal 0.8)\n", first / Median(t["xargs -n 8 -P sha512sum"]));
    std::printf("  ratio re-index / index without checksums %6.2f\n",
                Median(t["re-index, nothing changed, sha512"]) / Median(t["index without checksums"]));
    fs::remove_all(base);
    return 0;
}
