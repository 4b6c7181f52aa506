// One directory's names, and probes of its files relative to the open directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

struct DirectoryListing::State {
    DIR* dir = nullptr;
    std::string directoryText;
    std::vector<Entry> entries;
    ~State() {
        if (dir) ::closedir(dir);
    }
};

DirectoryListing::DirectoryListing() : m_state(std::make_unique<State>()) {}
DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Read(const std::string& directory) {
    m_state = std::make_unique<State>();
    State& s = *m_state;
    s.directoryText = directory;
    std::string host = ".";
    if (!directory.empty()) {
        host = posix::ToHostPath(directory);
        if (host.empty()) return false;
    }
    s.dir = ::opendir(host.c_str());
    if (!s.dir) return false;
    while (const dirent* e = ::readdir(s.dir)) {
        const char* name = e->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        const Kind kind = e->d_type == DT_REG ? Kind::File : e->d_type == DT_DIR ? Kind::Directory : Kind::Other;
        s.entries.push_back({name, kind});
    }
    return true;
}

const std::vector<DirectoryListing::Entry>& DirectoryListing::Entries() const {
    return m_state->entries;
}

bool DirectoryListing::CanOpenForReading(const std::string& name) {
    State& s = *m_state;
    if (!s.dir || name.find('\\') != std::string::npos || name.find('/') != std::string::npos) {
        return platform::CanOpenForReading(s.directoryText + name);
    }
    // Opened as CanOpenForReading opens it, but relative to the directory already open.
    int fd = -1;
    do {
        fd = ::openat(::dirfd(s.dir), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

bool DirectoryListing::CanOpenForReading(const Entry& entry) {
    State& s = *m_state;
    if (entry.kind == Kind::Directory) return false;
    if (entry.kind == Kind::File && s.dir) {
        // A regular file opens for reading exactly when the caller may read it; asking that is
        // one call where opening and closing are two.
        return ::faccessat(::dirfd(s.dir), entry.name.c_str(), R_OK, AT_EACCESS) == 0;
    }
    return CanOpenForReading(entry.name);
}

}  // namespace repman::platform
