// File status and local time.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"

namespace repman::platform {

bool GetFileStatus(const std::string& path, FileStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!win32::PathTextFits(path)) return false;
    if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
    status.creationTime = win32::FileTimeToUnixSeconds(data.ftCreationTime);
    status.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool GetEntryStatus(const std::string& path, EntryStatus& status) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!win32::PathTextFits(path)) return false;
    if (!::GetFileAttributesExW(win32::WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    win32::FillEntryStatus(data.ftCreationTime, data.ftLastWriteTime, data.nFileSizeHigh, data.nFileSizeLow, status);
    return true;
}

// The Win32 calls take the path as a whole; nothing is kept between files.
struct FileStatusReader::State {};

FileStatusReader::FileStatusReader() = default;
FileStatusReader::~FileStatusReader() = default;

bool FileStatusReader::Get(const std::string& path, FileStatus& status) {
    // A UTF-8 path, as the search of the index yields it: read through the wide call, so a name
    // beyond the code page is found too.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!win32::PathTextFits(path)) return false;
    if (!::GetFileAttributesExW(win32::WideFromUtf8(path).c_str(), GetFileExInfoStandard, &data)) return false;
    status.creationTime = win32::FileTimeToUnixSeconds(data.ftCreationTime);
    status.size = static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    return true;
}

bool LocalTimeToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                           int64_t& utcSeconds) {
    // Fields out of range carry over, as mktime lets them: the month into the year here, the rest
    // through the tick count of the first of that month.
    const int monthIndex = month - 1;
    const int carryYears = monthIndex >= 0 ? monthIndex / 12 : -((11 - monthIndex) / 12);
    year += carryYears;
    month = monthIndex - carryYears * 12 + 1;
    if (year < 1601 || year > 30000) return false;

    SYSTEMTIME first{};
    first.wYear = static_cast<WORD>(year);
    first.wMonth = static_cast<WORD>(month);
    first.wDay = 1;
    FILETIME firstTicks;
    if (!::SystemTimeToFileTime(&first, &firstTicks)) return false;
    const int64_t offsetSeconds = (static_cast<int64_t>(day) - 1) * 86400 + static_cast<int64_t>(hour) * 3600 +
                                  static_cast<int64_t>(minute) * 60 + second;
    const int64_t ticks = win32::FileTimeTicks(firstTicks) + offsetSeconds * win32::kTicksPerSecond;
    if (ticks < 0) return false;
    FILETIME localTicks;
    localTicks.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    localTicks.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    SYSTEMTIME local;
    if (!::FileTimeToSystemTime(&localTicks, &local)) return false;

    // The machine's time zone with its daylight-saving rules for that date.
    SYSTEMTIME utc;
    if (!::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc)) return false;
    FILETIME utcTicks;
    if (!::SystemTimeToFileTime(&utc, &utcTicks)) return false;
    utcSeconds = win32::FileTimeToUnixSeconds(utcTicks);
    return true;
}

}  // namespace repman::platform
