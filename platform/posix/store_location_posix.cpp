/*
 * Builds the settings store's path from the first environment variable in a fixed order that has a
 * value; one set to an empty text counts as unset.
 */
#include "platform/store_location.h"

#include <cstdlib>

namespace repman::platform {

std::string SettingsStoreLocation() {
    if (const char* given = std::getenv("REPMAN_SETTINGS"); given && *given) return given;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        return std::string(config) + "/repman/settings.sqlite";
    }
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/repman/settings.sqlite";
    return {};
}

}  // namespace repman::platform
