// The watcher's POSIX side: an flock()ed file beside the settings store, SIGTERM and SIGINT
// through a self-pipe, and inotify for changes of the index directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/watch.h"
#include "platform/platform.h"

namespace repman::cli {
namespace {

std::atomic<bool> g_stop{false};
int g_wake[2] = {-1, -1};

void OnStopSignal(int) {
    g_stop = true;
    const int saved = errno;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], "x", 1);
    errno = saved;
}

// Whether a change of this name in the index directory can change the index. The index files
// and their temporaries are the watcher's own doing; counting them would make each run start
// the next.
bool Counts(const char* name) {
    if (name == nullptr || *name == '\0') return true;
    for (const char* own : {"index.htm", "00Index", "index.json", "MD5SUMS", "SHA1SUMS", "SHA256SUMS", "SHA512SUMS",
                            ".repman-checksums"}) {
        if (std::strcmp(name, own) == 0) return false;
    }
    return !platform::IsReplacementTemporaryName(name);
}

}  // namespace

// ---- The run lock ----------------------------------------------------------------------------

std::string RunLock::PathForStore() {
    const std::string store = SettingsStoreName();
    return store.empty() ? std::string() : store + ".watch-lock";
}

RunLock::~RunLock() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));
}

bool RunLock::Acquire(const std::function<bool()>& stop, std::string& error) {
    if (m_handle < 0) {
        m_path = PathForStore();
        if (m_path.empty()) {
            error = "no settings store to put the run lock beside: set REPMAN_SETTINGS or HOME";
            return false;
        }
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), ignored);
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd < 0) {
            error = "cannot open the run lock " + m_path + ": " + std::strerror(errno);
            return false;
        }
        m_handle = fd;
    }
    // A watcher that dies holding the lock loses it with its file descriptor.
    while (::flock(static_cast<int>(m_handle), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            error = "cannot take the run lock " + m_path + ": " + std::strerror(errno);
            return false;
        }
        if (stop()) {
            error = "stopped";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_held = true;
    return true;
}

void RunLock::Release() {
    if (m_held) ::flock(static_cast<int>(m_handle), LOCK_UN);
    m_held = false;
}

// ---- Stop requests and directory changes -----------------------------------------------------

struct WatchEvents::State {
    int inotify = -1;
    int watch = -1;
    std::string directory;
};

WatchEvents::WatchEvents() : m_state(new State) {}

WatchEvents::~WatchEvents() {
    if (m_state->inotify >= 0) ::close(m_state->inotify);
    delete m_state;
}

bool WatchEvents::Start(std::string& error) {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls the run makes go on after the signal; the run ends before the watcher does.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // Standard error may be a pipe or the journal's stream, whose reader can go away (a restarted
    // journal): the lines are lost then, but the watcher goes on. A service manager takes an end
    // by SIGPIPE for a clean one and would not restart it.
    ::signal(SIGPIPE, SIG_IGN);
    m_state->inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return true;
}

bool WatchEvents::CanWatchChanges() { return true; }

bool WatchEvents::WatchDirectory(const std::string& directory, std::string& error) {
    State& s = *m_state;
    if (s.inotify < 0) {
        error = "inotify is not available";
        return false;
    }
    if (s.watch >= 0 && directory == s.directory) return true;
    if (s.watch >= 0) ::inotify_rm_watch(s.inotify, s.watch);
    s.watch = ::inotify_add_watch(s.inotify, directory.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    s.directory = directory;
    if (s.watch < 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

bool WatchEvents::StopRequested() const { return g_stop; }

WatchEvents::Woken WatchEvents::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    State& s = *m_state;
    for (;;) {
        if (g_stop) return Woken::Stop;
        int timeout = -1;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return Woken::Time;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<int>(std::min<long long>(ms, 24LL * 60 * 60 * 1000));
        }
        pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {s.inotify, POLLIN, 0}};
        const int ready = ::poll(fds, s.inotify >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return Woken::Time;
        if (g_stop) return Woken::Stop;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(g_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (s.inotify >= 0 && (fds[1].revents & POLLIN)) {
            bool counted = false;
            alignas(inotify_event) char buffer[8192];
            ssize_t length;
            while ((length = ::read(s.inotify, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    if (event->mask & IN_IGNORED) {
                        // The directory went away: watch it again after the next run.
                        if (event->wd == s.watch) s.watch = -1;
                    } else if (Counts(event->len ? event->name : nullptr)) {
                        counted = true;
                    }
                    p += sizeof(inotify_event) + event->len;
                }
            }
            if (counted) return Woken::Change;
        }
    }
}

}  // namespace repman::cli
