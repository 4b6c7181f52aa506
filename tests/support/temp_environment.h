// Gives a test its own settings store and drive map, so it never touches a user's settings or
// files, and restores the environment and the current directory afterwards.
//
// On Win32 the tests run under Wine in the build's own prefix: drives D: and E: are directories
// of the build that the prefix maps, C: is the prefix's system drive, and each is emptied of what
// earlier tests left (C: keeps the prefix's own folders). Test processes share these drives, so a
// TempEnvironment holds a lock across processes for its lifetime; the store is a registry key of
// its own. Outside that prefix a TempEnvironment refuses to start rather than touch real drives.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "settings/registry.h"

namespace repman::test_support {

class TempEnvironment {
public:
    TempEnvironment();
    ~TempEnvironment();
    TempEnvironment(const TempEnvironment&) = delete;
    TempEnvironment& operator=(const TempEnvironment&) = delete;

    // The temporary directory that holds everything below.
    const std::filesystem::path& Root() const { return m_root; }
    // The host directory that drive `letter` maps to (C, D and E are mapped); on Win32 the drive's
    // root itself ("D:\").
    std::filesystem::path Drive(char letter) const;
    // The settings database on POSIX; not used on Win32, whose store is a registry key.
    std::filesystem::path StoreFile() const { return m_root / "settings.sqlite"; }

    // Sets or clears an environment variable for the rest of the test; restored afterwards.
    void SetVariable(const std::string& name, const std::optional<std::string>& value);

    // Points the store where it cannot be opened or created, and back at the test's own store.
    void BlockStore();
    void UnblockStore();
    // Empties the test's own store.
    void ClearStore();
    // Makes `directory` (a host path below one of the drives) the system's temporary directory.
    void SetTemporaryDirectory(const std::filesystem::path& directory);

private:
    struct SideState;
    std::unique_ptr<SideState> m_side;
    std::filesystem::path m_root;
    std::filesystem::path m_savedCwd;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Every value of a section as text, for checking what a save wrote: "b:1", "i:42", "s:text".
std::map<std::string, std::string> SectionValues(const std::string& section);

// Writes values into a section through the store interface.
void StoreString(const std::string& section, const std::string& name, const std::string& value);
void StoreBool(const std::string& section, const std::string& name, bool value);
void StoreInt(const std::string& section, const std::string& name, int32_t value);

std::string ReadFile(const std::filesystem::path& path);
// A text file the system wrote, with its line ends read back as "\n". On Win32, where lines must
// end with CR LF, a bare LF comes back as "<LF without CR>" so that the comparison fails.
std::string ReadText(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace repman::test_support
