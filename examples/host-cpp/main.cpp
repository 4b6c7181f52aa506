// A minimal C++ host: an application object with a registrar, LoadApp, and a few operations of the
// registered report manager. Paths are Windows path texts, as a host hands them over; on Linux the
// library maps drive letters to directories (REPMAN_DRIVE_<X>).
//
// Loading the library reads the settings store, so the example chooses the store first and loads
// the library at run time after that. Unless the environment names them already, it gives itself
// a store (REPMAN_SETTINGS) and the drive of its root path (REPMAN_DRIVE_C) in a temporary
// directory of its own and removes it at the end; nothing goes into $HOME. The library is
// REPMAN_LIBRARY when set, else the one the example was built against, else librepman.so.0 as
// the system loader finds it.
//
// Usage: host-cpp [ROOT]   (ROOT: the report root in drive form, C:\ExampleReports by default)
#include <dlfcn.h>
#include <repman/repman.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifndef HOST_CPP_BUILT_AGAINST
#define HOST_CPP_BUILT_AGAINST ""
#endif

namespace {

class Registrar final : public IXRegistrar {
public:
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    int32_t RegisterInterface(int32_t id, IXUnknown* object) override {
        if (id == kRepManInterfaceId) manager = static_cast<IXRepMan*>(object);
        return 0;
    }
    IXRepMan* manager = nullptr;
};

// The application object, and the one host object the example reports for.
class Application final : public CHostObject {
public:
    explicit Application(const char* name, IXApp* parent = nullptr) : CHostObject(parent), m_name(name) {}
    IXUnknown* GetInterface(int32_t id) override { return id == kRegistrarInterfaceId ? &registrar : nullptr; }
    int32_t Release() override { return 0; }
    const char* GetName() override { return m_name; }
    Registrar registrar;

private:
    const char* m_name;
};

// A temporary directory of the example's own, made when first needed and removed at the end.
class Scratch {
public:
    ~Scratch() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    // Sets `variable` to `name` in the directory unless the environment gives it.
    bool OwnUnlessGiven(const char* variable, const char* name, bool directory) {
        const char* given = std::getenv(variable);
        if (given != nullptr && *given != '\0') return true;
        if (!Make()) return false;
        const std::filesystem::path path = m_path / name;
        std::error_code error;
        if (directory && !std::filesystem::create_directory(path, error)) return false;
        return ::setenv(variable, path.c_str(), 1) == 0;
    }

private:
    bool Make() {
        if (!m_path.empty()) return true;
        std::error_code error;
        std::string pattern = (std::filesystem::temp_directory_path(error) / "repman-host-cpp.XXXXXX").string();
        if (error || ::mkdtemp(pattern.data()) == nullptr) return false;
        m_path = pattern;
        return true;
    }
    std::filesystem::path m_path;
};

// The library to load, as the command-line host finds it.
void* OpenLibrary() {
    if (const char* named = std::getenv("REPMAN_LIBRARY"); named != nullptr && *named != '\0') {
        void* library = ::dlopen(named, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "host-cpp: cannot load %s (REPMAN_LIBRARY): %s\n", named, ::dlerror());
        }
        return library;
    }
    std::error_code ignored;
    const std::string builtAgainst = HOST_CPP_BUILT_AGAINST;
    if (!builtAgainst.empty() && std::filesystem::exists(builtAgainst, ignored)) {
        void* library = ::dlopen(builtAgainst.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "host-cpp: cannot load %s: %s\n", builtAgainst.c_str(), ::dlerror());
        }
        return library;
    }
    void* library = ::dlopen("librepman.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "host-cpp: cannot find the library: %s (set REPMAN_LIBRARY)\n", ::dlerror());
    }
    return library;
}

// Why the calling thread's last operation failed: the C interface's repman_last_error also
// speaks for the operations of IXRepMan, which answer only -1.
const char* (*lastError)() = nullptr;

// The operations; 0 when each succeeded, else the library's reason is printed.
int Run(LoadAppFunction loadApp, const char* root) {
    Application app("host-cpp");
    if (loadApp(&app) != 0 || app.registrar.manager == nullptr) {
        std::fprintf(stderr, "host-cpp: LoadApp did not register the report manager\n");
        return 1;
    }
    IXRepMan& manager = *app.registrar.manager;

    CString path;
    if (manager.SetRootPath(root) != 0 || manager.GetRootPath(path) != 0) {
        std::fprintf(stderr, "host-cpp: %s\n", lastError());
        return 1;
    }
    std::printf("root path: %s\n", path.c_str());

    // 2005-03-07 10:00:00 on the host's calendar.
    const double time = 1110189600.0;
    CString directory;
    if (manager.GetReportDirectory(time, directory) != 0) {
        std::fprintf(stderr, "host-cpp: %s\n", lastError());
        return 1;
    }
    std::printf("report directory: %s\n", directory.c_str());

    Application receiver("Status", &app);
    CString fileName;
    if (manager.MakeReportFileName(fileName, time, &receiver, nullptr, "North", nullptr, "xml", false) != 0) {
        std::fprintf(stderr, "host-cpp: %s\n", lastError());
        return 1;
    }
    std::printf("report file name: %s\n", fileName.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* root = argc > 1 ? argv[1] : "C:\\ExampleReports";
    Scratch scratch;
    if (!scratch.OwnUnlessGiven("REPMAN_SETTINGS", "settings.sqlite", false) ||
        !scratch.OwnUnlessGiven("REPMAN_DRIVE_C", "c", true)) {
        std::fprintf(stderr, "host-cpp: cannot make a temporary directory\n");
        return 1;
    }
    void* library = OpenLibrary();
    if (library == nullptr) return 1;
    const auto version = reinterpret_cast<RepManVersionFunction>(::dlsym(library, "RepManVersion"));
    const auto loadApp = reinterpret_cast<LoadAppFunction>(::dlsym(library, "LoadApp"));
    lastError = reinterpret_cast<const char* (*)()>(::dlsym(library, "repman_last_error"));
    int status = 1;
    if (version == nullptr || loadApp == nullptr || lastError == nullptr) {
        std::fprintf(stderr, "host-cpp: the library lacks RepManVersion, LoadApp or repman_last_error\n");
    } else {
        std::printf("library version: %s\n", version());
        status = Run(loadApp, root);
    }
    // Unloading saves the settings; the host's objects are gone by now, as the library expects.
    ::dlclose(library);
    return status;
}
