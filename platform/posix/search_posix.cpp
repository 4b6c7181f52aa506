// Directory search with the Windows wildcard rules.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"
#include "platform/wildcard.h"

namespace repman::platform {
namespace {

// The absolute drive form of a directory text, without a final backslash unless it is a root
// ("D:\"), with "." and ".." segments resolved.
std::string AbsoluteDirectory(const std::string& directory) {
    std::string text = directory;
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    std::string prefix;
    std::string rest;
    if (text.size() >= 2 && text[1] == ':') {
        prefix = text.substr(0, 2);
        rest = text.substr(2);
        if (rest.empty() || rest[0] != '\\') {
            // Drive-relative: taken against the root of that drive.
            rest.insert(rest.begin(), '\\');
        }
    } else {
        const std::string cwd = GetCurrentDirectory();
        if (!text.empty() && text[0] == '\\') {
            prefix = cwd.size() >= 2 && cwd[1] == ':' ? cwd.substr(0, 2) : std::string();
            rest = text;
        } else {
            const bool hasDrive = cwd.size() >= 2 && cwd[1] == ':';
            prefix = hasDrive ? cwd.substr(0, 2) : std::string();
            rest = (hasDrive ? cwd.substr(2) : cwd) + "\\" + text;
        }
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string::npos) end = rest.size();
        const std::string segment = rest.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = prefix;
    for (const auto& segment : segments) out += "\\" + segment;
    if (segments.empty()) out += "\\";
    return out;
}

}  // namespace

struct DirectorySearch::State {
    DIR* dir = nullptr;
    std::string hostDirectory;  // with a final slash, or empty for the current directory
    std::string pattern;
    std::string fullPrefix;     // absolute drive form of the directory + "\"
    bool havePending = false;
    FoundEntry pending;

    ~State() {
        if (dir) ::closedir(dir);
    }

    bool Advance() {
        havePending = false;
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            // In a path text a backslash separates names, so the full path of such an entry would
            // name another file ("..\secret", "sub\x.05o"); no Windows directory holds one.
            if (std::strchr(name, '\\') != nullptr) { LogFailure("list directory", fullPrefix + name, "left out: the name holds a backslash"); continue; }
            if (!NameMatches(pattern, name)) continue;
            pending.name = name;
            pending.fullPath = fullPrefix;
            pending.fullPath += name;
            pending.isLink = false;
            pending.isDirectory = false;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN || type == DT_LNK) {
                // Looked up in the directory being read, not through a path made from the name.
                const int fd = ::dirfd(dir);
                struct stat st {};
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                    pending.isLink = true;
                    struct stat target {};
                    pending.isDirectory = ::fstatat(fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
                } else {
                    pending.isDirectory = S_ISDIR(st.st_mode);
                }
            } else {
                pending.isDirectory = type == DT_DIR;
            }
            havePending = true;
            return true;
        }
        return false;
    }
};

DirectorySearch::DirectorySearch() = default;
DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Start(const std::string& searchText, FoundNames /*names: bytes in both forms*/) {
    Close();
    std::string directory;
    std::string pattern;
    if (!SplitSearchText(searchText, directory, pattern)) return false;

    auto state = std::make_unique<State>();
    state->pattern = pattern;
    if (directory.empty()) {
        state->hostDirectory.clear();
    } else {
        state->hostDirectory = posix::ToHostPath(directory);
        if (state->hostDirectory.empty()) return false;
        if (state->hostDirectory.back() != '/') state->hostDirectory += '/';
    }
    state->dir = ::opendir(state->hostDirectory.empty() ? "." : state->hostDirectory.c_str());
    if (!state->dir) return false;
    const std::string absolute = AbsoluteDirectory(directory);
    state->fullPrefix = absolute.back() == '\\' ? absolute : absolute + "\\";
    if (!state->Advance()) return false;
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
