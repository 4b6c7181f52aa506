/*
 * Translates path texts between their Windows and host forms, and keeps the file of stored drive
 * maps. Both directions resolve a letter through DriveDirectory, which asks the environment, then
 * the stored maps, then the built-in defaults. The stored maps are cached in g_stored, shared by
 * all threads under a spin lock and refreshed when the file's status differs. Inside a
 * SteadyDriveMaps scope a thread looks at that status once and then trusts the cache.
 * StoreDriveMap writes the file without touching the cache, so a later look has to notice the
 * change.
 */
#include "platform/posix/drive_map.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <string>

#include "platform/platform.h"
#include "platform/store_location.h"

namespace repman::platform::posix {
namespace {

// A lone "/" stays, so the root never turns into the empty text that means "not mapped".
std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// Makes each prefix in turn: "/a/b" gives "/a", then "/a/b". One that exists is passed over;
// another failure ends the walk unreported, and the caller finds out when it uses the directory.
void MakeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string prefix = dir.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return;
        }
    }
}

// A variable set to nothing counts as unset. With neither variable the result is empty, and C:
// then has no default.
std::string DefaultDriveC() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return WithoutTrailingSlashes(base) + "/repman/drive_c";
}

const char* EnvironmentMap(char upper) {
    // Built on the stack: this runs once for every path that reaches the file system.
    char variable[] = "REPMAN_DRIVE_?";
    // sizeof counts the closing zero, so the last character, the question mark, is at size minus
    // 2.
    variable[sizeof variable - 2] = upper;
    const char* mapped = std::getenv(variable);
    return mapped && *mapped ? mapped : nullptr;
}

// The stored maps file as last read, read again only when it changed: one stat for each path
// that reaches the file system on a drive the environment does not map. Nothing in it needs a
// destructor, since the library may be unloaded while it holds the text.
struct StoredMaps {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    char file[4096];
    bool present;
    struct stat seen;
    char text[16384];  // more than 26 lines of maps ever need
    // Bytes of text in use; the text has no closing zero.
    std::size_t length;
};
// Static storage starts zeroed, so the file name is empty and differs from the first real one,
// which forces the first read.
StoredMaps g_stored;

