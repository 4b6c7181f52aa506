// The watcher's POSIX side: an flock()ed file beside the settings store (or in the runtime
// directory), SIGTERM and SIGINT through a self-pipe, and inotify for changes of the index
// directory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/watch.h"
#include "platform/platform.h"

namespace repman::cli {
namespace {

std::atomic<bool> g_stop{false};
int g_wake[2] = {-1, -1};

// How long a run in progress may go on after a stop request. Calls are restarted after the
// signal, so a run that cannot finish (a store held elsewhere, a file system that does not
// answer) would otherwise keep the watcher, and with it the run lock, for ever.
constexpr suseconds_t kStopGraceMicroseconds = 900 * 1000;

void OnStopSignal(int) {
    const int saved = errno;
    if (!g_stop.exchange(true)) {
        itimerval grace{};
        grace.it_value.tv_usec = kStopGraceMicroseconds;
        ::setitimer(ITIMER_REAL, &grace, nullptr);
    }
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], "x", 1);
    errno = saved;
}

// The grace after a stop request is over and the watcher is still here: it ends now. The index
// files are replaced whole or not at all, the store commits whole or not at all, and the run lock
// goes with the process, so nothing is left half done; a temporary file of the run is removed by
// the next writer of that index file.
void OnStopGraceOver(int) {
    static const char line[] = "repman: watch: stopped during a run that did not end within 0.9 s after the stop "
                               "request; the index files are as the last finished run left them\n";
    [[maybe_unused]] const ssize_t written = ::write(2, line, sizeof line - 1);
    ::_exit(0);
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

bool ReadPlainFile(const std::string& hostPath, const std::function<void(const char*, std::size_t)>& take) {
    // Opened without waiting: a named pipe would otherwise block the open until a writer comes.
    int fd;
    do {
        fd = ::open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    std::vector<char> piece(64 * 1024);
    while (ok) {
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        take(piece.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

// ---- The run lock ----------------------------------------------------------------------------

namespace {

// Where the run lock may also lie when the store's own directory cannot take it: a service's
// runtime directory (the unit's RuntimeDirectory=, which may list several), else the user's.
std::string RuntimeDirectory() {
    for (const char* variable : {"RUNTIME_DIRECTORY", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value != '/') continue;
        const std::string text = value;
        return text.substr(0, text.find(':'));
    }
    return {};
}

// One lock per store in a shared runtime directory: the store's file name and a hash of its
// whole path, so that watchers of one store meet and those of others do not.
std::string RuntimeLockName(const std::string& store) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const unsigned char c : store) hash = (hash ^ c) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    const auto slash = store.rfind('/');
    return "repman-" + store.substr(slash == std::string::npos ? 0 : slash + 1) + "-" + hex + ".watch-lock";
}

int OpenLockFile(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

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
        // Beside the store, where every watcher of it finds the lock; where that cannot be
        // written (a service that sees the store's directory read-only, a service user whose
        // home, and so the store's directory, does not exist), in the runtime directory.
        int fd = OpenLockFile(m_path);
        std::string tried;
        if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ENOENT)) {
            tried = m_path + ": " + std::strerror(errno);
            if (const std::string runtime = RuntimeDirectory(); !runtime.empty()) {
                m_path = runtime + "/" + RuntimeLockName(SettingsStoreName());
                fd = OpenLockFile(m_path);
                if (fd < 0) tried += "; " + m_path + ": " + std::strerror(errno);
            }
        } else if (fd < 0) {
            tried = m_path + ": " + std::strerror(errno);
        }
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            tried = m_path + ": not a plain file";
        }
        if (fd < 0) {
            error = "cannot open the run lock (" + tried + ")" +
                    (RuntimeDirectory().empty() ? "; a service that cannot write beside the store needs "
                                                  "RuntimeDirectory= or XDG_RUNTIME_DIR"
                                                : "");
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

// The watched directory is followed by its path: removed, or moved aside and another made in its
// place, the watch on the old one goes and the path is watched again once a directory is there.
// The parent directory tells when that name comes and goes; a check of the path once a second
// catches what no event told (a parent that went too, a lost event).
struct WatchEvents::State {
    int inotify = -1;
    int watch = -1;         // on the directory, while one is at the path
    bool present = false;   // a directory was at the path when last looked at
    int parentWatch = -1;   // on its parent, for the name's coming and going
    std::string directory;  // the path, without a final separator
    std::string parent;
    std::string name;
    dev_t device = 0;       // of the directory being watched
    ino_t inode = 0;

    void Detach() {
        if (watch >= 0) ::inotify_rm_watch(inotify, watch);
        watch = -1;
    }

    // Watches the directory at the path, if one is there. False with errno when none can be.
    bool Attach() {
        Detach();
        const int wd = ::inotify_add_watch(inotify, directory.c_str(),
                                           IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                               IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
        if (wd < 0) return false;
        struct stat st {};
        if (::stat(directory.c_str(), &st) != 0) {
            ::inotify_rm_watch(inotify, wd);
            return false;
        }
        watch = wd;
        present = true;
        device = st.st_dev;
        inode = st.st_ino;
        return true;
    }

    void WatchParent() {
        if (parentWatch >= 0 || parent.empty()) return;
        parentWatch = ::inotify_add_watch(inotify, parent.c_str(),
                                          IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_DELETE_SELF |
                                              IN_MOVE_SELF | IN_ONLYDIR);
    }

    // Whether the watch is on the directory that is at the path now.
    bool OnTheDirectoryAtThePath() const {
        struct stat st {};
        return watch >= 0 && ::stat(directory.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }

    enum class Found { Same, Gone, New };
    // Looks at the path again: the directory watched is still there, none is, or another one is
    // (which is watched from now on).
    Found Check() {
        WatchParent();
        if (OnTheDirectoryAtThePath()) return Found::Same;
        const bool had = present;
        if (Attach()) return Found::New;
        present = false;
        return had ? Found::Gone : Found::Same;
    }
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
    // Calls the run makes go on after the signal: the run in progress may end in the grace.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    struct sigaction grace {};
    grace.sa_handler = OnStopGraceOver;
    sigemptyset(&grace.sa_mask);
    ::sigaction(SIGALRM, &grace, nullptr);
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
    std::string path = directory;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == s.directory) return true;
    s.Detach();
    s.present = false;
    if (s.parentWatch >= 0) ::inotify_rm_watch(s.inotify, s.parentWatch);
    s.parentWatch = -1;
    s.directory = path;
    const auto cut = path.rfind('/');
    s.parent = cut == std::string::npos ? "." : cut == 0 ? (path.size() > 1 ? "/" : "") : path.substr(0, cut);
    s.name = cut == std::string::npos ? path : path.substr(cut + 1);
    s.WatchParent();
    if (s.Attach()) return true;
    // A directory that is not there yet is waited for; one that is there but cannot be watched
    // is an error to report.
    if (errno == ENOENT) return true;
    error = std::strerror(errno);
    s.directory.clear();
    return false;
}

bool WatchEvents::DirectoryPresent() {
    State& s = *m_state;
    if (s.directory.empty()) return true;
    s.Check();
    return s.present;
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
        // The path is looked at once a second, whatever the events said.
        if (!s.directory.empty() && (timeout < 0 || timeout > 1000)) timeout = 1000;
        pollfd fds[2] = {{g_wake[0], POLLIN, 0}, {s.inotify, POLLIN, 0}};
        const int ready = ::poll(fds, s.inotify >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) return Woken::Time;
        if (g_stop) return Woken::Stop;
        if (fds[0].revents & POLLIN) {
            char drain[16];
            while (::read(g_wake[0], drain, sizeof drain) > 0) {
            }
        }
        bool counted = false;
        bool lookAgain = !s.directory.empty();
        if (s.inotify >= 0 && (fds[1].revents & POLLIN)) {
            alignas(inotify_event) char buffer[8192];
            ssize_t length;
            while ((length = ::read(s.inotify, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + length;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(p);
                    const char* name = event->len ? event->name : nullptr;
                    if (event->mask & IN_Q_OVERFLOW) {
                        // Events were lost: anything may have changed.
                        counted = true;
                    } else if (event->wd == s.parentWatch && event->wd >= 0) {
                        // The name's coming and going is judged by looking at the path below; a
                        // parent that went is watched again when it is back.
                        if (event->mask & IN_IGNORED) s.parentWatch = -1;
                    } else if (event->wd == s.watch && event->wd >= 0) {
                        if (event->mask & IN_IGNORED) {
                            s.watch = -1;
                        } else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                            // Gone from the path or moved away: what is there now is looked at below.
                        } else if (Counts(name)) {
                            counted = true;
                        }
                    }
                    p += sizeof(inotify_event) + event->len;
                }
            }
        }
        if (lookAgain) {
            switch (s.Check()) {
                case State::Found::New: return Woken::Change;  // its files have not been indexed yet
                case State::Found::Gone: return Woken::Gone;
                case State::Found::Same: break;
            }
        }
        // A change counts only while the directory at the path is watched: events of one moved
        // away, still queued, speak of another directory.
        if (counted && s.watch >= 0) return Woken::Change;
    }
}

}  // namespace repman::cli
