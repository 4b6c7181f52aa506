// Loading the plug-in with dlopen, and the drive map for showing host paths.
#include "host/library_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/posix/drive_map.h"

namespace repman::cli {

LoadedLibrary::~LoadedLibrary() { Close(); }

bool LoadedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    // RTLD_LOCAL keeps the plug-in's symbols to itself, as a host with several plug-ins needs.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = ::dlerror();
        error = reason ? reason : "unknown error";
        return false;
    }
    return true;
}

void* LoadedLibrary::Symbol(const char* name) const {
    return m_handle ? ::dlsym(m_handle, name) : nullptr;
}

bool LoadedLibrary::Close() {
    if (m_handle == nullptr) return true;
    const bool closed = ::dlclose(m_handle) == 0;
    m_handle = nullptr;
    return closed;
}

std::string LibraryFileName() { return "librepman.so"; }

std::string ExecutableDirectory() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto cut = path.rfind('/');
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string HostPath(const std::string& pathText) {
    std::string host = platform::posix::ToHostPath(pathText, false);
    // Directory texts end with a separator; keep that visible in the host form.
    if (!host.empty() && !pathText.empty() && pathText.back() == '\\' && host.back() != '/') host += '/';
    return host;
}

bool HostPathsDiffer() { return true; }

}  // namespace repman::cli
