/*
 * Reads the settings location from an environment variable, falling back to a fixed default when
 * it yields nothing.
 */
#include "platform/store_location.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

namespace repman::platform {

std::string SettingsStoreLocation() {
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD length =
            ::GetEnvironmentVariableA("REPMAN_SETTINGS", buffer.data(), static_cast<DWORD>(buffer.size()));
        // Not set, or set empty, which Windows treats alike.
        if (length == 0) return "Software\\repman";
        if (length < buffer.size()) return std::string(buffer.data(), length);
        // When the buffer is too small, the call returns the size needed; looping also covers a
        // value that grows between calls.
        buffer.resize(length + 1);
    }
}

}  // namespace repman::platform
