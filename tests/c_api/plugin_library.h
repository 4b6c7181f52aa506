// The plug-in library loaded at run time, as a host without an import library loads it.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/wait.h>
#endif

#include <cstdlib>
#include <string>
#include <vector>

namespace repman::test_support {

// A file of the build by the path the build gives it; under Wine a POSIX path is reached through
// drive Z:.
inline std::string BuildPath(std::string path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return path;
}

inline std::string PluginPath() { return BuildPath(REPMAN_PLUGIN_PATH); }

// Runs `program` with `args` (none holding a quote) in this process's environment and gives its
// exit status, or -1 when it could not be run or did not end normally.
inline int RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "\"" + program + "\"";
    for (const auto& arg : args) command += " \"" + arg + "\"";
#if defined(_WIN32)
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        return -1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL got = ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return got ? static_cast<int>(code) : -1;
#else
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class PluginLibrary {
public:
    PluginLibrary() {
#if defined(_WIN32)
        m_handle = ::LoadLibraryA(PluginPath().c_str());
#else
        m_handle = ::dlopen(PluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    }
    ~PluginLibrary() { Unload(); }
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }

    // The entry `name` as a function of type F, or null.
    template <typename F>
    F Find(const char* name) const {
        if (m_handle == nullptr) return nullptr;
#if defined(_WIN32)
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m_handle, name)));
#else
        return reinterpret_cast<F>(::dlsym(m_handle, name));
#endif
    }

    void Unload() {
        if (m_handle == nullptr) return;
#if defined(_WIN32)
        ::FreeLibrary(m_handle);
#else
        ::dlclose(m_handle);
#endif
        m_handle = nullptr;
    }

private:
#if defined(_WIN32)
    HMODULE m_handle = nullptr;
#else
    void* m_handle = nullptr;
#endif
};

}  // namespace repman::test_support