// Not recursive: a thread that takes it twice waits for itself forever. Acquire and release make
// what one holder wrote to the cache visible to the next.
class StoredMapsLock {
public:
    StoredMapsLock() {
        while (g_stored.busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~StoredMapsLock() { g_stored.busy.clear(std::memory_order_release); }
    StoredMapsLock(const StoredMapsLock&) = delete;
    StoredMapsLock& operator=(const StoredMapsLock&) = delete;
};

// The directory of `upper` in the text of a maps file, without a final slash; empty when it has
// none. Only absolute directories count.
std::string MapIn(const char* text, std::size_t length, char upper) {
    std::string found;
    std::size_t start = 0;
    while (start < length) {
        std::size_t end = start;
        while (end < length && text[end] != '\n') ++end;
        // Three characters are the shortest map, "X=/". For 'D' the line "d=/data/" gives "/data";
        // a line starting with '#' matches no letter.
        if (end - start >= 3 && std::toupper(static_cast<unsigned char>(text[start])) == upper &&
            text[start + 1] == '=' && text[start + 2] == '/') {
            // No early exit: when a letter has several lines, the last one wins.
            found = WithoutTrailingSlashes(std::string(text + start + 2, end - start - 2));
        }
        start = end + 1;
    }
    return found;
}

std::map<char, std::string> ParseMaps(const std::string& text) {
    std::map<char, std::string> maps;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string dir = MapIn(text.data(), text.size(), letter);
        if (!dir.empty()) maps[letter] = std::move(dir);
    }
    return maps;
}

// Reads up to `room` bytes of `path` into `into`; the bytes read.
std::size_t ReadInto(const std::string& path, char* into, std::size_t room) {
    // O_NONBLOCK keeps a named pipe in the file's place from holding the open until a writer
    // comes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return 0;
    std::size_t done = 0;
    while (done < room) {
        const ssize_t got = ::read(fd, into + done, room - done);
        if (got < 0 && errno == EINTR) continue;
        // An error ends the read as the end of the file does; the bytes already read are kept.
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return done;
}

// Takes no more than the cache's text can hold, so both ways of reading see the same part of an
// overlong file.
std::string ReadWhole(const std::string& path) {
    std::string text(sizeof g_stored.text, '\0');
    text.resize(ReadInto(path, text.data(), text.size()));
    return text;
}

// The operations running on this thread (SteadyDriveMaps), and whether the outermost one has looked
// at the maps file already.
thread_local int t_steadyDepth = 0;
thread_local bool t_steadyLooked = false;

std::string StoredMap(char upper) {
    const std::string file = DriveMapFile();
    // The name has to fit in the cache with its closing zero; a longer one counts as having no
    // maps.
    if (file.empty() || file.size() >= sizeof g_stored.file) return {};
    StoredMapsLock lock;
    // Within one operation the file is looked at once; what another thread read since is newer.
    if (t_steadyLooked && file == g_stored.file) return MapIn(g_stored.text, g_stored.length, upper);
    // Set only inside an operation. Outside one it stays false, and each call looks at the file's
    // status again.
    t_steadyLooked = t_steadyDepth > 0;
    struct stat now {};
    const bool present = ::stat(file.c_str(), &now) == 0 && S_ISREG(now.st_mode);
    // A file renamed into place shows as another inode, an edit in place as another size or time.
    // Two looks that both found no file count as the same.
    const bool same = file == g_stored.file && present == g_stored.present &&
                      (!present || (now.st_ino == g_stored.seen.st_ino && now.st_dev == g_stored.seen.st_dev &&
                                    now.st_size == g_stored.seen.st_size &&
                                    now.st_mtim.tv_sec == g_stored.seen.st_mtim.tv_sec &&
                                    now.st_mtim.tv_nsec == g_stored.seen.st_mtim.tv_nsec));
    if (!same) {
        std::memcpy(g_stored.file, file.c_str(), file.size() + 1);
        g_stored.present = present;
        // This status was taken before the text is read, so a change between the two leaves an
        // older status here and the next look reads again.
        g_stored.seen = now;
        g_stored.length = present ? ReadInto(file, g_stored.text, sizeof g_stored.text) : 0;
    }
    return MapIn(g_stored.text, g_stored.length, upper);
}

// The host directory of a drive letter, without a final slash ("/" for the file-system root);
// empty for a drive that is not mapped.
std::string DriveDirectory(char letter, bool makeOnDemand) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (const char* mapped = EnvironmentMap(upper)) return WithoutTrailingSlashes(mapped);
    if (std::string stored = StoredMap(upper); !stored.empty()) return stored;
    if (upper == 'Z') return "/";
    if (upper == 'C') {
        std::string dir = DefaultDriveC();
        // Only the built-in directory is ever made; one named by the environment or the stored
        // maps was returned above as it is.
        if (makeOnDemand && !dir.empty()) MakeDirectories(dir);
        return dir;
    }
    return {};
}

std::string Slashes(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    return text;
}

}  // namespace

// Follows the order of DriveDirectory and has to change with it, but makes no directory.
DriveSource DriveMapSource(char letter) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (EnvironmentMap(upper)) return DriveSource::Environment;
    if (!StoredMap(upper).empty()) return DriveSource::Stored;
    if (upper == 'Z' || (upper == 'C' && !DefaultDriveC().empty())) return DriveSource::BuiltIn;
    return DriveSource::None;
}

