// Report file names and accounting records, timed the way a host uses them.
//
//   bench_names [--names N[,N...]] [--records R] [--dir PATH]
//
// Names: for each N (default 1000,5000) a fresh root below PATH (default $TMPDIR or /tmp); the
// manager hands out N names of one object for one day, and each name is made as a file before
// the next call, as a host making its reports would. It prints the mean time of one
// MakeReportFileName call over the first 100 and the last 100 calls. At those calls the probe of
// the day directory alone is also timed both ways, from one pass over the directory and by
// opening each name in turn as earlier builds did, and the two answers are compared.
//
// Accounting: R records (default 500) through WriteAccountingRecord, against a C loop that opens
// a file for appending, writes a line of the same length, syncs it to the disk and closes it;
// in batches of 50 taken in turn, medians of the batches. Then 8 processes write 100 records
// each into one day file at the same moment, and the records refused and the lines in the file
// are counted (goal: none refused, 800 lines).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_figures.h"
#include "host/host_objects.h"
#include "manager/repman.h"
#include "reports/report_file_name.h"
#include "repman/time.h"

namespace {

using repman::bench::Load;
using repman::bench::Median;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A path text on drive Z:, which maps to "/".
std::string ZText(const fs::path& host) {
    std::string text = "Z:" + host.string();
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    if (text.back() != '\\') text += '\\';
    return text;
}

fs::path FreshRoot(const fs::path& base) {
    std::string work = (base / "repman-names-XXXXXX").string();
    if (::mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    return work;
}

const double kDay = mTime::FromFields(2025, 3, 7, 9, 30, 0.0);

bool BenchNames(int names, const fs::path& base) {
    const fs::path root = FreshRoot(base);
    ::setenv("REPMAN_SETTINGS", (root / "settings.sqlite").c_str(), 1);
    std::optional<CRepMan> held(std::in_place);  // gone before its root is removed: it saves on its way out
    CRepMan& manager = *held;
    manager.SetRootPath(ZText(root / "reports").c_str());
    repman::host::HostNode network("Network");
    repman::host::Instrument station("Station", "North", &network);
    repman::host::HostNode status("Status", &station);
    CString day;
    if (manager.GetReportDirectory(kDay, day) != 0) {
        std::fprintf(stderr, "no day directory below %s\n", root.c_str());
        return false;
    }
    const std::string stem = "Status [North] $";
    std::vector<double> first, last, listingFirst, listingLast, oneByOneFirst, oneByOneLast;
    bool same = true;
    const auto start = Clock::now();
    for (int k = 0; k < names; ++k) {
        const bool timedProbe = k < 100 || k >= names - 100;
        if (timedProbe) {
            CString freeA, lastA, freeB, lastB;
            auto t = Clock::now();
            repman::reports::ProbeSequenceFromListing(day, stem, ".xml", freeA, lastA);
            (k < 100 ? listingFirst : listingLast).push_back(Since(t));
            t = Clock::now();
            repman::reports::ProbeSequenceOneByOne(day, stem, ".xml", freeB, lastB);
            (k < 100 ? oneByOneFirst : oneByOneLast).push_back(Since(t));
            same = same && freeA == freeB && lastA == lastB;
        }
        CString fileName;
        const auto t = Clock::now();
        if (manager.MakeReportFileName(fileName, kDay, &status, nullptr, nullptr, nullptr, "xml", false) != 0) {
            std::fprintf(stderr, "MakeReportFileName failed at call %d\n", k + 1);
            return false;
        }
        const double seconds = Since(t);
        if (k < 100) first.push_back(seconds);
        if (k >= names - 100) last.push_back(seconds);
        std::string host = day + fileName;
        host = host.substr(2);
        std::replace(host.begin(), host.end(), '\\', '/');
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "%s was handed out but exists already\n", fileName.c_str());
            return false;
        }
        ::close(fd);
    }
    const double total = Since(start);
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v) sum += x;
        return v.empty() ? 0 : sum / v.size() * 1e3;
    };
    std::printf("%d names in one day directory (%.1f s in all, load %s)\n", names, total, Load().c_str());
    std::printf("  MakeReportFileName, mean of one call:  first 100 %7.3f ms   last 100 %7.3f ms\n", mean(first),
                mean(last));
    std::printf("  probe from one listing:                first 100 %7.3f ms   last 100 %7.3f ms\n",
                mean(listingFirst), mean(listingLast));
    std::printf("  probe opening each name (earlier way): first 100 %7.3f ms   last 100 %7.3f ms\n",
                mean(oneByOneFirst), mean(oneByOneLast));
    std::printf("  last 100: one-by-one / listing %.1fx; both ways gave %s\n",
                mean(oneByOneLast) / std::max(1e-9, mean(listingLast)), same ? "the same names" : "DIFFERENT NAMES");
    held.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return same;
}

