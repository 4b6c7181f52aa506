// The process's paths, as Windows gives them.
#include "platform/win32/win32.h"

#include <direct.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace repman::platform {

uint32_t GetTempPath(uint32_t room, std::string& path) {
    // The buffer has exactly the room the caller grants, so the answer is GetTempPathA's own.
    std::vector<char> buffer(room > 0 ? room : 1, '\0');
    const DWORD length = ::GetTempPathA(room, buffer.data());
    if (length > 0 && length < room) path.assign(buffer.data(), length);
    return length;
}

bool GetModuleFileName(std::string& path) {
    path.clear();
    char buffer[kMaxPath];
    // The null module is the executable of the host process, not this library.
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, kMaxPath);
    // A path that fills the whole buffer was cut short.
    if (length == 0 || length >= kMaxPath) return false;
    path.assign(buffer, length);
    return true;
}

std::string GetCurrentDirectory() {
    const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::vector<char> buffer(needed + 1, '\0');
    const DWORD length = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0 || length >= buffer.size()) return {};
    return std::string(buffer.data(), length);
}

std::string NativePath(const std::string& path) {
    return path;
}

// Nothing is mapped on Windows: there is nothing to hold steady.
SteadyDriveMaps::SteadyDriveMaps() = default;
SteadyDriveMaps::~SteadyDriveMaps() = default;

bool MakeDirectory(const std::string& path) {
    if (!win32::PathTextFits(path)) return errno = ENAMETOOLONG, false;
    return ::_mkdir(path.c_str()) == 0;
}

bool ChangeDirectory(const std::string& path) {
    if (!win32::PathTextFits(path)) return errno = ENAMETOOLONG, false;
    return ::_chdir(path.c_str()) == 0;
}

bool CreateDirectory(const std::string& path) {
    if (!win32::PathTextFits(path)) return false;
    return ::CreateDirectoryA(path.c_str(), nullptr) != 0;
}

bool CopyFile(const std::string& existingFile, const std::string& newFile, bool failIfExists) {
    if (!win32::PathTextFits(existingFile) || !win32::PathTextFits(newFile)) return false;
    return ::CopyFileA(existingFile.c_str(), newFile.c_str(), failIfExists ? TRUE : FALSE) != 0;
}

bool IsDirectory(const std::string& path) {
    if (!win32::PathTextFits(path)) return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CanOpenForReading(const std::string& path) {
    if (!win32::PathTextFits(path)) return false;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

}  // namespace repman::platform
