// The failure log's POSIX sink: standard error, a file opened with O_APPEND, or the system log's
// datagram socket, each written with one non-blocking write per line.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/log_sink.h"
#include "platform/posix/drive_map.h"
#include "platform/posix/fd_io.h"

namespace repman::platform {

SystemError LastSystemError() { return {errno, 0}; }

FailureCode CodeOfSystemError(SystemError error) {
    switch (error.number) {
        case ENOENT: case ENXIO: case ENODEV: return FailureCode::NotFound;
        // mkdir answers EEXIST only where something other than a directory stands (the caller
        // looked): the level cannot be a directory.
        case ENOTDIR: case EEXIST: return FailureCode::NotADirectory;
        case EACCES: case EPERM: return FailureCode::Permission;
        case EROFS: return FailureCode::ReadOnly;
        case ENOSPC: case EDQUOT: return FailureCode::NoSpace;
        case EFBIG: return FailureCode::FileTooLarge;
        case EBUSY: case EAGAIN: case ETXTBSY: return FailureCode::Busy;
        case EISDIR: return FailureCode::IsADirectory;
        case ENAMETOOLONG: return FailureCode::NameTooLong;
        case ENOMEM: return FailureCode::NoMemory;
        default: return FailureCode::Io;
    }
}

namespace log_detail {
namespace {

int g_fd = -1;          // standard error or the log file
int g_socket = -1;      // the system log
bool g_systemLog = false;

// LOG_USER | LOG_WARNING: a failure passed over is worth a look, not an alarm.
constexpr int kPriority = (1 << 3) | 4;

// Writes `text` in one call when the target can take it now; loses it otherwise.
void WriteNow(int fd, const std::string& text) {
    const int saved = errno;
    {
        // A pipe nobody reads or the file size limit must not end the host over a log line.
        posix::QuietSignals quiet;
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        }
    }
    errno = saved;
}

bool OpenSystemLog() {
    // The system log's socket; tests name one of their own.
    const char* path = std::getenv("REPMAN_LOG_SYSLOG_SOCKET");
    if (path == nullptr || *path == '\0') path = "/dev/log";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, path);
    g_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (g_socket < 0) return false;
    // Connected once; a system log restarted later is reconnected by the next process.
    if (::connect(g_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(g_socket);
        g_socket = -1;
        return false;
    }
    return true;
}

}  // namespace

bool OpenSink() {
    const int saved = errno;
    const char* target = std::getenv("REPMAN_LOG");
    if (target == nullptr || *target == '\0') return false;
    const std::string name = target;
    if (name == "stderr") {
        g_fd = STDERR_FILENO;
    } else if (name == "syslog") {
        g_systemLog = OpenSystemLog();
        if (!g_systemLog) {
            g_fd = STDERR_FILENO;
            WriteNow(g_fd, "repman: REPMAN_LOG=syslog: the system log cannot be reached (" +
                               std::string(std::strerror(errno)) + "); logging to standard error\n");
        }
    } else {
        g_fd = ::open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
        if (g_fd < 0) {
            // The operator asked for a log: say where the lines go instead of losing them all.
            const std::string why = std::strerror(errno);
            g_fd = STDERR_FILENO;
            WriteNow(g_fd, "repman: REPMAN_LOG: cannot open the log file " + name + " (" + why +
                               "); logging to standard error\n");
        }
    }
    errno = saved;
    return true;
}

bool SinkIsSystemLog() { return g_systemLog; }

void WriteLine(const std::string& line) {
    if (g_systemLog) {
        const int saved = errno;
        const std::string message = "<" + std::to_string(kPriority) + ">" + line;
        ::send(g_socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        errno = saved;
        return;
    }
    if (g_fd >= 0) WriteNow(g_fd, line);
}

bool TextsAreUtf8() { return true; }

const char* LineEnd() { return "\n"; }

std::string ErrorText(SystemError error) {
    char buffer[256];
    // The GNU form answers a text that may or may not be the buffer.
    return ::strerror_r(error.number, buffer, sizeof buffer);
}

std::string LocalTimeNow() {
    const time_t now = ::time(nullptr);
    tm local{};
    char text[32] = "?";
    if (::localtime_r(&now, &local) != nullptr) ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::string ShownHostPath(const std::string& pathText) {
    const int saved = errno;
    std::string host = posix::ToHostPath(pathText, false);
    errno = saved;
    return host == pathText ? std::string() : host.empty() ? std::string("maps to no host directory") : host;
}

}  // namespace log_detail
}  // namespace repman::platform
