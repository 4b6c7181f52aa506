// Directory search with FindFirstFileA and its family.
#include "platform/win32/win32.h"

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wildcard.h"

namespace repman::platform {
namespace {

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// The absolute form of the directory part of a search text, ending with a backslash. An empty
// part is the current directory; "D:" is the current directory of drive D, as the search takes it.
std::string FullDirectoryPrefix(const std::string& directory) {
    const std::string text = directory.empty() ? std::string(".") : directory;
    const DWORD needed = ::GetFullPathNameA(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return {};
    std::vector<char> buffer(needed + 1, '\0');
    const DWORD length =
        ::GetFullPathNameA(text.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return {};
    std::string full(buffer.data(), length);
    if (full.back() != '\\' && full.back() != '/') full += '\\';
    return full;
}

}  // namespace

struct DirectorySearch::State {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string pattern;
    std::string fullPrefix;
    bool havePending = false;
    FoundEntry pending;

    ~State() {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }

    // Takes `data` when it is an entry the search yields.
    bool Take(const WIN32_FIND_DATAA& data) {
        // FindFirstFileA also matches a pattern against the generated 8.3 short names and lets
        // "?" match nothing before a dot, so "*.obs" would find "a.obsx" through its short name
        // "A~1.OBS"; every name it yields is checked again with the search's own rules.
        if (IsDotEntry(data.cFileName) || !NameMatches(pattern, data.cFileName)) return false;
        pending.name = data.cFileName;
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
        WIN32_FIND_DATAA data;
        while (::FindNextFileA(handle, &data)) {
            if (Take(data)) return;
        }
    }
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Start(const std::string& searchText) {
    Close();
    std::string directory;
    std::string pattern;
    if (!SplitSearchText(searchText, directory, pattern)) return false;

    auto state = std::make_unique<State>();
    state->pattern = pattern;
    state->fullPrefix = FullDirectoryPrefix(directory);
    if (state->fullPrefix.empty()) return false;

    WIN32_FIND_DATAA data;
    state->handle = ::FindFirstFileA(searchText.c_str(), &data);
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
