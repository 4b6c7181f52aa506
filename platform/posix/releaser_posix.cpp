// The releaser: one thread of the process that closes descriptors handed to it.
//
// The last close of a file that is no longer in any directory frees its blocks, which for a file
// of a hundred MiB takes tens of milliseconds. Closed here, that time is off the call that put
// the file out of place. The thread runs only while it has descriptors to close and then ends,
// so between calls the library keeps no thread waiting; the process's end (or the library's
// unload) waits for it, so no close is lost and no thread runs code that is gone.
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/releaser.h"

namespace repman::platform {
namespace posix {
namespace {

// Beyond this many waiting, a caller closes its own: the releaser is behind, and the waiting
// descriptors must not grow with the number of commits.
constexpr std::size_t kMaxWaiting = 16;

class Releaser {
public:
    Releaser() { ::pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild); }

    ~Releaser() {
        std::unique_ptr<std::thread> running;
        {
            std::lock_guard lock(m_mutex);
            running = std::move(m_thread);
        }
        // The thread ends once it has closed every descriptor it was given.
        if (running && running->joinable()) running->join();
    }

    void CloseLater(int fd) {
        std::unique_lock lock(m_mutex);
        if (m_waiting.size() >= kMaxWaiting) {
            lock.unlock();
            ::close(fd);
            return;
        }
        m_waiting.push_back(fd);
        if (m_running) return;
        // A thread that is not running has left its loop: joining it takes no time.
        if (m_thread && m_thread->joinable()) m_thread->join();
        m_thread.reset();
        try {
            m_thread = std::make_unique<std::thread>([this] { Run(); });
            m_running = true;
        } catch (...) {
            m_waiting.pop_back();
            lock.unlock();
            ::close(fd);
        }
    }

    void WaitUntilIdle() {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return !m_running; });
    }

    static Releaser& Instance() {
        static Releaser releaser;
        return releaser;
    }

private:
    void Run() {
        std::unique_lock lock(m_mutex);
        while (!m_waiting.empty()) {
            const int fd = m_waiting.back();
            m_waiting.pop_back();
            lock.unlock();
            ::close(fd);
            lock.lock();
        }
        m_running = false;
        m_idle.notify_all();
    }

    // A child of fork has no releaser thread, only a copy of its object: it forgets the thread
    // (never joining one that is not there) and closes its own copies of what was waiting.
    static void BeforeFork() { Instance().m_mutex.lock(); }
    static void AfterForkInParent() { Instance().m_mutex.unlock(); }
    static void AfterForkInChild() {
        Releaser& r = Instance();
        r.m_forgotten = r.m_thread.release();
        r.m_running = false;
        for (const int fd : r.m_waiting) ::close(fd);
        r.m_waiting.clear();
        r.m_mutex.unlock();
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::vector<int> m_waiting;
    bool m_running = false;
    std::unique_ptr<std::thread> m_thread;
    std::thread* m_forgotten = nullptr;  // a parent's thread, in a child: kept, never joined
};

}  // namespace

void CloseLater(int fd) {
    Releaser::Instance().CloseLater(fd);
}

}  // namespace posix

void WaitForReleasedFilesForTests() {
    posix::Releaser::Instance().WaitUntilIdle();
}

}  // namespace repman::platform