void BenchAccounting(int records, const fs::path& base) {
    const fs::path root = FreshRoot(base);
    ::setenv("REPMAN_SETTINGS", (root / "settings.sqlite").c_str(), 1);
    std::optional<CRepMan> held(std::in_place);
    CRepMan& manager = *held;
    manager.SetRootPath(ZText(root / "reports").c_str());
    const mTime first(kDay);
    const mTime second(kDay + 60);
    // The length of one record as the manager writes it, for the C loop's line.
    const fs::path plain = root / "plain.txt";
    std::vector<double> managerBatches, plainBatches;
    std::size_t lineLength = 0;
    constexpr int kBatch = 50;
    for (int done = 0; done < records; done += kBatch) {
        auto t = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            manager.WriteAccountingRecord("(SHORT)", "first", &first, &second, i, "second", "third", "fourth", "fifth",
                                          "prefix");
        }
        managerBatches.push_back(Since(t) / kBatch);
        if (lineLength == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(root / "reports")) {
                if (entry.path().filename().string().rfind("Accounting", 0) == 0) {
                    lineLength = static_cast<std::size_t>(fs::file_size(entry.path())) / kBatch;
                }
            }
        }
        const std::string line(lineLength > 0 ? lineLength - 1 : 80, 'x');
        const std::string text = line + "\n";
        t = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            const int fd = ::open(plain.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
                std::perror("plain loop");
            }
            ::fsync(fd);
            ::close(fd);
        }
        plainBatches.push_back(Since(t) / kBatch);
    }
    const double m = Median(managerBatches) * 1e3;
    const double p = Median(plainBatches) * 1e3;
    std::printf("%d accounting records of %zu bytes (load %s)\n", records, lineLength, Load().c_str());
    std::printf("  WriteAccountingRecord %7.3f ms per record; open, append, fsync, close %7.3f ms; ratio %.2f (goal 1.2)\n",
                m, p, m / p);
    held.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

void BenchAccountingContention(const fs::path& base) {
    constexpr int kProcesses = 8;
    constexpr int kRecords = 100;
    const fs::path root = FreshRoot(base);
    ::setenv("REPMAN_SETTINGS", (root / "settings.sqlite").c_str(), 1);
    const mTime first(kDay);
    const mTime second(kDay + 60);
    {
        CRepMan manager;
        manager.SetRootPath(ZText(root / "reports").c_str());
        CString day;
        manager.GetReportDirectory(kDay, day);  // the tree and the copy, before the race
    }
    int start[2];
    if (::pipe(start) != 0) return;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            CRepMan manager;
            char go;
            (void)!::read(start[0], &go, 1);
            int refused = 0;
            for (int i = 0; i < kRecords; ++i) {
                if (manager.WriteAccountingRecord("(SHORT)", "first", &first, &second, i, "second", "third", "fourth",
                                                  "fifth", "prefix") != 0) {
                    ++refused;
                }
            }
            ::_exit(refused);
        }
        if (pid > 0) children.push_back(pid);
    }
    ::close(start[0]);
    const auto t = Clock::now();
    ::close(start[1]);
    int refused = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        refused += WIFEXITED(status) ? WEXITSTATUS(status) : kRecords;
    }
    const double seconds = Since(t);
    std::size_t lines = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "reports")) {
        if (entry.path().filename().string().rfind("Accounting", 0) == 0) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) ++lines;
        }
    }
    std::printf("%d processes x %d accounting records at once: %d refused (goal 0), %zu lines in the file, %.2f s\n",
                kProcesses, kRecords, refused, lines, seconds);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int records = 500;
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = tmp && *tmp ? tmp : "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--names") == 0) {
            for (const char* p = argv[i + 1]; *p;) {
                sizes.push_back(std::max(200, std::atoi(p)));
                const char* comma = std::strchr(p, ',');
                if (!comma) break;
                p = comma + 1;
            }
        } else if (std::strcmp(argv[i], "--records") == 0) {
            records = std::max(50, std::atoi(argv[i + 1]));
        } else if (std::strcmp(argv[i], "--dir") == 0) {
            base = argv[i + 1];
        }
    }
    if (sizes.empty()) sizes = {1000, 5000};
    ::unsetenv("REPMAN_DRIVE_Z");
    std::printf("load at start: %s\n", Load().c_str());
    bool ok = true;
    for (int names : sizes) ok = BenchNames(names, base) && ok;
    BenchAccounting(records, base);
    BenchAccountingContention(base);
    return ok ? 0 : 1;
}
