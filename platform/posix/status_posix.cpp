// File status and local time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/entry_status.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

namespace {

// Status of `name` relative to the directory `dirFd` (AT_FDCWD: the current directory), links
// followed.
bool StatusAt(int dirFd, const char* name, FileStatus& status) {
#if defined(STATX_BTIME)
    struct statx sx {};
    if (::statx(dirFd, name, 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) != 0) return false;
    status.size = static_cast<int64_t>(sx.stx_size);
    // A file system that keeps no birth time leaves the STATX_BTIME bit clear in the returned
    // mask, and stx_btime then holds nothing usable, so the modification time stands in.
    status.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
#else
    struct stat st {};
    if (::fstatat(dirFd, name, &st, 0) != 0) return false;
    status.size = static_cast<int64_t>(st.st_size);
    status.creationTime = st.st_mtime;
#endif
    return true;
}

}  // namespace

namespace posix {

// With `entryItself` the first lookup does not follow a link, so an ordinary entry costs one call
// and only a link costs a second one for its target. The result is false for a failed lookup and
// for a directory, and the fields after regularEntry are then left as they were.
bool EntryStatusAt(int dirFd, const char* name, EntryStatus& status, bool entryItself) {
    status.regularEntry = 0;
#if defined(STATX_BTIME)
    struct statx sx {};
    constexpr unsigned kMask = STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_CTIME | STATX_INO;
    const int own = entryItself ? AT_SYMLINK_NOFOLLOW : 0;
    // AT_STATX_DONT_SYNC accepts attributes the kernel already holds, so a network file system
    // need not ask its server, at the price of values that may be slightly old.
    if (::statx(dirFd, name, AT_STATX_DONT_SYNC | own, kMask, &sx) != 0) return false;
    // The second call overwrites sx with the target's values; a link whose target is missing fails
    // here.
    if (entryItself && S_ISLNK(sx.stx_mode) && ::statx(dirFd, name, AT_STATX_DONT_SYNC, kMask, &sx) != 0) return false;
    // Tested after the link was followed, so a link to a directory is refused like a directory.
    if (S_ISDIR(sx.stx_mode)) return false;
    if (entryItself && S_ISREG(sx.stx_mode)) status.regularEntry = 1;
    status.size = static_cast<int64_t>(sx.stx_size);
    status.modification = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    status.statusChange = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    status.creation = (sx.stx_mask & STATX_BTIME) ? FileTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec}
                                                  : status.modification;
    // Major number in the upper half, minor in the lower: major 8, minor 1 gives 0x800000001. The
    // fstatat branch stores st_dev in the system's own encoding, so device values of the two
    // branches do not compare.
    status.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    status.fileId = sx.stx_ino;
#else
    struct stat st {};
    if (::fstatat(dirFd, name, &st, entryItself ? AT_SYMLINK_NOFOLLOW : 0) != 0) return false;
    if (entryItself && S_ISLNK(st.st_mode) && ::fstatat(dirFd, name, &st, 0) != 0) return false;
    if (S_ISDIR(st.st_mode)) return false;
    if (entryItself && S_ISREG(st.st_mode)) status.regularEntry = 1;
    status.size = static_cast<int64_t>(st.st_size);
    status.modification = {st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)};
    status.statusChange = {st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec)};
    status.creation = status.modification;
    status.device = static_cast<uint64_t>(st.st_dev);
    status.fileId = static_cast<uint64_t>(st.st_ino);
#endif
    return true;
}

}  // namespace posix

bool GetEntryStatus(const std::string& path, EntryStatus& status) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    return posix::EntryStatusAt(AT_FDCWD, host.c_str(), status);
}

bool GetFileStatus(const std::string& path, FileStatus& status) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    return StatusAt(AT_FDCWD, host.c_str(), status);
}

// The one directory a reader keeps open. The text and the descriptor belong together: a descriptor
// of -1 goes with an empty text.
struct FileStatusReader::State {
    std::string directoryText;  // the path text up to and including its last separator
    int directoryFd = -1;

    ~State() { Forget(); }
    void Forget() {
        if (directoryFd >= 0) ::close(directoryFd);
        directoryFd = -1;
        directoryText.clear();
    }
};

FileStatusReader::FileStatusReader() : m_state(std::make_unique<State>()) {}
FileStatusReader::~FileStatusReader() = default;

// Keeps the directory of the last path open, so a run of paths in one directory resolves it once.
// The descriptor stays with the directory it opened, even if that is renamed meanwhile. The state
// has no lock, so one reader must not serve two threads at once.
bool FileStatusReader::Get(const std::string& path, FileStatus& status) {
    const std::size_t cut = path.find_last_of("\\/");
    // A name without a directory part, or one that ends with a separator: nothing to keep open.
    if (cut == std::string::npos || cut + 1 == path.size()) return GetFileStatus(path, status);
    State& s = *m_state;
    // The text is compared exactly: "D:/a/" after "D:\a\" opens the directory again.
    if (s.directoryFd < 0 || path.compare(0, cut + 1, s.directoryText) != 0) {
        // Forgotten before the new open, so a failure below cannot leave the old descriptor in
        // use.
        s.Forget();
        const std::string directory = path.substr(0, cut + 1);
        const std::string host = posix::ToHostPath(directory);
        if (host.empty()) return false;
        s.directoryFd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Opening needs read permission on the directory, while a lookup through it needs only
        // search permission, so the whole path may still succeed. Nothing is remembered, and the
        // next call tries to open again.
        if (s.directoryFd < 0) return GetFileStatus(path, status);
        s.directoryText = directory;
    }
    // For "D:\a\b.txt" cut is 4, and the name passed on is "b.txt".
    return StatusAt(s.directoryFd, path.c_str() + cut + 1, status);
}

// mktime normalises fields out of range instead of failing: 30 February 2023 becomes 2 March.
bool LocalTimeToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                           int64_t& utcSeconds) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative value lets mktime decide whether daylight saving time applies at that moment.
    fields.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&fields);
    // -1 is also the valid time one second before the epoch, so only errno, cleared before the
    // call, tells a failure from it.
    if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
    utcSeconds = static_cast<int64_t>(t);
    return true;
}

}  // namespace repman::platform
