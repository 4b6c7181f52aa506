// The floor under any directory listing: one getdents64 pass over the directory and one statx
// per entry on T threads, writing nothing. The reading thread hands the names to T - 1 status
// threads in batches while it reads, then reads statuses itself until none are left.
//
//   bench_floor DIRECTORY THREADS
//
// Prints "<entries> <seconds>" (the time from opening the directory to the last status).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 256 * 1024;
constexpr std::size_t kBatch = 128;
constexpr std::size_t kNameOffset = 19;  // of the name in struct linux_dirent64

struct Queue {
    std::mutex mutex;
    std::condition_variable available;
    std::deque<std::vector<std::string>> batches;
    bool done = false;

    bool Take(std::vector<std::string>& batch, bool wait) {
        std::unique_lock lock(mutex);
        if (wait) available.wait(lock, [&] { return done || !batches.empty(); });
        if (batches.empty()) return false;
        batch = std::move(batches.front());
        batches.pop_front();
        return true;
    }
};

std::atomic<long> g_sizes{0};  // so that no status read can be left out as unused

void Status(int fd, const std::vector<std::string>& batch) {
    long sum = 0;
    for (const std::string& name : batch) {
        struct statx sx {};
        if (::statx(fd, name.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &sx) == 0) {
            sum += static_cast<long>(sx.stx_size);
        }
    }
    g_sizes += sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_floor DIRECTORY THREADS\n");
        return 2;
    }
    const unsigned threads = static_cast<unsigned>(std::max(1, std::atoi(argv[2])));
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    Queue queue;
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back([&] {
            std::vector<std::string> batch;
            while (queue.Take(batch, true)) Status(fd, batch);
        });
    }
    std::vector<char> buffer(kBuffer);
    std::vector<std::string> batch;
    long entries = 0;
    const auto hand = [&] {
        if (batch.empty()) return;
        if (workers.empty()) {
            Status(fd, batch);
        } else {
            {
                std::lock_guard lock(queue.mutex);
                queue.batches.push_back(std::move(batch));
            }
            queue.available.notify_one();
        }
        batch = {};
    };
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        for (long at = 0; at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer.data() + at + 16, sizeof length);
            const char* name = buffer.data() + at + kNameOffset;
            at += length;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            batch.emplace_back(name);
            ++entries;
            if (batch.size() == kBatch) hand();
        }
    }
    hand();
    {
        std::lock_guard lock(queue.mutex);
        queue.done = true;
    }
    queue.available.notify_all();
    for (std::vector<std::string> left; queue.Take(left, false);) Status(fd, left);
    for (std::thread& worker : workers) worker.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    std::printf("%ld %.6f\n", entries, seconds);
    return g_sizes.load() < 0 ? 1 : 0;
}
