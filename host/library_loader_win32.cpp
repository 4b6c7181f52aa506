// Loading the plug-in with LoadLibraryA. Path texts are host paths on Windows.
#include "host/library_loader.h"

#include <windows.h>

namespace repman::cli {

LoadedLibrary::~LoadedLibrary() { Close(); }

bool LoadedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "LoadLibraryA failed with error " + std::to_string(::GetLastError());
        return false;
    }
    m_handle = reinterpret_cast<void*>(module);
    return true;
}

void* LoadedLibrary::Symbol(const char* name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

bool LoadedLibrary::Close() {
    if (m_handle == nullptr) return true;
    const bool closed = ::FreeLibrary(static_cast<HMODULE>(m_handle)) != 0;
    m_handle = nullptr;
    return closed;
}

std::string LoadedLibrary::LoadedPath() const {
    if (m_handle == nullptr) return {};
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(m_handle), buffer, MAX_PATH);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

std::string LibraryFileName() { return REPMAN_LIBRARY_FILE_NAME; }

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string path(buffer, length);
    const auto cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string HostPath(const std::string& pathText) { return pathText; }

bool HostPathsDiffer() { return false; }

std::string SettingsStoreName() {
    // The backend's rule: the key REPMAN_SETTINGS names, whatever its length, else the default.
    const DWORD needed = ::GetEnvironmentVariableA("REPMAN_SETTINGS", nullptr, 0);
    std::string key(needed, '\0');
    const DWORD length = needed == 0 ? 0 : ::GetEnvironmentVariableA("REPMAN_SETTINGS", key.data(), needed);
    if (length == 0 || length >= needed) return "HKEY_CURRENT_USER\\Software\\repman";
    key.resize(length);
    return "HKEY_CURRENT_USER\\" + key;
}

std::string SettingsStoreProblem() {
    return "the registry key cannot be opened or written (a key name is at most 255 characters)";
}

}  // namespace repman::cli
