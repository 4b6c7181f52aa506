// Index files replaced as a whole: written beside the target and moved over it.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"

namespace repman::platform {
namespace {

// Written out once this much is buffered.
constexpr std::size_t kWriteChunk = 64 * 1024;

bool WriteAll(HANDLE handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t chunk = bytes.size() - done;
        const DWORD want = chunk > 0x40000000u ? 0x40000000u : static_cast<DWORD>(chunk);
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data() + done, want, &written, nullptr) || written != want) return false;
        done += written;
    }
    return true;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos) return path.substr(0, cut + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return ".";
}

}  // namespace

struct ReplacementFile::State {
    std::string target;
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string buffer;
    bool failed = false;

    bool FlushBuffer() {
        if (!failed && !WriteAll(handle, buffer)) failed = true;
        buffer.clear();
        return !failed;
    }

    void Discard() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
        if (!temporary.empty()) ::DeleteFileA(temporary.c_str());
        temporary.clear();
    }
};

ReplacementFile::ReplacementFile() = default;

ReplacementFile::~ReplacementFile() {
    if (m_state) m_state->Discard();
}

bool ReplacementFile::Open(const std::string& path) {
    if (m_state) m_state->Discard();
    m_state.reset();
    auto state = std::make_unique<State>();
    state->target = path;
    // In the target's own directory, so that the move is a rename on one volume.
    char name[MAX_PATH];
    if (::GetTempFileNameA(DirectoryOf(path).c_str(), "rep", 0, name) == 0) return false;
    state->temporary = name;
    state->handle = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (state->handle == INVALID_HANDLE_VALUE) {
        state->Discard();
        return false;
    }
    m_state = std::move(state);
    return true;
}

bool ReplacementFile::Write(const std::string& text) {
    if (!m_state || m_state->failed) return false;
    m_state->buffer += win32::WithCrLf(text);
    if (m_state->buffer.size() >= kWriteChunk) return m_state->FlushBuffer();
    return true;
}

bool ReplacementFile::Commit() {
    if (!m_state) return false;
    State& s = *m_state;
    bool ok = s.FlushBuffer() && ::FlushFileBuffers(s.handle);
    ok = ::CloseHandle(s.handle) && ok;
    s.handle = INVALID_HANDLE_VALUE;
    ok = ok && ::MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok) s.temporary.clear();
    s.Discard();
    m_state.reset();
    return ok;
}

}  // namespace repman::platform