std::string DriveMapFile() {
    std::string store = SettingsStoreLocation();
    if (store.empty()) return {};
    // A relative store is tied to the current directory: "s/store" in "/home/u" gives
    // "/home/u/s/store.drives". The cache compares these full names, so a change of directory
    // cannot pass off one store's maps as another's.
    if (store[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        store = std::string(cwd) + "/" + store;
    }
    return store + ".drives";
}

std::map<char, std::string> StoredDriveMaps() {
    const std::string file = DriveMapFile();
    return file.empty() ? std::map<char, std::string>() : ParseMaps(ReadWhole(file));
}

bool StoreDriveMap(char letter, const std::string& directory, std::string& error) {
    const std::string file = DriveMapFile();
    if (file.empty()) {
        error = "there is no settings store to keep it beside: set REPMAN_SETTINGS or HOME";
        return false;
    }
    // Read from the file and not from the cache, which a steady operation may hold at an earlier
    // state.
    std::map<char, std::string> maps = StoredDriveMaps();
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    if (directory.empty()) {
        maps.erase(upper);
    } else {
        maps[upper] = WithoutTrailingSlashes(directory);
    }
    std::string text =
        "# Drive maps of repman for the settings store beside this file: LETTER=host directory.\n"
        "# Written by 'repman set drive' and 'repman unset drive'; REPMAN_DRIVE_<X> wins over a line here.\n";
    for (const auto& [drive, dir] : maps) text += std::string(1, drive) + "=" + dir + "\n";
    const auto cut = file.rfind('/');
    if (cut != std::string::npos && cut > 0) MakeDirectories(file.substr(0, cut));
    // Written beside it and renamed into place, so that a reader sees the old maps or the new.
    const std::string temporary = file + ".~" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure; otherwise this loop could go on without end.
        ok = put > 0;
        if (ok) done += static_cast<std::size_t>(put);
    }
    // Closing can still report a failed write, so it comes before the rename that would put the
    // file in place.
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        // The message is built before the unlink, which may change errno. A write of zero bytes
        // need not set errno, hence EIO as the fallback.
        error = "cannot write " + file + ": " + std::strerror(errno != 0 ? errno : EIO);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string ToHostPath(const std::string& path, bool makeDrive) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        std::string host = DriveDirectory(path[0], makeDrive);
        if (host.empty()) return {};
        if (path.size() == 2) return host;
        // The rest of the text, below the drive's directory, with slashes for backslashes.
        if (host == "/") host.clear();
        // With the root cleared to an empty text, "Z:\tmp" gives "/tmp" and not "//tmp".
        host.reserve(host.size() + path.size());
        // "C:x" is taken from the top of the drive, as "C:\x" is; no current directory is kept for
        // each drive.
        if (path[2] != '\\' && path[2] != '/') host += '/';
        for (std::size_t i = 2; i < path.size(); ++i) host += path[i] == '\\' ? '/' : path[i];
        return host.empty() ? std::string("/") : host;
    }
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        return {};  // UNC paths have no host directory
    }
    // No letter, no drive: "a\b" stays relative as "a/b", and "\a" becomes "/a" on the host.
    return Slashes(path, '\\', '/');
}

std::string ToDrivePath(const std::string& hostPath) {
    std::string absolute = hostPath;
    if (absolute.empty() || absolute[0] != '/') {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr) return Slashes(hostPath, '/', '\\');
        std::string cwd = buffer;
        absolute = absolute.empty() ? cwd : (cwd == "/" ? "/" : cwd + "/") + absolute;
    }
    char bestLetter = 0;
    std::size_t bestLength = 0;
    // Asks for every letter without making a directory. Each unmapped letter costs a look at the
    // maps file unless a SteadyDriveMaps scope is open.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string dir = DriveDirectory(letter, false);
        if (dir.empty()) continue;
        std::size_t length = 0;
        if (dir == "/") {
            // The root counts 1 and "/tmp" counts 5, so a drive on a deeper directory beats one on
            // the root.
            length = 1;
        } else if (absolute.compare(0, dir.size(), dir) == 0 &&
                   (absolute.size() == dir.size() || absolute[dir.size()] == '/')) {
            length = dir.size() + 1;
        } else {
            continue;
        }
        // Strictly longer, so of two drives on the same directory the earlier letter wins.
        if (length > bestLength) {
            bestLength = length;
            bestLetter = letter;
        }
    }
    if (bestLetter == 0) return Slashes(absolute, '/', '\\');
    const std::string dir = DriveDirectory(bestLetter, false);
    const std::string rest = dir == "/" ? absolute.substr(1) : absolute.substr(dir.size());
    std::string out(1, bestLetter);
    out += ":";
    std::string tail = Slashes(rest, '/', '\\');
    // The root's rest lacks its slash, and the drive's own directory leaves nothing: "/data" on D:
    // becomes "D:\".
    if (tail.empty() || tail[0] != '\\') tail.insert(tail.begin(), '\\');
    return out + tail;
}

}  // namespace repman::platform::posix

namespace repman::platform {

SteadyDriveMaps::SteadyDriveMaps() { ++posix::t_steadyDepth; }

// Only the end of the outermost scope allows a new look. The counter belongs to the thread, so a
// scope has to end on the thread that began it.
SteadyDriveMaps::~SteadyDriveMaps() {
    if (--posix::t_steadyDepth == 0) posix::t_steadyLooked = false;
}

}  // namespace repman::platform
