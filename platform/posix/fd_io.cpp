/*
 * Repeats opens, writes and flushes that a signal interrupted, so callers see only real failures.
 * QuietSignals goes around writes: it blocks two signals on the calling thread, and its end
 * compares what is pending with what was pending before. It therefore has to end on the thread
 * that made it.
 */
#include "platform/posix/fd_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace repman::platform::posix {

int OpenRetrying(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this, a write that takes nothing would be repeated forever.
        if (n == 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int SyncRetrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

void ClearNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

QuietSignals::QuietSignals() {
    sigemptyset(&m_quiet);
    sigaddset(&m_quiet, SIGPIPE);
    sigaddset(&m_quiet, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &m_quiet, &m_old);
    sigpending(&m_before);
}

QuietSignals::~QuietSignals() {
    const int saved = errno;
    sigset_t after;
    sigpending(&after);
    for (const int signal : {SIGPIPE, SIGXFSZ}) {
        if (sigismember(&after, signal) && !sigismember(&m_before, signal) && !sigismember(&m_old, signal)) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            // A zero timeout takes the pending signal without ever waiting for one.
            const timespec now{0, 0};
            sigtimedwait(&one, nullptr, &now);
        }
    }
    // Comes last: unblocking while the signal was still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    errno = saved;
}

// Best effort: a failure to open or flush is not reported.
void SyncDirectory(const std::string& hostDirectory) {
    const int fd = OpenRetrying(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    SyncRetrying(fd);
    ::close(fd);
}

}  // namespace repman::platform::posix
