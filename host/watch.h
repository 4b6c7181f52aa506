// `repman watch`: makes the storage index of the bound section on the schedule its settings hold
// ("Index Update [min]"), and also soon after the index directory changes. Each run
// loads the library afresh, so every run reads the settings as they are now; a lock file beside
// the settings store lets one run at a time happen, across processes. One line per run goes to
// standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "host/library_loader.h"

namespace repman::cli {

struct WatchOptions {
    bool once = false;            // one run, then exit: for cron
    double settleSeconds = 3;     // quiet after the last change before a run
    std::optional<std::string> client;
    // A directory to index instead of the index path, as a path text with a final backslash: both
    // files, whatever the switches, on a store of its own so that no setting changes.
    std::optional<std::string> directory;
    bool rehash = false;  // the first run hashes every file afresh, whatever the checksum cache vouches for
};

// Loads the report manager library by the command's rules; false with `message` when it cannot.
using LibraryOpener = std::function<bool(LoadedLibrary& library, std::string& message)>;

// Runs until SIGTERM or SIGINT (Ctrl-C, Ctrl-Break on Windows) ends it after the run in progress,
// or after one run with --once. On POSIX a run in progress gets 0.9 s after the signal to end; one
// that has not by then is given up (it may be waiting on something that never answers). Exit codes as the command's: 0 when stopped (or the one run was
// done), 1 when the one run failed, 2 for a negative "Index Update [min]", 3 when the library
// cannot be loaded at the start.
int RunWatch(const WatchOptions& options, const LibraryOpener& openLibrary);

// For tests only: REPMAN_WATCH_MINUTE_MS makes one minute of "Index Update [min]" last that many
// milliseconds, so that a test sees several runs within a second.
inline constexpr const char* kMinuteOverrideVariable = "REPMAN_WATCH_MINUTE_MS";

// The files an index run may write beside index.htm and 00Index, when their settings are on.
inline constexpr const char* kExtraIndexFiles[] = {"index.json", "MD5SUMS", "SHA1SUMS", "SHA256SUMS", "SHA512SUMS"};

// ---- The watcher's contact with the operating system: watch_posix.cpp, watch_win32.cpp -------

// Reads the host file `hostPath` in pieces, handing each to `take`, when it is a plain file. Others
// may put anything under an index file's name: a named pipe or a device is never waited on or
// read. False when the file cannot be opened or read, or is not a plain file.
bool ReadPlainFile(const std::string& hostPath, const std::function<void(const char*, std::size_t)>& take);

// The lock that lets one run happen at a time, also across processes: a file beside the settings
// store (POSIX; where that directory cannot be written, one per store in $RUNTIME_DIRECTORY or
// $XDG_RUNTIME_DIR), or, since the registry has no file beside it, one per store key in the
// user's local application data (Windows). The system lets go of it when a holder dies.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Where the lock file is for the store in use, when it can be made there; empty when there is
    // no store to name.
    static std::string PathForStore();
    // Waits for the lock until it is had or `stop` answers true. False with `error` when the lock
    // file cannot be opened, or when stopped.
    bool Acquire(const std::function<bool()>& stop, std::string& error);
    void Release();

private:
    std::string m_path;
    long long m_handle = -1;
    bool m_held = false;
};

// Stop requests and, on Linux, changes of one directory.
class WatchEvents {
public:
    WatchEvents();
    ~WatchEvents();
    WatchEvents(const WatchEvents&) = delete;
    WatchEvents& operator=(const WatchEvents&) = delete;

    // Takes over SIGTERM and SIGINT (console Ctrl-C and Ctrl-Break on Windows).
    bool Start(std::string& error);
    // Whether this system can report changes of a directory.
    static bool CanWatchChanges();
    // Watches the host directory `directory` from now on instead of any earlier one. False with
    // `error` when it cannot be watched. Changes of the index files and of their writers'
    // temporary files do not count. The path is followed, not the directory first found there:
    // when it is removed or moved away, the directory that later appears at the path is watched,
    // and its appearance is a change; a path with no directory yet is waited for.
    bool WatchDirectory(const std::string& directory, std::string& error);

    // Gone: the watched directory is no longer at its path, so no change is pending any more.
    enum class Woken { Time, Stop, Change, Gone };
    // Waits until `deadline`, a stop request, a change that counts, or the directory's going.
    Woken WaitUntil(std::chrono::steady_clock::time_point deadline);
    bool StopRequested() const;
    // Whether a directory is at the watched path now (true when none is watched), looked at
    // afresh: a run started by changes is not made for a directory that went in the meantime.
    bool DirectoryPresent();

private:
    struct State;
    State* m_state = nullptr;
};

}  // namespace repman::cli
