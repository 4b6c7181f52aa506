// Loading the plug-in with dlopen, and the drive map for showing host paths.
#include "host/library_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/watch.h"
#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/store_location.h"

namespace repman::cli {

LoadedLibrary::~LoadedLibrary() { Close(); }

bool LoadedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host with several plug-ins needs.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown error";
        return false;
    }
    return true;
}

void* LoadedLibrary::Symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

bool LoadedLibrary::Close() {
    if (m_handle == nullptr) return true;
    StopManager();
    const bool closed = ::dlclose(m_handle) == 0;
    m_handle = nullptr;
    return closed;
}

std::string LoadedLibrary::LoadedPath() const {
    link_map* map = nullptr;
    if (m_handle == nullptr || ::dlinfo(m_handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    return map->l_name ? map->l_name : "";
}

// The SONAME: what the run-time package holds, whatever development links exist.
std::string LibraryFileName() { return REPMAN_LIBRARY_FILE_NAME; }

std::string ExecutableDirectory() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string HostPath(const std::string& pathText) {
    std::string host = platform::posix::ToHostPath(pathText, false);
    // Directory texts end with a separator; keep that visible in the host form.
    if (!host.empty() && !pathText.empty() && pathText.back() == '\\' && host.back() != '/') host += '/';
    return host;
}

bool HostPathsDiffer() { return true; }

// The store backend's own rule, made absolute against the current directory, which the command
// does not change.
std::string SettingsStoreName() {
    std::string path = platform::SettingsStoreLocation();
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
    return path;
}

std::string SettingsStoreProblem() {
    const std::string path = SettingsStoreName();
    if (path.empty()) return "there is none: set REPMAN_SETTINGS or HOME";
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const auto cut = path.rfind('/');
        const std::string directory = cut == 0 ? "/" : path.substr(0, cut);
        if (::access(directory.c_str(), W_OK) != 0) return "it does not exist and cannot be made in " + directory;
        return "it was busy (held by another process) for the whole wait, or could not be written (a full disk?)";
    }
    if (S_ISDIR(status.st_mode)) return "it is a directory, not a settings database";
    if (!S_ISREG(status.st_mode)) return "it is not a plain file";
    if (::access(path.c_str(), R_OK) != 0) return "it cannot be read";
    std::string header;
    // Read without waiting, whatever stands at the name by now.
    ReadPlainFile(path, [&](const char* piece, std::size_t length) {
        if (header.size() < 16) header.append(piece, std::min<std::size_t>(length, 16 - header.size()));
    });
    if (status.st_size > 0 && header != std::string("SQLite format 3", 16)) {
        return "it is not a settings database";
    }
    const auto cut = path.rfind('/');
    const std::string directory = cut == 0 ? "/" : path.substr(0, cut);
    if (::access(path.c_str(), W_OK) != 0 || ::access(directory.c_str(), W_OK) != 0) {
        return "it is read-only (the file or its directory cannot be written)";
    }
    // What keeps a write from the disk is to be seen from here: no room left, or a file-size limit
    // of this process below what the store and its journal need.
    struct statvfs space {};
    if (::statvfs(directory.c_str(), &space) == 0 && space.f_bavail == 0) {
        return "the disk that holds it is full; make room on it and try again";
    }
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(status.st_size) + 64 * 1024) {
        return "this process may write files of at most " + std::to_string(limit.rlim_cur) +
               " bytes (ulimit -f), too few for it and its journal";
    }
    return "it was busy (held by another process) for the whole wait, or could not be written (a full disk?)";
}

bool ProgramArguments(int argc, char** argv, std::vector<std::string>& arguments, std::size_t& /*refused*/) {
    arguments.assign(argv, argv + argc);
    return true;
}

std::string ArgumentEncodingName() { return "the bytes of the arguments"; }

std::string ScriptText(const std::string& text) { return text; }

bool SettingsSectionUsable(const std::string& /*section*/) { return true; }

