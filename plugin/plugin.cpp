// LoadApp and the life of the one report manager.
//
// The manager lives in static storage from the loading of the library to its unloading. It is
// built and destroyed explicitly by the attach and detach hooks of each platform (an ELF
// constructor and destructor, DllMain on Windows), so that the settings are loaded before the
// library is announced to the host and saved after it has been withdrawn, whatever order the
// run-time gives static objects.
#include "plugin/plugin.h"

#include <new>

namespace repman::plugin {
namespace {
alignas(CRepMan) unsigned char g_storage[sizeof(CRepMan)];
CRepMan* g_manager = nullptr;
}  // namespace

void AttachLibrary() {
    if (g_manager == nullptr) g_manager = new (g_storage) CRepMan();
}

void DetachLibrary() {
    if (g_manager == nullptr) return;
    g_manager->~CRepMan();
    g_manager = nullptr;
}

CRepMan* Manager() {
    return g_manager;
}

}  // namespace repman::plugin

extern "C" int32_t LoadApp(IXApp* app) {
    CRepMan* manager = repman::plugin::Manager();
    if (app == nullptr || manager == nullptr) return -1;
    try {
        IXUnknown* found = app->GetInterface(kRegistrarInterfaceId);
        if (found == nullptr) return -1;
        // The application object answers this identifier with its registrar.
        auto* registrar = static_cast<IXRegistrar*>(found);
        manager->SetApp(app);
        registrar->RegisterInterface(kRepManInterfaceId, manager);
        registrar->Release();
        return 0;
    } catch (...) {
        return -1;
    }
}

extern "C" const char* RepManVersion() {
    return REPMAN_VERSION_TEXT;
}
