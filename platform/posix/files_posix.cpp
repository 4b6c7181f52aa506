// Directories, file copy and the existence probe.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {
namespace {

bool MakeOneDirectory(const std::string& path) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return errno = ENOENT, false;  // a drive that maps to nowhere is missing
    return ::mkdir(host.c_str(), 0777) == 0;
}

}  // namespace

bool MakeDirectory(const std::string& path) {
    return MakeOneDirectory(path);
}

bool CreateDirectory(const std::string& path) {
    return MakeOneDirectory(path);
}

bool ChangeDirectory(const std::string& path) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    return ::chdir(host.c_str()) == 0;
}

bool CopyFile(const std::string& existingFile, const std::string& newFile, bool failIfExists) {
    const std::string from = posix::ToHostPath(existingFile);
    const std::string to = posix::ToHostPath(newFile);
    if (from.empty() || to.empty()) return errno = ENOENT, false;

    // Without waiting: a named pipe in the source would otherwise hold the copy until a writer came.
    const int in = posix::OpenRetrying(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    posix::ClearNonBlocking(in);
    // A file copied onto itself would be emptied by the truncation below; Windows refuses it.
    struct stat target {};
    if (::stat(to.c_str(), &target) == 0 && target.st_dev == st.st_dev && target.st_ino == st.st_ino) {
        ::close(in);
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (failIfExists ? O_EXCL : O_TRUNC);
    const int out = posix::OpenRetrying(to.c_str(), flags, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    // Only a regular file is copied over; a pipe or a device in the target's place stays as it is.
    struct stat written {};
    if (::fstat(out, &written) != 0 || !S_ISREG(written.st_mode)) {
        ::close(out);
        ::close(in);
        return false;
    }
    posix::ClearNonBlocking(out);
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (!posix::WriteAll(out, buffer, static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    if (::close(out) != 0) ok = false;
    return ok;
}

bool IsDirectory(const std::string& path) {
    const std::string host = posix::ToHostPath(path);
    struct stat st {};
    return !host.empty() && ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CanOpenForReading(const std::string& path) {
    const std::string host = posix::ToHostPath(path);
    if (host.empty()) return false;
    const int fd = posix::OpenRetrying(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // Windows cannot open a directory as a file; a directory of that name does not count here.
    struct stat st {};
    const bool isFile = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return isFile;
}

}  // namespace repman::platform
