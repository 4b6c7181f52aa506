// The accounting file: opened without sharing, appended to in one piece.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"

namespace repman::platform {

struct ExclusiveAppendFile::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool created = false;  // the open made the file
};

ExclusiveAppendFile::ExclusiveAppendFile() = default;

ExclusiveAppendFile::~ExclusiveAppendFile() {
    Close();
}

bool ExclusiveAppendFile::Open(const std::string& path) {
    Close();
    m_heldElsewhere = false;
    if (!win32::PathTextFits(path)) return false;
    // Share mode 0: no other opener, in this process or another, gets the file while it is held.
    // DELETE access, so that a file this open made can go again while it is still held. Another
    // writer holds the file for the few milliseconds of its record: the open is tried again until
    // it lets go, and refused only when the file is still held at the deadline.
    const ULONGLONG deadline = ::GetTickCount64() + kHeldWaitMilliseconds;
    HANDLE handle;
    for (;;) {
        handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) break;
        const DWORD why = ::GetLastError();
        if (why != ERROR_SHARING_VIOLATION || ::GetTickCount64() >= deadline) {
            m_heldElsewhere = why == ERROR_SHARING_VIOLATION;
            ::SetLastError(why);
            return false;
        }
        ::Sleep(1);
    }
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    m_state = std::make_unique<State>();
    m_state->handle = handle;
    m_state->created = !existed;
    return true;
}

bool ExclusiveAppendFile::AppendWhole(const std::string& text) {
    if (!m_state) return false;
    const HANDLE handle = m_state->handle;
    LARGE_INTEGER before;
    const LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, &before, FILE_END)) return false;

    // A writer that died part way through a line left it without its end: it is ended first, so
    // that this text starts a line of its own. A line cut between its CR and its LF gets the LF.
    std::string bytes;
    if (before.QuadPart > 0) {
        LARGE_INTEGER last;
        last.QuadPart = before.QuadPart - 1;
        char byte = '\n';
        DWORD read = 0;
        if (!::SetFilePointerEx(handle, last, nullptr, FILE_BEGIN) || !::ReadFile(handle, &byte, 1, &read, nullptr) ||
            read != 1 || !::SetFilePointerEx(handle, before, nullptr, FILE_BEGIN)) {
            return false;
        }
        if (byte == '\r') {
            bytes = "\n";
        } else if (byte != '\n') {
            bytes = "\r\n";
        }
    }
    bytes += win32::WithCrLf(text);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const std::size_t chunk = bytes.size() - done;
        const DWORD want = chunk > 0x40000000u ? 0x40000000u : static_cast<DWORD>(chunk);
        DWORD written = 0;
        ok = ::WriteFile(handle, bytes.data() + done, want, &written, nullptr) && written == want;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(handle);
    if (!ok) {
        // No half record stays behind: the file goes back to its length before the call.
        if (::SetFilePointerEx(handle, before, nullptr, FILE_BEGIN)) ::SetEndOfFile(handle);
        ::FlushFileBuffers(handle);
        if (m_state->created && before.QuadPart == 0) {
            // The file did not exist before this open: it goes when it is closed, rather than
            // stay empty. Nobody else can hold it in between.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
        }
    } else {
        m_state->created = false;
    }
    return ok;
}

bool ExclusiveAppendFile::Close() {
    if (!m_state) return true;
    const bool ok = ::CloseHandle(m_state->handle) != 0;
    m_state.reset();
    return ok;
}

}  // namespace repman::platform
