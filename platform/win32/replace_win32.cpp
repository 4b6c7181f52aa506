// Index files replaced as a whole: written beside the target and moved over it.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"
#include "platform/temporary_name.h"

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

std::string NameOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    if (cut != std::string::npos) return path.substr(cut + 1);
    return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
}

bool ProcessIsGone(unsigned long processId) {
    if (processId == ::GetCurrentProcessId()) return false;
    const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return !running;
}

// Removes what writers of the same target left when they died: files of the reserved form of
// this computer whose process is gone, or of any computer that are older than any run takes.
void RemoveStaleTemporaries(const std::string& path, const std::string& ownHost) {
    const std::string target = NameOf(path);
    // The directory part as the path spells it: "D:\\Data\\", "D:" or nothing.
    const std::string prefix = path.substr(0, path.size() - target.size());
    WIN32_FIND_DATAA data;
    const HANDLE find = ::FindFirstFileA((prefix + target + ".~*.tmp").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    ::GetSystemTimeAsFileTime(&nowTime);
    const int64_t now = win32::FileTimeToUnixSeconds(nowTime);
    TemporaryNameParts parts;
    do {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        if (!ParseReplacementTemporaryName(data.cFileName, parts) || parts.targetName != target) continue;
        const int64_t age = now - win32::FileTimeToUnixSeconds(data.ftLastWriteTime);
        if (TemporaryIsLeftOver(parts, ownHost, age, ProcessIsGone)) ::DeleteFileA((prefix + data.cFileName).c_str());
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
}

}  // namespace

void RemoveLeftoverTemporaries(const std::string& path, const std::vector<std::string>* /*temporaries*/) {
    if (!win32::PathTextFits(path)) return;
    RemoveStaleTemporaries(path, TemporaryNameHost(HostName()));
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!::GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

// A move here is written through as it is made: nothing is left for a later sync.
struct DirectorySync::State {};
DirectorySync::DirectorySync() : m_state(std::make_unique<State>()) {}
DirectorySync::~DirectorySync() { Sync(); }
void DirectorySync::Sync() {}

struct ReplacementFile::State {
    std::string target;
    std::unique_ptr<MultiHash> digest;  // of the bytes written, when asked for
    std::string temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string buffer;
    bool failed = false;
    bool setTime = false;
    int64_t modifiedNs = 0;
    // WriteOut's outcome, for Commit: the bytes are on the disk and nothing was written since;
    // or the system's reason it failed, given back to the thread that commits.
    bool writtenOut = false;
    DWORD writeOutError = 0;

    bool FlushBuffer() {
        if (!failed && digest) digest->Update(buffer.data(), buffer.size());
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

bool ReplacementFile::Open(const std::string& path, const std::vector<std::string>& /*temporaries*/) {
    return Open(path);
}

bool ReplacementFile::OpenWith(const std::string& path, const std::vector<std::string>* /*temporaries*/) {
    return Open(path);
}

bool ReplacementFile::Open(const std::string& path) {
    if (m_state) m_state->Discard();
    m_state.reset();
    auto state = std::make_unique<State>();
    state->target = path;
    if (!win32::PathTextFits(path)) return false;
    const std::string ownHost = TemporaryNameHost(HostName());
    RemoveStaleTemporaries(path, ownHost);
    // In the target's own directory, so that the move is a rename on one volume, and named in
    // the reserved form, so that no listing shows it.
    static LONG counter = 0;
    const std::string directoryPart = path.substr(0, path.size() - NameOf(path).size());
    for (unsigned attempt = 0; attempt < 100 && state->handle == INVALID_HANDLE_VALUE; ++attempt) {
        const unsigned long long unique = (static_cast<unsigned long long>(::GetTickCount()) << 20) ^
                                          (static_cast<unsigned long long>(::InterlockedIncrement(&counter)) << 8) ^
                                          attempt;
        const std::string candidate =
            directoryPart + ReplacementTemporaryName(NameOf(path), ownHost, ::GetCurrentProcessId(), unique);
        if (!win32::PathTextFits(candidate)) return false;
        // With the right to read its attributes, so that Commit can tell which file it wrote.
        state->handle = ::CreateFileA(candidate.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (state->handle != INVALID_HANDLE_VALUE) {
            state->temporary = candidate;
        } else if (::GetLastError() != ERROR_FILE_EXISTS && ::GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    if (state->handle == INVALID_HANDLE_VALUE) return false;
    m_state = std::move(state);
    return true;
}

bool ReplacementFile::Write(std::string_view text) {
    if (!m_state || m_state->failed) return false;
    m_state->writtenOut = false;
    m_state->buffer += win32::WithCrLf(text);
    if (m_state->buffer.size() >= kWriteChunk) return m_state->FlushBuffer();
    return true;
}

bool ReplacementFile::WriteBytes(std::string_view bytes) {
    if (!m_state || m_state->failed) return false;
    m_state->writtenOut = false;
    m_state->buffer += bytes;
    if (m_state->buffer.size() >= kWriteChunk) return m_state->FlushBuffer();
    return true;
}

void ReplacementFile::SetModificationTime(int64_t modifiedNs) {
    if (!m_state) return;
    m_state->writtenOut = false;
    m_state->setTime = true;
    m_state->modifiedNs = modifiedNs;
}

void ReplacementFile::DigestBytes() {
    if (m_state && !m_state->digest) m_state->digest = std::make_unique<MultiHash>(HashBit(HashKind::Sha256));
}

bool ReplacementFile::Commit() {
    PlacedFile ignored;
    return Commit(ignored);
}

bool ReplacementFile::WriteOut() {
    if (!m_state) return false;
    State& s = *m_state;
    if (s.writtenOut) return true;
    if (s.writeOutError != 0) return false;
    bool ok = s.FlushBuffer();
    if (ok && s.setTime) {
        // FILETIME counts 100 ns from 1601-01-01.
        const auto ticks = static_cast<ULONGLONG>(s.modifiedNs / 100 + 116444736000000000LL);
        FILETIME modified;
        modified.dwLowDateTime = static_cast<DWORD>(ticks);
        modified.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        ok = ::SetFileTime(s.handle, nullptr, nullptr, &modified) != 0;
    }
    ok = ok && ::FlushFileBuffers(s.handle);
    s.writtenOut = ok;
    if (!ok) {
        const DWORD error = ::GetLastError();
        s.writeOutError = error != 0 ? error : ERROR_WRITE_FAULT;
    }
    return ok;
}

bool ReplacementFile::Commit(PlacedFile& placed, DirectorySync& /*sync*/) {
    return Commit(placed);
}

// What is buffered is written out; the system writes it back on its own meanwhile.
bool ReplacementFile::StartWriteOut() {
    if (!m_state) return false;
    State& s = *m_state;
    if (s.FlushBuffer()) return true;
    // Kept for the commit, which fails with it.
    if (s.writeOutError == 0) {
        const DWORD error = ::GetLastError();
        s.writeOutError = error != 0 ? error : ERROR_WRITE_FAULT;
    }
    return false;
}

bool ReplacementFile::Commit(PlacedFile& placed) {
    placed = PlacedFile{};
    if (!m_state) return false;
    State& s = *m_state;
    bool ok = WriteOut();
    if (!ok) ::SetLastError(s.writeOutError);
    // Which file this is, from its own handle: once moved, the name may lead to another's.
    BY_HANDLE_FILE_INFORMATION info;
    if (ok && ::GetFileInformationByHandle(s.handle, &info)) {
        placed.written.size =
            static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        placed.written.volume = info.dwVolumeSerialNumber;
        placed.written.fileId = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    if (ok && s.digest) {
        std::vector<std::string> hex = s.digest->Finish();
        if (s.digest->Ok()) placed.sha256 = std::move(hex[static_cast<unsigned>(HashKind::Sha256)]);
    }
    ok = ::CloseHandle(s.handle) && ok;
    s.handle = INVALID_HANDLE_VALUE;
    if (ok) RunCommitHook(s.target, CommitStep::BeforeRename);
    ok = ok && ::MoveFileExA(s.temporary.c_str(), s.target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok) RunCommitHook(s.target, CommitStep::AfterRename);
    // A move written through is durable once it returns.
    if (ok) RunCommitHook(s.target, CommitStep::RenameSynced);
    if (ok) s.temporary.clear();
    if (!ok) placed = PlacedFile{};
    s.Discard();
    m_state.reset();
    return ok;
}

}  // namespace repman::platform

namespace repman::platform {

// A replaced file is released within MoveFileEx here: nothing is left to wait for.
void WaitForReleasedFilesForTests() {}

}  // namespace repman::platform
