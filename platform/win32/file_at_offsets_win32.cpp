/*
 * Reads pieces of one disk file at offsets the caller names, with the handle and the size taken at
 * opening kept in the State. Open begins with a fresh State, so a failed open leaves no earlier
 * file behind and a size of 0. ReadAt gives fewer bytes than asked, and still true, when the file
 * ends first.
 */
#include "platform/file_at_offsets.h"

#include "platform/win32/win32.h"

namespace repman::platform {

struct FileAtOffsets::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    uint64_t size = 0;
    ~State() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

FileAtOffsets::FileAtOffsets() : m_state(std::make_unique<State>()) {}
FileAtOffsets::~FileAtOffsets() = default;

bool FileAtOffsets::Open(const std::string& path, uint64_t limit) {
    m_state = std::make_unique<State>();
    const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    m_state->handle = handle;
    LARGE_INTEGER size;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size) || size.QuadPart < 0 ||
        static_cast<uint64_t>(size.QuadPart) > limit) {
        m_state = std::make_unique<State>();
        return false;
    }
    m_state->size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

uint64_t FileAtOffsets::Size() const { return m_state->size; }

bool FileAtOffsets::ReadAt(uint64_t offset, std::size_t size, std::string& bytes) const {
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
        // The offset goes with each read, so reads on other threads do not move it.
        OVERLAPPED at{};
        const uint64_t from = offset + done;
        at.Offset = static_cast<DWORD>(from & 0xffffffffu);
        // The offset travels in two halves: 0x100000005 goes as Offset 5 and OffsetHigh 1.
        at.OffsetHigh = static_cast<DWORD>(from >> 32);
        DWORD n = 0;
        if (!::ReadFile(m_state->handle, bytes.data() + done, static_cast<DWORD>(size - done), &n, &at)) {
            // With an offset given, a read that starts at or past the end fails with this error
            // instead of giving 0 bytes.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return bytes.clear(), false;
        }
        if (n == 0) break;
        done += n;
    }
    bytes.resize(done);
    return true;
}

}  // namespace repman::platform
