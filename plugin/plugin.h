// The library's one report manager: when it is made and ended, and the calls' hold on it.
#pragma once

#include "manager/repman.h"

namespace repman::plugin {

// Library attach. On Windows the manager is made here (construction values, then the stored
// settings), before LoadApp can be called, as the host expects. On Linux nothing happens: the
// first LoadApp or repman_start makes it, so that a host linked with the library can choose its
// store (REPMAN_SETTINGS) in main, and a busy store is waited for inside that call.
void AttachLibrary();
// Library detach: a running manager saves its settings and is destroyed; nothing can start it
// again afterwards.
void DetachLibrary();

// Makes the manager when none is running, loading the settings from the store REPMAN_SETTINGS
// names now; the thread's last-failure record then says why the store could not be read, if it
// could not. False when the library is being unloaded.
bool StartManager();
// Saves the settings and destroys the manager; true also when none was running. False when the
// save failed (the record says why); the manager is ended all the same.
bool StopManager();

// One call's use of the manager: while it lives, the manager is neither made nor ended by
// another thread. Null when none is running.
class ManagerUse {
public:
    ManagerUse();
    ~ManagerUse();
    ManagerUse(const ManagerUse&) = delete;
    ManagerUse& operator=(const ManagerUse&) = delete;
    CRepMan* Get() const { return m_manager; }

private:
    CRepMan* m_manager;
};

// LoadApp's steps once the manager runs: keeps `app` and registers the manager with `registrar`
// (what `app` answered for the registrar's identifier), then releases the registrar.
void RegisterWith(CRepMan& manager, IXApp* app, IXUnknown* registrar);

}  // namespace repman::plugin
