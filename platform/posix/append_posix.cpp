// The accounting file: appended to under an exclusive lock, one whole piece at a time.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"

namespace repman::platform {

struct ExclusiveAppendFile::State {
    int fd = -1;
    bool created = false;         // the open made the file, so its directory entry needs a flush too
    std::string hostDirectory;    // where that entry lives
};

namespace {

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int SyncRetrying(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

ExclusiveAppendFile::ExclusiveAppendFile() = default;

ExclusiveAppendFile::~ExclusiveAppendFile() {
    Close();
}

bool ExclusiveAppendFile::Open(const std::string& path) {
    Close();
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;

    auto state = std::make_unique<State>();
    state->fd = OpenRetrying(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (state->fd < 0 && errno == ENOENT) {
        state->fd = OpenRetrying(host.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (state->fd >= 0) {
            state->created = true;
        } else if (errno == EEXIST) {
            // Made by someone else in between: open what is there.
            state->fd = OpenRetrying(host.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
    }
    if (state->fd < 0) return false;

    struct stat st {};
    if (::fstat(state->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(state->fd);
        return false;
    }
    // Taken without waiting: a file another writer holds makes this open fail.
    int rc;
    do {
        rc = ::flock(state->fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(state->fd);
        return false;
    }
    if (state->created) {
        const auto slash = host.find_last_of('/');
        state->hostDirectory = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    }
    m_state = std::move(state);
    return true;
}

bool ExclusiveAppendFile::AppendWhole(const std::string& text) {
    if (!m_state || m_state->fd < 0) return false;
    const int fd = m_state->fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const off_t before = st.st_size;

    bool ok = true;
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) {
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (ok) ok = SyncRetrying(fd) == 0;
    if (!ok) {
        // Never leave part of a record behind.
        int rc;
        do {
            rc = ::ftruncate(fd, before);
        } while (rc != 0 && errno == EINTR);
        SyncRetrying(fd);
        return false;
    }
    if (m_state->created) {
        const int dir = OpenRetrying(m_state->hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            SyncRetrying(dir);
            ::close(dir);
        }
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
