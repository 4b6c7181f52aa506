// The plug-in library loaded at run time, as a host without an import library loads it.
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace repman::test_support {

// The library as the build names it; under Wine its POSIX path is reached through drive Z:.
inline std::string PluginPath() {
    std::string path = REPMAN_PLUGIN_PATH;
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
#endif
    return path;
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
