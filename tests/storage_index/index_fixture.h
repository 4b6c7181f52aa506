// A storage directory on drive D: for the index tests, with helpers to fill it and to work out the
// texts the index files should show, independently of the code under test.
#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "repman/types.h"
#include "support/temp_environment.h"

namespace repman::test_support {

// The status fields lie on 4-byte bounds; the checks take copies, since a reference bound to a
// misaligned 8-byte field is not allowed.
template <typename T>
T Copy(T value) {
    return value;
}

class IndexDirectory {
public:
    explicit IndexDirectory(const TempEnvironment& env, const std::string& name = "data")
        : m_host(env.Drive('D') / name), m_text("D:\\" + name + "\\") {
        std::filesystem::create_directories(m_host);
    }

    const std::filesystem::path& Host() const { return m_host; }
    // The index path as the manager holds it, with its final backslash.
    const CString& Text() const { return m_text; }
    CString PathOf(const std::string& name) const { return m_text + name; }

    void Add(const std::string& name, std::size_t bytes = 0) const {
        WriteFile(m_host / name, std::string(bytes, 'x'));
    }

private:
    std::filesystem::path m_host;
    CString m_text;
};

// "YYYY-MM-DD hh:mm:ss" of the creation time that the platform reports for a file, in UTC, made
// with the C library's own calendar rather than the library's time texts.
inline std::string CreationText(const CString& path) {
    platform::FileStatus status;
    if (!platform::GetFileStatus(path, status)) return "?";
    const std::time_t t = static_cast<std::time_t>(status.creationTime);
    const std::tm* fields = std::gmtime(&t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", fields);
    return text;
}

inline CStringArray Sorted(CStringArray list) {
    std::sort(list.begin(), list.end());
    return list;
}

}  // namespace repman::test_support
