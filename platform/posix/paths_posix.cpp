// The process's paths in drive form.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/drive_map.h"

namespace repman::platform {

// Translates between host paths and drive-form text through the drive map, taking the host side
// from TMPDIR, the running executable's link or the caller.
uint32_t GetTempPath(uint32_t room, std::string& path) {
    const char* tmp = std::getenv("TMPDIR");
    std::string host = (tmp && *tmp) ? tmp : "/tmp";
    std::string text = posix::ToDrivePath(host);
    if (text.empty()) return 0;
    if (text.back() != '\\') text += '\\';
    const auto length = static_cast<uint32_t>(text.size());
    // With a 7-character text, room 7 returns 8 and leaves `path` untouched, while room 8 stores
    // it and returns 7.
    if (length >= room) return length + 1;  // the room the path would need, terminator included
    path = text;
    return length;
}

bool GetModuleFileName(std::string& path) {
    path.clear();
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return false;
    // readlink adds no terminator, so the string is built from the count it returned.
    std::string text = posix::ToDrivePath(std::string(buffer, static_cast<std::size_t>(n)));
    // `path` was cleared on entry, so a text too long leaves it empty.
    if (text.size() >= kMaxPath) return false;
    path = text;
    return true;
}

std::string GetCurrentDirectory() {
    return posix::ToDrivePath(std::string());
}

std::string NativePath(const std::string& path) {
    return posix::ToHostPath(path);
}

}  // namespace repman::platform