std::vector<std::pair<std::string, std::string>> RelativeDriveMaps() {
    std::vector<std::pair<std::string, std::string>> relative;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string("REPMAN_DRIVE_") + letter;
        // An empty value maps nothing, as if unset.
        const char* value = std::getenv(name.c_str());
        if (value != nullptr && *value != '\0' && *value != '/') relative.emplace_back(name, value);
    }
    return relative;
}

bool DriveMapsCanBeStored() { return true; }

std::string DriveMapFileName() { return platform::posix::DriveMapFile(); }

std::vector<std::pair<char, std::string>> StoredDriveMapList() {
    const auto maps = platform::posix::StoredDriveMaps();
    return {maps.begin(), maps.end()};
}

bool StoreDriveMapOf(char letter, const std::string& directory, std::string& error) {
    return platform::posix::StoreDriveMap(letter, directory, error);
}

std::string EnvironmentDriveMap(char letter) {
    const std::string name = std::string("REPMAN_DRIVE_") + letter;
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

bool IsAbsoluteHostPath(const std::string& text) { return !text.empty() && text[0] == '/'; }

std::string PathTextOfHostPath(const std::string& hostPath) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(hostPath, error);
    if (error) return {};
    std::string normal = absolute.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    // Every letter is tried against the stored maps: read once for all of them, not once a letter.
    const platform::SteadyDriveMaps steady;
    const std::string text = platform::posix::ToDrivePath(normal);
    // A path below no drive keeps no letter.
    return text.size() >= 2 && text[1] == ':' ? text : std::string();
}

namespace {
constexpr const char* kStoreSuffix = ".sqlite";
}  // namespace

ScratchStore::~ScratchStore() {
    if (!m_started) return;
    if (m_hadSaved) {
        ::setenv("REPMAN_SETTINGS", m_saved.c_str(), 1);
    } else {
        ::unsetenv("REPMAN_SETTINGS");
    }
    ::unsetenv("REPMAN_SETTINGS_SCRATCH");
    for (const auto& [name, wasEmpty] : m_drives) {
        if (wasEmpty) {
            ::setenv(name.c_str(), "", 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    // Empty, as the store stays in memory; a library that kept it as an SQLite file may have
    // left a journal of it beside.
    ::unlink(m_location.c_str());
    for (const char* companion : {"-journal", "-wal", "-shm"}) ::unlink((m_location + companion).c_str());
}

bool ScratchStore::Start(std::string& error) {
    const char* temporary = std::getenv("TMPDIR");
    const std::string directory = temporary && *temporary ? temporary : "/tmp";
    // A file of its own rather than a directory: removing a directory costs a good part of a
    // short run, and a library that keeps the store as a file takes an empty one as an empty
    // store.
    std::string pattern = directory + "/repman-scratch-XXXXXX" + kStoreSuffix;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(std::strlen(kStoreSuffix)), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot make a temporary file in " + directory + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    m_location = pattern;
    // The library finds stored maps beside the store it is given, where this one has none: the
    // user's reach it in the environment instead, below a map the environment sets, which wins
    // over a stored one anyway. Read before REPMAN_SETTINGS names this store.
    for (const auto& [letter, mapped] : platform::posix::StoredDriveMaps()) {
        const std::string name = std::string("REPMAN_DRIVE_") + letter;
        const char* set = std::getenv(name.c_str());
        if (set != nullptr && *set != '\0') continue;
        m_drives.emplace_back(name, set != nullptr);
        ::setenv(name.c_str(), mapped.c_str(), 1);
    }
    if (const char* saved = std::getenv("REPMAN_SETTINGS")) {
        m_saved = saved;
        m_hadSaved = true;
    }
    ::setenv("REPMAN_SETTINGS", m_location.c_str(), 1);
    // Tells the store it may stay in memory: it is gone with the run.
    ::setenv("REPMAN_SETTINGS_SCRATCH", m_location.c_str(), 1);
    m_started = true;
    return true;
}

}  // namespace repman::cli
