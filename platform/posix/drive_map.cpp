#include "platform/posix/drive_map.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace repman::platform::posix {
namespace {

std::string WithoutTrailingSlashes(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

void MakeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string prefix = dir.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return;
        }
    }
}

std::string DefaultDriveC() {
    std::string base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        base = data;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/share";
    } else {
        return {};
    }
    return WithoutTrailingSlashes(base) + "/repman/drive_c";
}

// The host directory of a drive letter, without a final slash ("/" for the file-system root);
// empty for a drive that is not mapped.
std::string DriveDirectory(char letter, bool makeOnDemand) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    // Built on the stack: this runs once for every path that reaches the file system.
    char variable[] = "REPMAN_DRIVE_?";
    variable[sizeof variable - 2] = upper;
    if (const char* mapped = std::getenv(variable); mapped && *mapped) {
        return WithoutTrailingSlashes(mapped);
    }
    if (upper == 'Z') return "/";
    if (upper == 'C') {
        std::string dir = DefaultDriveC();
        if (makeOnDemand && !dir.empty()) MakeDirectories(dir);
        return dir;
    }
    return {};
}

std::string Slashes(std::string text, char from, char to) {
    for (char& c : text) {
        if (c == from) c = to;
    }
    return text;
}

}  // namespace

std::string ToHostPath(const std::string& path, bool makeDrive) {
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        std::string host = DriveDirectory(path[0], makeDrive);
        if (host.empty()) return {};
        if (path.size() == 2) return host;
        // The rest of the text, below the drive's directory, with slashes for backslashes.
        if (host == "/") host.clear();
        host.reserve(host.size() + path.size());
        if (path[2] != '\\' && path[2] != '/') host += '/';
        for (std::size_t i = 2; i < path.size(); ++i) host += path[i] == '\\' ? '/' : path[i];
        return host.empty() ? std::string("/") : host;
    }
    if (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/')) {
        return {};  // UNC paths have no host directory
    }
    return Slashes(path, '\\', '/');
}

std::string ToDrivePath(const std::string& hostPath) {
    std::string absolute = hostPath;
    if (absolute.empty() || absolute[0] != '/') {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer) == nullptr) return Slashes(hostPath, '/', '\\');
        std::string cwd = buffer;
        absolute = absolute.empty() ? cwd : (cwd == "/" ? "/" : cwd + "/") + absolute;
    }
    char bestLetter = 0;
    std::size_t bestLength = 0;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string dir = DriveDirectory(letter, false);
        if (dir.empty()) continue;
        std::size_t length = 0;
        if (dir == "/") {
            length = 1;
        } else if (absolute.compare(0, dir.size(), dir) == 0 &&
                   (absolute.size() == dir.size() || absolute[dir.size()] == '/')) {
            length = dir.size() + 1;
        } else {
            continue;
        }
        if (length > bestLength) {
            bestLength = length;
            bestLetter = letter;
        }
    }
    if (bestLetter == 0) return Slashes(absolute, '/', '\\');
    const std::string dir = DriveDirectory(bestLetter, false);
    const std::string rest = dir == "/" ? absolute.substr(1) : absolute.substr(dir.size());
    std::string out(1, bestLetter);
    out += ":";
    std::string tail = Slashes(rest, '/', '\\');
    if (tail.empty() || tail[0] != '\\') tail.insert(tail.begin(), '\\');
    return out + tail;
}

}  // namespace repman::platform::posix
