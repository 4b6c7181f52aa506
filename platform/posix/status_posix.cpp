// File status and local time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"

namespace repman::platform {

bool GetFileStatus(const std::string& path, FileStatus& status) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
#if defined(STATX_BTIME)
    struct statx sx {};
    if (::statx(AT_FDCWD, host.c_str(), 0, STATX_BTIME | STATX_MTIME | STATX_SIZE, &sx) == 0) {
        status.size = static_cast<int64_t>(sx.stx_size);
        status.creationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
        return true;
    }
    return false;
#else
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) return false;
    status.size = static_cast<int64_t>(st.st_size);
    status.creationTime = st.st_mtime;
    return true;
#endif
}

bool LocalTimeToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                           int64_t& utcSeconds) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    errno = 0;
    const std::time_t t = std::mktime(&fields);
    if (t == static_cast<std::time_t>(-1) && errno != 0) return false;
    utcSeconds = static_cast<int64_t>(t);
    return true;
}

}  // namespace repman::platform
