// Directory search with FindFirstFileW and its family: the directory as the file system holds it,
// so that a name the ANSI code page cannot hold is still seen, and yielded in UTF-8 when asked.
#include "platform/win32/win32.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace repman::platform {
namespace {

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

// The absolute form of the directory part of a search text, ending with a backslash. An empty
// part is the current directory; "D:" is the current directory of drive D, as the search takes it.
std::wstring FullDirectoryPrefix(const std::string& directory) {
    if (!win32::PathTextFits(directory + "*")) return {};
    const std::wstring text = directory.empty() ? std::wstring(L".") : win32::WideFromCodePage(directory);
    if (text.empty()) return {};
    const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::vector<wchar_t> buffer(needed + 1, L'\0');
    const DWORD length =
        ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return {};
    std::wstring full(buffer.data(), length);
    if (full.back() != L'\\' && full.back() != L'/') full += L'\\';
    return full;
}

FileTime FromFileTime(const FILETIME& time) {
    const int64_t ticks = win32::FileTimeTicks(time) - win32::kUnixEpochTicks;
    int64_t seconds = ticks / win32::kTicksPerSecond;
    int64_t rest = ticks % win32::kTicksPerSecond;
    if (rest < 0) {
        rest += win32::kTicksPerSecond;
        --seconds;
    }
    return {seconds, static_cast<uint32_t>(rest * 100)};
}

}  // namespace

void win32::FillEntryStatus(const FILETIME& creation, const FILETIME& lastWrite, DWORD sizeHigh, DWORD sizeLow,
                     EntryStatus& status) {
    status.size = static_cast<int64_t>((static_cast<uint64_t>(sizeHigh) << 32) | sizeLow);
    status.creation = FromFileTime(creation);
    status.modification = FromFileTime(lastWrite);
    status.statusChange = status.modification;
    status.device = 0;
    status.fileId = 0;
}

bool ReadDirectoryStatuses(const std::string& directory, const std::function<StatusSlot(std::string_view name)>& wanted,
                           std::string& fullPrefix, unsigned threads, const NamesReadFunction& namesRead) {
    const std::wstring prefix = FullDirectoryPrefix(directory);
    if (prefix.empty()) return false;
    fullPrefix = win32::Utf8FromWide(prefix);
    const std::wstring searchText = win32::WideFromCodePage(directory) + L"*";

    // The basic level leaves out the short 8.3 names, which nothing here uses, and the large fetch
    // asks the file system for many entries per call.
    WIN32_FIND_DATAW data;
    HANDLE handle = ::FindFirstFileExW(searchText.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_INVALID_PARAMETER) {
        // Systems before Windows 7 know neither.
        handle = ::FindFirstFileExW(searchText.c_str(), FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        // An empty root directory has not even "." to yield.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
        if (namesRead) namesRead(threads == 0 ? BlockPipeline::DefaultThreads() : threads);
        return true;
    }
    struct Closer {
        HANDLE handle;
        ~Closer() { ::FindClose(handle); }
    } closer{handle};
    std::string name;
    do {
        if (IsDotEntry(data.cFileName)) continue;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        name = win32::Utf8FromWide(data.cFileName);
        const StatusSlot slot = wanted(name);
        if (slot.status == nullptr) continue;
        win32::FillEntryStatus(data.ftCreationTime, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow, *slot.status);
        *slot.present = true;
    } while (::FindNextFileW(handle, &data));
    if (::GetLastError() != ERROR_NO_MORE_FILES) return false;
    // The search brought every status with the names: nothing is read any more.
    if (namesRead) namesRead(threads == 0 ? BlockPipeline::DefaultThreads() : threads);
    return true;
}

struct DirectorySearch::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    FoundNames names = FoundNames::CodePage;
    std::string pattern;     // in the form of the names
    std::string fullPrefix;  // in the form of the names
    bool havePending = false;
    FoundEntry pending;

    ~State() {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }

    // Takes `data` when it is an entry the search yields.
    bool Take(const WIN32_FIND_DATAW& data) {
        if (IsDotEntry(data.cFileName)) return false;
        std::string name;
        if (names == FoundNames::Utf8) {
            name = win32::Utf8FromWide(data.cFileName);
        } else if (!win32::CodePageFromWide(data.cFileName, name)) {
            return false;  // no path text can name it
        }
        // FindFirstFileW also matches a pattern against the generated 8.3 short names and lets
        // "?" match nothing before a dot, so "*.obs" would find "a.obsx" through its short name
        // "A~1.OBS"; every name it yields is checked again with the search's own rules.
        if (!NameMatches(pattern, name.c_str())) return false;
        pending.name = std::move(name);
        pending.fullPath = fullPrefix + pending.name;
        pending.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        pending.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                         (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        havePending = true;
        return true;
    }

    void Advance() {
        havePending = false;
        WIN32_FIND_DATAW data;
        while (::FindNextFileW(handle, &data)) {
            if (Take(data)) return;
        }
    }
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Start(const std::string& searchText, FoundNames names) {
    Close();
    std::string directory;
    std::string pattern;
    if (!SplitSearchText(searchText, directory, pattern)) return false;
    if (!win32::PathTextFits(searchText)) return false;

    auto state = std::make_unique<State>();
    state->names = names;
    const std::wstring fullPrefix = FullDirectoryPrefix(directory);
    if (fullPrefix.empty()) return false;
    if (names == FoundNames::Utf8) {
        state->pattern = win32::Utf8FromWide(win32::WideFromCodePage(pattern));
        state->fullPrefix = win32::Utf8FromWide(fullPrefix);
    } else {
        state->pattern = pattern;
        if (!win32::CodePageFromWide(fullPrefix, state->fullPrefix)) return false;
    }

    WIN32_FIND_DATAW data;
    state->handle = ::FindFirstFileW(win32::WideFromCodePage(searchText).c_str(), &data);
    if (state->handle == INVALID_HANDLE_VALUE) return false;
    if (!state->Take(data)) state->Advance();
    if (!state->havePending) return false;
    m_state = std::move(state);
    return true;
}

bool DirectorySearch::Next(FoundEntry& entry) {
    if (!m_state || !m_state->havePending) return false;
    entry = std::move(m_state->pending);
    m_state->Advance();
    return true;
}

void DirectorySearch::Close() {
    m_state.reset();
}

}  // namespace repman::platform
