// The accounting file: appended to under an exclusive lock, one whole piece at a time. Opened for
// reading too, so that the writer can see whether the file ends with a line end.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

struct ExclusiveAppendFile::State {
    int fd = -1;
    bool created = false;         // the open made the file, so its directory entry needs a flush too
    std::string hostDirectory;    // where that entry lives
    std::string name;             // the file's name in it
};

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

        struct stat st {};
        // A named pipe (opened without waiting for its reader) or a device is no accounting file.
        if (::fstat(state->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(state->fd);
            return false;
        }
        posix::ClearNonBlocking(state->fd);
        // Taken without waiting: a file another writer holds makes this open fail.
        int rc;
        do {
            rc = ::flock(state->fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            // Another writer holds it; a file this open made is theirs to keep or remove now.
            const int why = errno;
            ::close(state->fd);
            m_heldElsewhere = why == EWOULDBLOCK;
            errno = why;
            return false;
        }
        if (::fstat(state->fd, &st) == 0 && st.st_nlink == 0) {
            ::close(state->fd);
            continue;
        }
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
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const off_t before = st.st_size;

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
    {
        // Past the file size limit the write fails with EFBIG instead of ending the host.
        posix::QuietSignals quiet;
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
