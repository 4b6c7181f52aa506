// One directory's names, and probes of its files relative to the open directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"

namespace repman::platform {
namespace {

// Opened as CanOpenForReading opens it, but relative to the directory already open.
bool CanOpenAt(int directory, const std::string& name) {
    int fd = -1;
    do {
        fd = ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

// A name that stays inside the directory; anything else goes by its whole path text.
bool IsPlainName(const std::string& name) {
    return !name.empty() && name.find_first_of("\\/") == std::string::npos;
}

}  // namespace

struct DirectoryListing::State {
    DIR* dir = nullptr;
    std::string directoryText;
    ~State() {
        if (dir) ::closedir(dir);
    }
};

DirectoryListing::DirectoryListing() : m_state(std::make_unique<State>()) {}
DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Read(const std::string& directory,
                            const std::function<void(std::string_view name, Kind kind)>& each) {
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
        each(name, e->d_type == DT_REG ? Kind::File : e->d_type == DT_DIR ? Kind::Directory : Kind::Other);
    }
    return true;
}

DirectoryListing::Probe::Probe(const DirectoryListing& listing) : m_listing(listing) {
    if (listing.m_state->dir) {
        m_directory = ::openat(::dirfd(listing.m_state->dir), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
}

DirectoryListing::Probe::~Probe() {
    if (m_directory >= 0) ::close(m_directory);
}

bool DirectoryListing::Probe::CanOpenForReading(const std::string& name) const {
    if (m_directory < 0 || !IsPlainName(name)) {
        return platform::CanOpenForReading(m_listing.m_state->directoryText + name);
    }
    return CanOpenAt(m_directory, name);
}

bool DirectoryListing::Probe::CanOpenForReading(const std::string& name, Kind kind) const {
    if (kind == Kind::Directory) return false;
    if (kind == Kind::File && m_directory >= 0 && IsPlainName(name)) {
        // A regular file opens for reading exactly when the caller may read it.
        return ::faccessat(m_directory, name.c_str(), R_OK, AT_EACCESS) == 0;
    }
    return CanOpenForReading(name);
}

}  // namespace repman::platform
