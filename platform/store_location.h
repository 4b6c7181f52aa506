// Where the settings store lies unless the host says otherwise: the one rule that the store
// backend, the command-line host and the drive map all follow, so that each finds the same store.
#pragma once

#include <string>

namespace repman::platform {

// POSIX: the file REPMAN_SETTINGS names, else $XDG_CONFIG_HOME/repman/settings.sqlite, else
// $HOME/.config/repman/settings.sqlite, as given (a relative name is relative to the current
// directory); empty when none of these is set. Windows: the key below HKEY_CURRENT_USER that
// REPMAN_SETTINGS names, whatever its length, else Software\repman; read from the process
// environment itself, which a host may have changed without the C run-time.
std::string SettingsStoreLocation();

}  // namespace repman::platform
