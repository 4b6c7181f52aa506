// The failure log's Win32 sink: standard error, a file opened for appending only, or the
// debugger's output (OutputDebugStringA), one call per line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/log_sink.h"
#include "platform/win32/win32.h"

namespace repman::platform {

// Call it straight after the failure, before anything else can set either number.
SystemError LastSystemError() { return {errno, ::GetLastError()}; }

// A Win32 error decides alone: ERROR_ACCESS_DENIED with ENOENT beside it gives Permission, and a
// Win32 error not listed gives Io without a look at errno.
FailureCode CodeOfSystemError(SystemError error) {
    // The Win32 error is the one the text names, when there is one.
    switch (error.windows) {
        // No Win32 error: errno decides in the second switch.
        case 0: break;
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: case ERROR_NOT_READY: return FailureCode::NotFound;
        case ERROR_DIRECTORY: case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS: return FailureCode::NotADirectory;
        case ERROR_ACCESS_DENIED: case ERROR_PRIVILEGE_NOT_HELD: return FailureCode::Permission;
        case ERROR_WRITE_PROTECT: return FailureCode::ReadOnly;
        case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return FailureCode::NoSpace;
        case ERROR_FILE_TOO_LARGE: return FailureCode::FileTooLarge;
        case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_BUSY: return FailureCode::Busy;
        case ERROR_FILENAME_EXCED_RANGE: case ERROR_BUFFER_OVERFLOW: return FailureCode::NameTooLong;
        case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return FailureCode::NoMemory;
        default: return FailureCode::Io;
    }
    switch (error.number) {
        case ENOENT: return FailureCode::NotFound;
        case ENOTDIR: case EEXIST: return FailureCode::NotADirectory;
        case EACCES: case EPERM: return FailureCode::Permission;
        case EROFS: return FailureCode::ReadOnly;
        case ENOSPC: return FailureCode::NoSpace;
        case EFBIG: return FailureCode::FileTooLarge;
        case EBUSY: case EAGAIN: return FailureCode::Busy;
        case EISDIR: return FailureCode::IsADirectory;
        case ENAMETOOLONG: return FailureCode::NameTooLong;
        case ENOMEM: return FailureCode::NoMemory;
        default: return FailureCode::Io;
    }
}

namespace log_detail {
namespace {

// Where WriteLine sends its lines, set by OpenSink. Nothing here locks the two variables, so
// OpenSink must have finished before other threads write.
HANDLE g_handle = INVALID_HANDLE_VALUE;
bool g_debug = false;

void WriteTo(HANDLE handle, const std::string& text) {
    DWORD written = 0;
    ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

// Picks the sink from REPMAN_LOG: "debug", "stderr" or else a file name. False means that the
// variable is missing or empty and no log is wanted. A file that cannot be opened still gives
// true, with standard error in its place.
bool OpenSink() {
    // Put back on each way out, so that logging a failure does not change the error its caller may
    // still want to read.
    const DWORD savedError = ::GetLastError();
    char target[kMaxPath] = {};
    const DWORD length = ::GetEnvironmentVariableA("REPMAN_LOG", target, sizeof target);
    if (length == 0) {
        ::SetLastError(savedError);
        return false;
    }
    // For a value that does not fit, the call returns the size needed and leaves the buffer's
    // content undefined, so `target` must not be used here.
    if (length >= sizeof target) {
        // A file name too long to open still asks for a log.
        g_handle = ::GetStdHandle(STD_ERROR_HANDLE);
        ::SetLastError(savedError);
        return true;
    }
    const std::string name(target, length);
    if (name == "debug") {
        g_debug = true;
    } else if (name == "stderr") {
        g_handle = ::GetStdHandle(STD_ERROR_HANDLE);
    } else {
        // Appending only: every write lands at the end, also with other writers of the file.
        g_handle = ::CreateFileA(target, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (g_handle == INVALID_HANDLE_VALUE) {
            // The reason is turned into text before GetStdHandle, which can set the last error
            // itself.
            const std::string why = ErrorText({0, ::GetLastError()});
            g_handle = ::GetStdHandle(STD_ERROR_HANDLE);
            WriteTo(g_handle, "repman: REPMAN_LOG: cannot open the log file " + name + " (" + why +
                                  "); logging to standard error\r\n");
        }
    }
    ::SetLastError(savedError);
    return true;
}

bool SinkIsSystemLog() { return false; }

void WriteLine(const std::string& line) {
    const DWORD savedError = ::GetLastError();
    // The debugger's output goes before the handle. GetStdHandle gives null to a process without a
    // standard error, so null is tested as well as INVALID_HANDLE_VALUE, and the line is then
    // dropped.
    if (g_debug) {
        ::OutputDebugStringA(line.c_str());
    } else if (g_handle != INVALID_HANDLE_VALUE && g_handle != nullptr) {
        WriteTo(g_handle, line);
    }
    ::SetLastError(savedError);
}

// The texts come from the "A" functions, in the ANSI code page, which need not be UTF-8.
bool TextsAreUtf8() { return false; }

const char* LineEnd() { return "\r\n"; }

std::string ErrorText(SystemError error) {
    if (error.windows == 0) return std::strerror(error.number);
    char text[512] = {};
    // FORMAT_MESSAGE_IGNORE_INSERTS leaves marks such as %1 in the text as they are; without it
    // the call would look for arguments that are not passed.
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(error.windows), 0, text, sizeof text, nullptr);
    std::string shown(text, length);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r' || shown.back() == ' ')) shown.pop_back();
    // A code the system has no text for gives length 0 and is shown by its number.
    if (shown.empty()) shown = "error " + std::to_string(error.windows);
    return shown;
}

std::string LocalTimeNow() {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    // A time such as 2024-03-05T07:08:09 takes 19 characters and the null. It is local time and
    // carries no zone.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute, now.wSecond);
    return text;
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

std::string ShownHostPath(const std::string&) { return {}; }

}  // namespace log_detail
}  // namespace repman::platform
