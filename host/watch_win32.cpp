// The watcher's Win32 side: an exclusively opened lock file per settings key, and console
// control events (Ctrl-C, Ctrl-Break, closing the console) as the stop request. Windows gets
// no change watch here: the runs follow the interval alone.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "host/watch.h"

namespace repman::cli {
namespace {

std::atomic<bool> g_stop{false};
HANDLE g_wake = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT ||
        event == CTRL_SHUTDOWN_EVENT) {
        g_stop = true;
        if (g_wake) ::SetEvent(g_wake);
        return TRUE;
    }
    return FALSE;
}

std::string Environment(const char* name) {
    char value[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
    return length == 0 || length >= sizeof value ? std::string() : std::string(value, length);
}

std::string ErrorText(DWORD error) {
    char text[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                    sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ')) --length;
    return length ? std::string(text, length) : "error " + std::to_string(error);
}

}  // namespace

bool ReadPlainFile(const std::string& hostPath, const std::function<void(const char*, std::size_t)>& take) {
    const HANDLE file = ::CreateFileA(hostPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // A device or a pipe reached through a name is no index file.
    bool ok = ::GetFileType(file) == FILE_TYPE_DISK;
    std::vector<char> piece(64 * 1024);
    while (ok) {
        DWORD got = 0;
        if (!::ReadFile(file, piece.data(), static_cast<DWORD>(piece.size()), &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        take(piece.data(), got);
    }
    ::CloseHandle(file);
    return ok;
}

// The registry has no file to put the lock beside: it lies in the user's local application data,
// named after the store's key, so watchers of one store share it and those of others do not.
std::string RunLock::PathForStore() {
    std::string base = Environment("LOCALAPPDATA");
    if (base.empty()) base = Environment("TEMP");
    if (base.empty()) return {};
    std::string key = Environment("REPMAN_SETTINGS");
    if (key.empty()) key = "Software\\repman";
    for (char& c : key) {
        if (c == '\\' || c == '/' || c == ':') c = '_';
    }
    return base + "\\repman\\" + key + ".watch-lock";
}

RunLock::~RunLock() { Release(); }

bool RunLock::Acquire(const std::function<bool()>& stop, std::string& error) {
    m_path = PathForStore();
    if (m_path.empty()) {
        error = "no place for the run lock: LOCALAPPDATA and TEMP are not set";
        return false;
    }
    ::CreateDirectoryA(m_path.substr(0, m_path.rfind('\\')).c_str(), nullptr);
    for (;;) {
        // Opened without sharing: a second opener fails until the holder closes it or dies.
        HANDLE handle = ::CreateFileA(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<long long>(handle);
            m_held = true;
            return true;
        }
        const DWORD why = ::GetLastError();
        if (why != ERROR_SHARING_VIOLATION && why != ERROR_ACCESS_DENIED) {
            error = "cannot open the run lock " + m_path + ": " + ErrorText(why);
            return false;
        }
        if (stop()) {
            error = "stopped";
            return false;
        }
        ::Sleep(5);
    }
}

void RunLock::Release() {
    if (m_held) ::CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    m_held = false;
    m_handle = -1;
}

struct WatchEvents::State {};

WatchEvents::WatchEvents() : m_state(new State) {}
WatchEvents::~WatchEvents() { delete m_state; }

bool WatchEvents::Start(std::string& error) {
    g_wake = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (g_wake == nullptr) {
        error = "cannot make an event: " + ErrorText(::GetLastError());
        return false;
    }
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    return true;
}

bool WatchEvents::CanWatchChanges() { return false; }

bool WatchEvents::WatchDirectory(const std::string&, std::string& error) {
    error = "this system reports no changes here";
    return false;
}

bool WatchEvents::StopRequested() const { return g_stop; }

WatchEvents::Woken WatchEvents::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (g_stop) return Woken::Stop;
        DWORD timeout = INFINITE;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return Woken::Time;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<DWORD>(std::min<long long>(ms, 24LL * 60 * 60 * 1000));
        }
        ::WaitForSingleObject(g_wake, timeout);
    }
}

}  // namespace repman::cli
