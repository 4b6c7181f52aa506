// The command-line host's only contact with the operating system: loading the plug-in library,
// finding the directory of the running executable, and showing a path text as the host path it
// stands for. One source file per side implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace repman::cli {

// A dynamic library loaded the way the real host loads the plug-in.
class LoadedLibrary {
public:
    LoadedLibrary() = default;
    ~LoadedLibrary();  // unloads; the plug-in saves its settings then
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    // False when the library cannot be loaded; `error` then says why.
    bool Open(const std::string& path, std::string& error);
    // The address of an exported symbol, or null.
    void* Symbol(const char* name) const;
    // Ends the report manager (EndManager) and unloads the library. The manager is ended first
    // because the system may keep a library loaded until the process ends (one whose thread ran a
    // thread_local destructor): its manager would then save only at the process's end, after the
    // library's own static objects are gone and a store of the command's own removed. False when
    // the system reported an error.
    bool Close();
    bool IsOpen() const { return m_handle != nullptr; }
    // Ends the report manager that the library's LoadApp made, saving its settings as unloading
    // would, and keeps the library loaded, so that a later LoadApp makes a new one on the store
    // REPMAN_SETTINGS names then: one load serves both, where a second load would cost a run on
    // a small directory more than everything else it does. A library without that entry is
    // unloaded instead; false then.
    bool EndManager() {
        if (StopManager()) return true;
        Close();
        return false;
    }
    // The file the system loaded, as it names it; empty when nothing is loaded.
    std::string LoadedPath() const;
    // Why the library's last operation on this thread failed, as the library says it (its
    // repman_last_error): right after loading, why the load could not read the settings store.
    // Empty when nothing failed, or the library has no such entry.
    std::string LastFailure() const {
        using LastErrorFunction = const char* (*)();
        const auto lastError = reinterpret_cast<LastErrorFunction>(Symbol("repman_last_error"));
        const char* text = lastError ? lastError() : nullptr;
        return text ? text : "";
    }

private:
    // repman_stop, when the library has it; false when it has not.
    bool StopManager() {
        using StopFunction = int32_t (*)();
        const auto stop = reinterpret_cast<StopFunction>(Symbol("repman_stop"));
        if (stop == nullptr) return false;
        stop();
        return true;
    }

    void* m_handle = nullptr;
};

// The file name of the plug-in library as a host loads it ("librepman.so.0", "repman.dll").
std::string LibraryFileName();

// The directory of the running executable, with a final separator; empty when it cannot be read.
std::string ExecutableDirectory();

// The host path a path text maps to, for showing users where files are: on Windows the text
// itself; on POSIX the path the drive map gives (empty when the text maps to no directory).
std::string HostPath(const std::string& pathText);

// Whether host paths differ from path texts, so that showing both helps.
bool HostPathsDiffer();

// The settings store the report manager uses, as a user finds it (the database file on POSIX, the
// registry key on Windows), for naming it in messages; empty when there is none.
std::string SettingsStoreName();

// Why the settings store cannot be read or written, as far as can be seen from outside it ("it is
// a directory", "it is read-only", ...); when nothing is to be seen, the remaining causes.
std::string SettingsStoreProblem();

// The reason in a failure record of the library about the settings store ("settings store:
// <store> [<section>]: <reason>"), without the store's name that the command's message already
// gives; any other record whole.
inline std::string StoreFailureReason(const std::string& record) {
    const std::string store = SettingsStoreName();
    for (const char* operation : {"settings store: ", "open settings store: "}) {
        const std::string head = operation + store;
        if (store.empty() || record.compare(0, head.size(), head) != 0) continue;
        const std::string rest = record.substr(head.size());
        if (rest.compare(0, 2, " [") == 0) {
            if (const auto end = rest.find("]: "); end != std::string::npos) return rest.substr(end + 3);
        }
        if (rest.compare(0, 2, ": ") == 0) return rest.substr(2);
    }
    return record;
}

// Whether the settings store can hold the section `section` ("Reports\\Station"): a registry key
// name has a limit, a database row has none.
bool SettingsSectionUsable(const std::string& section);

// The program's arguments, program name first, in the encoding the report manager's texts are
// in: on POSIX argv as it is; on Windows the command line as the system holds it (UTF-16),
// converted to the ANSI code page. False when an argument holds a character that the code page
// cannot hold; `refused` is then its index. Nothing is ever replaced by a look-alike or "?".
bool ProgramArguments(int argc, char** argv, std::vector<std::string>& arguments, std::size_t& refused);

// The encoding that ProgramArguments converts to, for messages ("the ANSI code page 1252").
std::string ArgumentEncodingName();

// Text as the command prints it for scripts: UTF-8. On Windows the report manager's texts are
// in the ANSI code page and are converted; on POSIX they are passed as they are.
std::string ScriptText(const std::string& text);

// ---- Drive maps: POSIX only; on Windows host paths are the path texts and nothing is mapped ----

// The REPMAN_DRIVE_<X> variables whose value is a relative directory, as name and value: such a
// map stands for another directory in every working directory.
std::vector<std::pair<std::string, std::string>> RelativeDriveMaps();

// Whether drive maps can be stored (POSIX); on Windows nothing is mapped.
bool DriveMapsCanBeStored();
// The file that keeps the stored drive maps beside the settings store; empty when there is none.
std::string DriveMapFileName();
// The stored maps, by upper-case letter.
std::vector<std::pair<char, std::string>> StoredDriveMapList();
// Stores the map of `letter`, or removes it when `directory` is empty; false with `error`.
bool StoreDriveMapOf(char letter, const std::string& directory, std::string& error);
// The value of REPMAN_DRIVE_<letter>, which wins over a stored map; empty when it is not set.
std::string EnvironmentDriveMap(char letter);

// Whether `text` is an absolute host path that is not a path in drive form ("/srv/gnss").
bool IsAbsoluteHostPath(const std::string& text);

// The path text of the host directory or file `hostPath` (a relative one is taken from the current
// directory): on POSIX in the drive form of the mapped drive with the longest host directory that
// holds it, empty when no mapped drive does; on Windows its full path.
std::string PathTextOfHostPath(const std::string& hostPath);

// A settings store of its own for one load of the library: while it lives, REPMAN_SETTINGS
// names it, so a run on settings that the command line gives leaves the user's store as it
// was. A new file in the temporary directory (POSIX), a key below HKEY_CURRENT_USER (Windows);
// removed, and REPMAN_SETTINGS set back, when it ends. On POSIX the drive maps stored beside the
// user's store hold for the run too, handed over as REPMAN_DRIVE_<X> where that is not set.
class ScratchStore {
public:
    ScratchStore() = default;
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    // False with `error` when it cannot be made; REPMAN_SETTINGS is then unchanged.
    bool Start(std::string& error);

private:
    std::string m_location;
    std::string m_saved;
    bool m_hadSaved = false;
    bool m_started = false;
    // The REPMAN_DRIVE_<X> variables set for the run, and whether each was set, empty, before.
    std::vector<std::pair<std::string, bool>> m_drives;
};

}  // namespace repman::cli
