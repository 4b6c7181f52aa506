// Files made by their UTF-16 names, for the Windows index tests: names that no code page can hold.
#pragma once

#include "platform/win32/win32.h"

#include <string>

#include <gtest/gtest.h>

namespace repman::test_support {

inline void CreateWide(const std::wstring& path, const std::string& content) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace repman::test_support
