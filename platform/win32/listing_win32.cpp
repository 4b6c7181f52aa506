// One directory's names; each probe opens the file, since only an open sees another program
// holding it without sharing.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"

namespace repman::platform {

struct DirectoryListing::State {
    std::string directoryText;
};

DirectoryListing::DirectoryListing() : m_state(std::make_unique<State>()) {}
DirectoryListing::~DirectoryListing() = default;

bool DirectoryListing::Read(const std::string& directory,
                            const std::function<void(std::string_view name, Kind kind)>& each) {
    m_state = std::make_unique<State>();
    m_state->directoryText = directory;
    // A wildcard in the directory text would make the search read other directories.
    if (directory.find_first_of("*?") != std::string::npos) return false;
    if (!win32::PathTextFits(directory + "*")) return false;
    WIN32_FIND_DATAA data;
    const HANDLE handle = ::FindFirstFileA((directory + "*").c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        const char* name = data.cFileName;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        const bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        each(name, isLink ? Kind::Other : isDirectory ? Kind::Directory : Kind::File);
    } while (::FindNextFileA(handle, &data));
    const bool complete = ::GetLastError() == ERROR_NO_MORE_FILES;
    ::FindClose(handle);
    return complete;
}

// Each probe opens the file by its whole path; nothing is held between probes.
DirectoryListing::Probe::Probe(const DirectoryListing& listing) : m_listing(listing) {}
DirectoryListing::Probe::~Probe() = default;

bool DirectoryListing::Probe::CanOpenForReading(const std::string& name) const {
    return platform::CanOpenForReading(m_listing.m_state->directoryText + name);
}

bool DirectoryListing::Probe::CanOpenForReading(const std::string& name, Kind kind) const {
    if (kind == Kind::Directory) return false;
    return CanOpenForReading(name);
}

}  // namespace repman::platform
