// The accounting file: appended to under an exclusive lock, one whole piece at a time. Opened for
// reading too, so that the writer can see whether the file ends with a line end.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

struct ExclusiveAppendFile::State {
    int fd = -1;
    bool created = false;         // the open made the file, so its directory entry needs a flush too
    std::string hostDirectory;    // where that entry lives
    std::string name;             // the file's name in it
    off_t size = 0;               // the length when the lock was taken
};

namespace {

using Clock = std::chrono::steady_clock;

// Takes the lock, waiting while another writer holds it until `deadline`. The kernel offers no
// timed flock and a timer signal would reach into the host's handlers, so a held lock is polled;
// the pauses stay short, because a writer that has just let go comes back within microseconds for
// its next record, and a long pause would leave the lock to it every time.
bool LockBefore(int fd, Clock::time_point deadline) {
    auto pause = std::chrono::microseconds(20);
    for (;;) {
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) return true;
        if (errno != EWOULDBLOCK) return false;
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = EWOULDBLOCK;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds(200));
    }
}

// Whether writing `size` more bytes to a file of `length` could cross the file size limit, so that
// the write must run with SIGXFSZ held back.
bool MayCrossSizeLimit(off_t length, std::size_t size) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return true;
    if (limit.rlim_cur == RLIM_INFINITY) return false;
    return static_cast<unsigned long long>(length) + size > static_cast<unsigned long long>(limit.rlim_cur);
}

}  // namespace

ExclusiveAppendFile::ExclusiveAppendFile() = default;

ExclusiveAppendFile::~ExclusiveAppendFile() {
    Close();
}

bool ExclusiveAppendFile::Open(const std::string& path) {
    Close();
    m_heldElsewhere = false;
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;

    // A file removed by a writer whose first record failed, between our open and our lock, is
    // opened again by name: a record appended to a removed file would be lost.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHeldWaitMilliseconds);
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto state = std::make_unique<State>();
        state->fd = posix::OpenRetrying(host.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
        if (state->fd < 0 && errno == ENOENT) {
            state->fd = posix::OpenRetrying(host.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0666);
            if (state->fd >= 0) {
                state->created = true;
            } else if (errno == EEXIST) {
                // Made by someone else in between: open what is there.
                state->fd = posix::OpenRetrying(host.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NONBLOCK);
            }
        }
        if (state->fd < 0) return false;

        // Another writer holds the file for the few milliseconds of its record: wait for it. Only a
        // file still held at the deadline is refused.
        if (!LockBefore(state->fd, deadline)) {
            // A file this open made is the other writer's to keep or remove now.
            const int why = errno;
            ::close(state->fd);
            m_heldElsewhere = why == EWOULDBLOCK;
            errno = why;
            return false;
        }
        struct stat st {};
        // A named pipe (opened without waiting for its reader) or a device is no accounting file.
        if (::fstat(state->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(state->fd);
            return false;
        }
        // Removed by a writer whose first record failed, between our open and our lock.
        if (st.st_nlink == 0) {
            ::close(state->fd);
            continue;
        }
        state->size = st.st_size;
        // The flags are known: no need to read them back first.
        ::fcntl(state->fd, F_SETFL, O_RDWR | O_APPEND);
        const auto slash = host.find_last_of('/');
        state->hostDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
        state->name = slash == std::string::npos ? host : host.substr(slash + 1);
        m_state = std::move(state);
        return true;
    }
    return false;
}

bool ExclusiveAppendFile::AppendWhole(const std::string& text) {
    if (!m_state || m_state->fd < 0) return false;
    const int fd = m_state->fd;
    // Every writer appends under the lock, so the length seen when it was taken still holds.
    const off_t before = m_state->size;

    // A writer that died part way through a line (killed, or stopped by a file size limit before
    // the library held the signal back) left it without its end: it is ended first, so that this
    // text starts a line of its own and the torn remains stay one line that a reader can tell.
    bool ended = true;
    if (before > 0) {
        char last = '\n';
        ssize_t n;
        do {
            n = ::pread(fd, &last, 1, before - 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1) return false;
        ended = last == '\n';
    }
    std::string piece;
    piece.reserve(text.size() + 1);
    if (!ended) piece.push_back('\n');
    piece.append(text);

    bool ok;
    if (MayCrossSizeLimit(before, piece.size())) {
        // Past the file size limit the write fails with EFBIG instead of ending the host.
        posix::QuietSignals quiet;
        ok = posix::WriteAll(fd, piece.data(), piece.size());
    } else {
        ok = posix::WriteAll(fd, piece.data(), piece.size());
    }
    if (ok) ok = posix::SyncRetrying(fd) == 0;
    if (!ok) {
        // Never leave part of a record behind.
        int rc;
        do {
            rc = ::ftruncate(fd, before);
        } while (rc != 0 && errno == EINTR);
        posix::SyncRetrying(fd);
        if (m_state->created && before == 0) {
            // The file did not exist before this open: it goes again, rather than stay empty.
            // Removed while the lock is held, so no other writer has appended to it.
            ::unlink((m_state->hostDirectory + "/" + m_state->name).c_str());
            m_state->created = false;
        }
        return false;
    }
    m_state->size = before + static_cast<off_t>(piece.size());
    if (m_state->created) {
        posix::SyncDirectory(m_state->hostDirectory);
        m_state->created = false;
    }
    return true;
}

bool ExclusiveAppendFile::Close() {
    if (!m_state) return true;
    const int fd = m_state->fd;
    m_state.reset();
    if (fd < 0) return true;
    // The lock goes with the descriptor.
    return ::close(fd) == 0;
}

}  // namespace repman::platform
