/*
 * Reads pieces of one regular file at given offsets. Open translates the path, checks the file and
 * records its size; ReadAt then works on the kept descriptor. State owns that descriptor, so
 * replacing the State closes the file.
 */
#include "platform/file_at_offsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

struct FileAtOffsets::State {
    int fd = -1;
    uint64_t size = 0;
    ~State() {
        if (fd >= 0) ::close(fd);
    }
};

FileAtOffsets::FileAtOffsets() : m_state(std::make_unique<State>()) {}
FileAtOffsets::~FileAtOffsets() = default;

bool FileAtOffsets::Open(const std::string& path, uint64_t limit) {
    m_state = std::make_unique<State>();
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    const int fd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    // Handed over before the checks, so that the reset below closes it on failure.
    m_state->fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        m_state = std::make_unique<State>();
        return false;
    }
    posix::ClearNonBlocking(fd);
    m_state->size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The size at the time of opening; later growth does not show.
uint64_t FileAtOffsets::Size() const { return m_state->size; }

bool FileAtOffsets::ReadAt(uint64_t offset, std::size_t size, std::string& bytes) const {
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_state->fd, bytes.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return bytes.clear(), false;
        // The end of the file is no failure: 4 bytes asked at offset 8 of a 10-byte file give 2
        // bytes and true.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return true;
}

}  // namespace repman::platform
