// LoadApp and the life of the one report manager.
//
// The manager lives in static storage between its start and its end. It is built and destroyed
// explicitly, so that the settings are loaded before the library is announced to the host and
// saved after it has been withdrawn, whatever order the run-time gives static objects. Making and
// ending it takes the lifetime lock alone; every call through the C interface holds it shared for
// its duration, so no call ever meets a manager half made or already gone.
#include "plugin/plugin.h"

#include <new>
#include <shared_mutex>

#include "platform/platform.h"
#include "repman/version.h"

namespace repman::plugin {
namespace {
alignas(CRepMan) unsigned char g_storage[sizeof(CRepMan)];
CRepMan* g_manager = nullptr;
bool g_detached = false;

// Never destroyed: the library's own unload still takes it, after static destructors may have run.
// It lies in the library's own storage, so nothing of it outlives an unload.
alignas(std::shared_mutex) unsigned char g_lifeStorage[sizeof(std::shared_mutex)];
std::shared_mutex& Life() {
    static std::shared_mutex* const life = new (g_lifeStorage) std::shared_mutex;
    return *life;
}

void MakeLocked() {
    if (g_manager == nullptr && !g_detached) g_manager = new (g_storage) CRepMan();
}
}  // namespace

void AttachLibrary() {
#if defined(_WIN32)
    std::unique_lock lock(Life());
    MakeLocked();
#endif
}

void DetachLibrary() {
    std::unique_lock lock(Life());
    g_detached = true;
    if (g_manager == nullptr) return;
    g_manager->~CRepMan();
    g_manager = nullptr;
}

bool StartManager() {
    {
        std::shared_lock lock(Life());
        if (g_manager != nullptr) return true;
    }
    std::unique_lock lock(Life());
    MakeLocked();
    return g_manager != nullptr;
}

bool StopManager() {
    std::unique_lock lock(Life());
    if (g_manager == nullptr) return true;
    const bool saved = g_manager->SaveAndEnd();
    g_manager->~CRepMan();
    g_manager = nullptr;
    return saved;
}

ManagerUse::ManagerUse() {
    Life().lock_shared();
    m_manager = g_manager;
}

ManagerUse::~ManagerUse() { Life().unlock_shared(); }

void RegisterWith(CRepMan& manager, IXApp* app, IXUnknown* found) {
    // The application object answers the registrar's identifier with its registrar.
    auto* registrar = static_cast<IXRegistrar*>(found);
    manager.SetApp(app);
    registrar->RegisterInterface(kRepManInterfaceId, &manager);
    registrar->Release();
}

}  // namespace repman::plugin

extern "C" int32_t LoadApp(IXApp* app) {
    if (app == nullptr) return -1;
    try {
        // An application object without a registrar changes nothing, and starts nothing.
        IXUnknown* registrar = app->GetInterface(kRegistrarInterfaceId);
        if (registrar == nullptr) return -1;
        if (!repman::plugin::StartManager()) return -1;
        repman::plugin::ManagerUse use;
        if (use.Get() == nullptr) return -1;  // ended by another thread in between
        repman::plugin::RegisterWith(*use.Get(), app, registrar);
        return 0;
    } catch (...) {
        return -1;
    }
}

// For the command's index of a named directory, made on a store of its own: the "Index Checksums"
// of the user's store as they are, so that the run makes and tells them as it would there.
extern "C" REPMAN_API int32_t RepManHoldStoredIndexChecksums(const char* stored) {
    if (stored == nullptr) return -1;
    try {
        const repman::plugin::ManagerUse use;
        if (use.Get() == nullptr) return -1;
        use.Get()->HoldStoredIndexChecksums(stored);
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" const char* RepManVersion() {
    return REPMAN_VERSION;
}
