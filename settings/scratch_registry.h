// The command's own store for one run, kept in the memory of the process.
#pragma once

#include <string>

#include "settings/registry.h"

namespace repman::settings {

// Whether `location` is the command's own store of one run: REPMAN_SETTINGS_SCRATCH names it
// (the command sets it to the store location it makes and removes again). Such a store is thrown
// away when the run ends, so it is kept in memory: no file is made, written, flushed or removed
// for it, and a crash loses nothing anyone keeps.
bool IsScratchStore(const std::string& location);

// A store object on `section` of the scratch store at `location`, which holds what earlier store
// objects on that location committed since the first one was opened. It behaves as the file
// store does: names compare without letter case, a value of another type reads as the default,
// the writes of one object reach the store only when it commits, and one opened for reading
// takes no write.
Registry* OpenScratchStore(const std::string& location, const std::string& section, Registry::Access access);

}  // namespace repman::settings
