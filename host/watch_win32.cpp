// The watcher's Win32 side: an exclusively opened lock file per settings key, console control
// events (Ctrl-C, Ctrl-Break, closing the console) as the stop request, and ReadDirectoryChangesW
// on a handle of the index directory for its changes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/watch.h"
#include "platform/platform.h"
#include "platform/store_location.h"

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
    std::string key = platform::SettingsStoreLocation();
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

// The watched directory is followed by its path, as on POSIX. The handle is opened with every
// sharing right, so the directory can still be removed or renamed; a removed one stays "delete
// pending", its name taken, until the last handle goes, so the handle is closed as soon as the
// directory is seen to go. The path is looked at once a second: a directory made again, or another
// one renamed into its place, is watched from then on.
struct WatchEvents::State {
    std::string directory;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE done = nullptr;  // signalled when a read of changes completes
    OVERLAPPED overlapped{};
    bool pending = false;   // a read of changes is outstanding
    bool present = false;   // a directory was at the path when last looked at
    BY_HANDLE_FILE_INFORMATION identity{};
    std::vector<DWORD> buffer = std::vector<DWORD>(16 * 1024);  // DWORD-aligned, as the call needs

    ~State() {
        Close();
        if (done) ::CloseHandle(done);
    }

    void Close() {
        if (handle == INVALID_HANDLE_VALUE) return;
        if (pending) {
            ::CancelIo(handle);
            DWORD ignored = 0;
            ::GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
        }
        ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        pending = false;
    }

    static bool Same(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
        return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
               a.nFileIndexLow == b.nFileIndexLow;
    }

    // Asks for the next changes. False when the directory does not take the request (it is going).
    bool Arm() {
        if (done == nullptr) done = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (done == nullptr) return false;
        ::ResetEvent(done);
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done;
        pending = ::ReadDirectoryChangesW(handle, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                                          FALSE,
                                          FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION,
                                          nullptr, &overlapped, nullptr) != 0;
        return pending;
    }

