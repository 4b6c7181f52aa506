// The library's one report manager and its attach and detach.
#pragma once

#include "manager/repman.h"

namespace repman::plugin {

// Builds the manager in static storage (construction values, then the stored settings).
void AttachLibrary();
// Saves the settings and destroys the manager.
void DetachLibrary();
// The manager between attach and detach; null outside that time.
CRepMan* Manager();

}  // namespace repman::plugin
