// Attach and detach of the DLL. The manager is built when the process attaches, before LoadApp can
// be called, and destroyed (saving the settings) when the process detaches.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "plugin/plugin.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    switch (reason) {
        case DLL_PROCESS_ATTACH:
            // Thread notifications stay on: the statically linked run-times rely on them.
            (void)instance;
            try {
                repman::plugin::AttachLibrary();
            } catch (...) {
                return FALSE;  // the loader gives the library up
            }
            return TRUE;
        case DLL_PROCESS_DETACH:
            // At process exit (`reserved` set) other threads are gone and the settings are still
            // saved, as the host expects them after a normal end.
            (void)reserved;
            try {
                repman::plugin::DetachLibrary();
            } catch (...) {
            }
            return TRUE;
        default:
            return TRUE;  // thread attach and detach do nothing
    }
}
