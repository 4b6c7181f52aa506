// File-name parts of Windows path texts.
#pragma once

#include "repman/types.h"

// Holds one path text and splits paths into their parts. The static operations look at both
// "\" and "/" as separators, as Windows does.
class PathManager {
public:
    PathManager() = default;
    explicit PathManager(CString path) : m_path(std::move(path)) {}

    const CString& GetPath() const { return m_path; }
    void SetPath(CString path) { m_path = std::move(path); }

    // The last component of `path`: the name with its extension ("a.04o" of "D:\Data\a.04o").
    // A colon separates only the drive letter ("D:name.dat"); elsewhere it belongs to the name,
    // as in file names of other systems ("12:30.log").
    static CString GetName(const CString& path) {
        const auto cut = path.find_last_of("\\/");
        if (cut != CString::npos) return path.substr(cut + 1);
        return path.size() >= 2 && path[1] == ':' ? path.substr(2) : path;
    }
    // The extension of the last component, without its dot ("04o"); empty when it has none.
    static CString GetExtension(const CString& path) {
        const CString name = GetName(path);
        const auto dot = name.rfind('.');
        return dot == CString::npos ? CString() : name.substr(dot + 1);
    }

private:
    CString m_path;
};