    // Watches the directory at the path, if one is there. False with the system's error when none can be.
    bool Open() {
        Close();
        handle = ::CreateFileA(directory.c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        if (!::GetFileInformationByHandle(handle, &identity) ||
            !(identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !Arm()) {
            const DWORD why = ::GetLastError();
            Close();
            ::SetLastError(why ? why : ERROR_DIRECTORY);
            return false;
        }
        present = true;
        return true;
    }

    // Whether the handle is on the directory that is at the path now.
    bool OnTheDirectoryAtThePath() const {
        if (handle == INVALID_HANDLE_VALUE) return false;
        const HANDLE now = ::CreateFileA(directory.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (now == INVALID_HANDLE_VALUE) return false;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool same = ::GetFileInformationByHandle(now, &info) && Same(info, identity);
        ::CloseHandle(now);
        return same;
    }

    // Whether the directory holds no entry at all. A storage directory holds at least the index
    // files; an empty one may be one that is being removed. Read through a handle with every
    // sharing right: a search handle (FindFirstFile) does not share deletion, so while it is open
    // the directory can be neither removed nor renamed, and this look comes once a second.
    bool Empty() const {
        const HANDLE listing = ::CreateFileA(directory.c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (listing == INVALID_HANDLE_VALUE) return true;
        std::vector<DWORD> entries(4 * 1024);  // DWORD-aligned, as the call needs
        bool empty = true;
        for (FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
             empty && ::GetFileInformationByHandleEx(listing, what, entries.data(),
                                                     static_cast<DWORD>(entries.size() * sizeof(DWORD)));
             what = FileIdBothDirectoryInfo) {
            const auto* base = reinterpret_cast<const BYTE*>(entries.data());
            for (DWORD offset = 0;;) {
                const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(base + offset);
                const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
                if (name != L"." && name != L"..") {
                    empty = false;
                    break;
                }
                if (entry->NextEntryOffset == 0) break;
                offset += entry->NextEntryOffset;
            }
        }
        ::CloseHandle(listing);
        return empty;
    }

    enum class Found { Same, Gone, New };
    // Looks at the path again: the directory watched is still there, none is, or another one is
    // (which is watched from now on).
    Found Check() {
        if (OnTheDirectoryAtThePath()) {
            if (!Empty()) return Found::Same;
            // Removed while this handle kept it (its name stays taken until the last handle goes):
            // let go of it, so that the removal can end, and look again.
            const BY_HANDLE_FILE_INFORMATION before = identity;
            Close();
            if (!Open()) {
                present = false;
                return Found::Gone;
            }
            // Anything made while no handle was open has not been seen.
            return Same(before, identity) && Empty() ? Found::Same : Found::New;
        }
        const bool had = present;
        if (Open()) return Found::New;
        present = false;
        return had ? Found::Gone : Found::Same;
    }
};

namespace {

// Whether a change of this name can change the index: the index files and their writers'
// temporaries are the watcher's own doing. Names compare without letter case, as the file system does.
bool Counts(const std::wstring& wide) {
    if (wide.empty()) return true;
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string name(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), name.data(), length, nullptr,
                              nullptr);
    }
    return ::lstrcmpiA(name.c_str(), "index.htm") != 0 && ::lstrcmpiA(name.c_str(), "00Index") != 0 &&
           !platform::IsReplacementTemporaryName(name);
}

}  // namespace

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

bool WatchEvents::CanWatchChanges() { return true; }

bool WatchEvents::WatchDirectory(const std::string& directory, std::string& error) {
    State& s = *m_state;
    if (directory == s.directory) return true;
    s.Close();
    s.present = false;
    s.directory = directory;
    if (s.Open()) return true;
    // A directory that is not there yet is waited for; one that cannot be watched is an error.
    const DWORD why = ::GetLastError();
    if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) return true;
    error = ErrorText(why);
    s.directory.clear();
    return false;
}

bool WatchEvents::DirectoryPresent() {
    State& s = *m_state;
    if (s.directory.empty()) return true;
    s.Check();
    return s.present;
}

bool WatchEvents::StopRequested() const { return g_stop; }

WatchEvents::Woken WatchEvents::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    State& s = *m_state;
    for (;;) {
        if (g_stop) return Woken::Stop;
        DWORD timeout = INFINITE;
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return Woken::Time;
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            timeout = static_cast<DWORD>(std::min<long long>(ms, 24LL * 60 * 60 * 1000));
        }
        // The path is looked at once a second, whatever the reads of changes said.
        if (!s.directory.empty() && timeout > 1000) timeout = 1000;
        const HANDLE handles[2] = {g_wake, s.done};
        const DWORD woken = ::WaitForMultipleObjects(s.pending ? 2 : 1, handles, FALSE, timeout);
        if (g_stop) return Woken::Stop;
        bool counted = false;
        if (s.pending && woken == WAIT_OBJECT_0 + 1) {
            s.pending = false;
            DWORD bytes = 0;
            if (::GetOverlappedResult(s.handle, &s.overlapped, &bytes, FALSE)) {
                // No bytes: more changes than the buffer holds; anything may have changed.
                if (bytes == 0) counted = true;
                const auto* base = reinterpret_cast<const BYTE*>(s.buffer.data());
                for (DWORD offset = 0; bytes > 0 && offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
                    const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
                    if (Counts(std::wstring(info->FileName, info->FileNameLength / sizeof(WCHAR)))) counted = true;
                    if (info->NextEntryOffset == 0) break;
                    offset += info->NextEntryOffset;
                }
                if (!s.Arm()) s.Close();
            } else if (::GetLastError() == ERROR_NOTIFY_ENUM_DIR) {
                counted = true;
                if (!s.Arm()) s.Close();
            } else {
                // The directory is going (delete pending): let go of it, so that it can.
                s.Close();
            }
        }
        if (!s.directory.empty()) {
            switch (s.Check()) {
                case State::Found::New: return Woken::Change;  // its files have not been indexed yet
                case State::Found::Gone: return Woken::Gone;
                case State::Found::Same: break;
            }
        }
        if (counted && s.handle != INVALID_HANDLE_VALUE) return Woken::Change;
    }
}

}  // namespace repman::cli
