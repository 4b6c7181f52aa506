// <windows.h> for the Win32 side of the platform seam. The header maps several Win32 names to
// their A or W forms by macro; the seam uses the same plain names for its own operations, so the
// macros are removed here and the Win32 calls are spelled with their A suffix.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CopyFile
#undef CreateDirectory
#undef GetCurrentDirectory
#undef GetModuleFileName
#undef GetTempPath

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace repman::platform::win32 {

// Seconds between 1601-01-01 (the FILETIME epoch) and 1970-01-01, in 100-nanosecond ticks.
inline constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
inline constexpr int64_t kTicksPerSecond = 10000000LL;

inline int64_t FileTimeTicks(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

inline int64_t FileTimeToUnixSeconds(const FILETIME& time) {
    const int64_t ticks = FileTimeTicks(time) - kUnixEpochTicks;
    // Rounds toward minus infinity, so a time before 1970 lands on the second that holds it.
    return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

// The status fields that a directory search entry and the attribute call both report.
void FillEntryStatus(const FILETIME& creation, const FILETIME& lastWrite, DWORD sizeHigh, DWORD sizeLow,
                     EntryStatus& status);

// The text as it goes to a Windows text file: every line end "\n" becomes CR LF, as the C
// run-time's text mode writes it.
inline std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The longest path text a Windows file call takes: 32,767 UTF-16 units. On its way into the system
// a path's length is counted in 16 bits, so a longer text would wrap to a path cut short (a root
// of 65,536 characters would make directories right under the drive); none ever gets there. A
// text of the code page or of UTF-8 has at least as many bytes as UTF-16 units, so its byte count
// bounds it. False, with ERROR_FILENAME_EXCED_RANGE as the last error, for a longer text.
inline constexpr std::size_t kLongestPathText = 32767;
inline bool PathTextFits(const std::string& path) {
    if (path.size() <= kLongestPathText) return true;
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

// ---- Texts between the code page, UTF-16 and UTF-8 ---------------------------------------------

// A text of the ANSI code page, the encoding of every path text the seam is handed.
std::wstring WideFromCodePage(const std::string& text);
// UTF-16 in the ANSI code page; false when a character has no code there (nothing is replaced by
// a look-alike: such a text names another file or none).
bool CodePageFromWide(const std::wstring& wide, std::string& text);
// UTF-16 as UTF-8, losslessly: an unpaired surrogate, which a Windows name may hold, is written as
// the three bytes its code point would take, and WideFromUtf8 reads it back.
std::string Utf8FromWide(const std::wstring& wide);
std::wstring WideFromUtf8(const std::string& text);

}  // namespace repman::platform::win32
