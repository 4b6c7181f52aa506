// `repman watch`: the schedule, the runs and their lines. The operating system's part (the lock,
// signals, directory changes) is in watch_posix.cpp and watch_win32.cpp.
#include "host/watch.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <sstream>
#include <vector>

#include "host/cli.h"
#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/host_objects.h"
#include "repman/repman.h"

namespace repman::cli {

namespace {

using Clock = std::chrono::steady_clock;

// What one run found out: its line, and what the settings say about the next one.
struct Run {
    bool done = false;
    bool noLibrary = false;
    std::string what;                      // files listed, or why the run failed
    std::optional<int32_t> intervalMinutes;
    std::string indexPath;
    // Why the settings store could not be read, when the run went on with a fresh store's defaults.
    std::string storeProblem;
};

// The local time with milliseconds, "2026-12-23T05:10:00.123": runs of several watchers can be
// set side by side.
std::string LocalTimeWithMilliseconds() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    char withMilliseconds[48];
    std::snprintf(withMilliseconds, sizeof withMilliseconds, "%s.%03d", text, static_cast<int>(milliseconds));
    return withMilliseconds;
}

// One line per run, written in one piece so lines of several watchers sharing a log do not mix.
void WriteLine(const std::string& line) {
    std::cerr << line + "\n" << std::flush;
}

// The rows of one index file as the library counted them while writing it: the file is never
// opened again, since by now anything may stand in its place.
std::string CountText(IXRepMan& m, const char* file) {
    int64_t listed = 0;
    if (m.GetLastIndexRows(file, listed) != 0) return std::string(file) + ": rows not told by the library";
    return std::string(file) + " lists " + std::to_string(listed) + (listed == 1 ? " file" : " files");
}

// The files beside the two that the run wrote, and what it read to hash them.
std::string ExtraFilesText(IXRepMan& m) {
    std::string text;
    for (const char* file : kExtraIndexFiles) {
        int64_t rows = 0;
        if (m.GetLastIndexRows(file, rows) == 0) {
            text += std::string(", ") + file + " lists " + std::to_string(rows) + (rows == 1 ? " file" : " files");
        }
    }
    int64_t files = 0, bytes = 0;
    CString kinds;
    if (m.GetIndexChecksums(kinds) == 0 && !kinds.empty() && m.GetLastIndexHashed(files, bytes) == 0) {
        text += ", hashed " + std::to_string(files) + (files == 1 ? " file" : " files") + " (" + std::to_string(bytes) +
                " bytes)";
    }
    return text;
}

// The index of a directory named on the command line, made as `repman index DIR` makes it.
void IndexDirectory(LoadedLibrary& library, const std::string& directory, const IndexTexts& texts,
                    const LibraryOpener& openLibrary, bool rehash, Run& run) {
    std::string message;
    try {
        const int ran = WithScratchManager(library, openLibrary, texts, directory, [&](IXRepMan& m, const LoadedLibrary& loaded) {
            std::string problem;
            const double now = ParseLocalTime("now", problem).value_or(0);
            if ((rehash ? m.GenerateIndexRehash(now, "repman watch") : m.GenerateIndex(now, "repman watch")) != 0) {
                run.what = "GenerateIndex answered -1: " + IndexFailureText(loaded.LastFailure(), directory, true);
                return;
            }
            run.done = true;
            run.what = CountText(m, "index.htm") + ", " + CountText(m, "00Index") +
                       ExtraFilesText(m);
            if (const std::string note = UnknownKindsNote(texts.checksums); !note.empty()) run.what += "; " + note;
        }, message);
        if (ran != kExitDone) run.what = message;
    } catch (const OperationFailed& failed) {
        run.what = failed.operation + " failed";
    }
}

}  // namespace

bool ReadFreshStoreIndexTexts(LoadedLibrary& library, const LibraryOpener& openLibrary, IndexTexts& texts) {
    std::string message;
    ScratchStore store;
    if (!store.Start(message)) {
        library.Close();
        return false;
    }
    if (!library.IsOpen() && !openLibrary(library, message)) return false;
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    bool read = false;
    {
        repman::host::Application app("repman");
        auto* manager = loadApp != nullptr && loadApp(&app) == 0
                            ? static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId))
                            : nullptr;
        try {
            if (manager != nullptr) {
                ReadIndexTexts(*manager, texts);
                read = true;
            }
        } catch (const OperationFailed&) {
            read = false;
        }
        // Ended while this store is still named, so that it saves there.
        if (!read || !library.EndManager()) library.Close();
    }
    return read;
}

namespace {

// Loads the library, binds the client, makes the index, unloads the library (which saves only
// what changed: nothing, unless the store lacked values).
// `watchFrom` is told the index path once the settings are read, before anything is listed: a
// file that arrives while the run lists the directory, or just after, is then a change seen.
// `rehash`: every file hashed afresh, whatever the checksum cache vouches for.
Run IndexOnce(const WatchOptions& options, const LibraryOpener& openLibrary,
              const std::function<void(const std::string&)>& watchFrom, bool rehash) {
    Run run;
    LoadedLibrary library;
    std::string message;
    if (!openLibrary(library, message)) {
        run.noLibrary = true;
        run.what = message;
        return run;
    }
    std::string loadFailure;
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    if (loadApp == nullptr) {
        run.noLibrary = true;
        run.what = library.LoadedPath() + " exports no LoadApp";
        return run;
    }
    std::optional<IndexTexts> ownDirectory;
    {
        repman::host::Application app("repman");
        repman::host::HostNode client(options.client.value_or(""), &app);
        auto* m = loadApp(&app) == 0 ? static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId)) : nullptr;
        // The settings store was read by the load (Windows) or by LoadApp (Linux): why it could
        // not, if it could not.
        loadFailure = library.LastFailure();
        CString indexPath;
        CStringArray patterns;
        int32_t minutes = 0;
        bool pageOn = false, listingOn = false;
        std::string problem;
        if (m == nullptr) {
            run.noLibrary = true;
            run.what = "LoadApp failed: the library did not register its report manager";
        } else if (options.client && m->SetClient(&client) != 0) {
            run.what = "SetClient failed";
        } else if (m->GetIndexPath(indexPath) != 0 || m->GetIndexExtensions(patterns) != 0 ||
                   m->GetIndexUpdate(minutes) != 0 || m->GetReporting(pageOn, ReportStorageIndex) != 0 ||
                   m->GetReporting(listingOn, ReportStorage00Index) != 0) {
            run.what = "the report manager did not answer its settings";
        } else if (indexPath.empty() && patterns.empty()) {
            // A load that could not read the store leaves both as constructed.
            const std::string store = SettingsStoreName();
            const std::string unread = "cannot read the settings store " +
                                        (store.empty() ? std::string("(none)") : store) + ": " +
                                        (loadFailure.empty() ? SettingsStoreProblem() : StoreFailureReason(loadFailure));
            if (options.directory) {
                // A named directory needs no stored value: its index is made with the defaults of
                // a fresh store, read once this manager has ended.
                run.storeProblem = unread;
                run.intervalMinutes = minutes;
                run.indexPath = *options.directory;
                watchFrom(run.indexPath);
                ownDirectory.emplace();
            } else {
                run.what = unread;
            }
        } else if (options.directory) {
            run.intervalMinutes = minutes;
            run.indexPath = *options.directory;
            watchFrom(run.indexPath);
            // Made once this manager has ended, on a store of its own: the manager is one per process.
            ownDirectory.emplace();
            try {
                ReadIndexTexts(*m, *ownDirectory);
            } catch (const OperationFailed&) {
                ownDirectory.reset();
                run.what = "the report manager did not answer its settings";
            }
        } else {
            run.intervalMinutes = minutes;
            run.indexPath = indexPath;
            watchFrom(run.indexPath);
            const double now = ParseLocalTime("now", problem).value_or(0);
            if (!pageOn && !listingOn) {
                run.what = "both index switches are off ('repman set reporting storage-index on')";
            } else if ((rehash ? m->GenerateIndexRehash(now, "repman watch") : m->GenerateIndex(now, "repman watch")) !=
                       0) {
                run.what = "GenerateIndex answered -1: " + IndexFailureText(library.LastFailure(), indexPath, false);
            } else if (!pageOn) {
                run.done = true;
                run.what = "nothing written: 00Index is written only together with index.htm";
            } else {
                run.done = true;
                run.what = CountText(*m, "index.htm");
                if (listingOn) run.what += ", " + CountText(*m, "00Index");
                run.what += ExtraFilesText(*m);
                CString kinds;
                if (m->GetIndexChecksums(kinds) == 0) {
                    if (const std::string note = UnknownKindsNote(kinds); !note.empty()) run.what += "; " + note;
                }
            }
        }
        // The index of a named directory starts the manager again in this load, on a store of its own.
        if (!ownDirectory || !library.EndManager()) library.Close();
    }
    if (ownDirectory && !run.storeProblem.empty() && !ReadFreshStoreIndexTexts(library, openLibrary, *ownDirectory)) {
        ownDirectory.reset();
        run.what = "cannot load the report manager library again for the built-in settings";
    }
    if (ownDirectory) IndexDirectory(library, *options.directory, *ownDirectory, openLibrary, rehash, run);
    library.Close();
    return run;
}

// How long one minute of the interval lasts: a minute, or what the test override says.
std::chrono::milliseconds MinuteLength() {
    if (const char* text = std::getenv(kMinuteOverrideVariable); text && *text) {
        if (const auto ms = ParseNonNegative(text); ms && *ms > 0) return std::chrono::milliseconds(*ms);
    }
    return std::chrono::minutes(1);
}

// The directory whose changes matter: the one the index path searches (the pattern is glued to
// the index path, so "D:\Data" searches D:\).
std::string WatchedDirectory(const std::string& indexPath) {
    const auto cut = indexPath.rfind('\\');
    const std::string directory = cut == std::string::npos ? std::string() : indexPath.substr(0, cut + 1);
    return directory.empty() ? std::string() : HostPath(directory);
}

std::string Seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(d).count());
    return text;
}

}  // namespace

int RunWatch(const WatchOptions& options, const LibraryOpener& openLibrary) {
    WatchEvents events;
    std::string error;
    if (!events.Start(error)) {
        std::cerr << "repman: watch: " << error << "\n";
        return kExitOperationFailed;
    }
    RunLock lock;
    const auto minute = MinuteLength();
    const auto settle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.settleSeconds));
    std::string watched;
    const char* trigger = "start";
    int32_t lastInterval = -1;
    bool toldStoreProblem = false;
    bool rehashed = false;  // a run has been made, with --rehash its files hashed afresh
    // The directory to watch follows the settings, like the interval. A run starts watching the
    // directory it is about to list; were the watch begun only after the run, what came in
    // between would wait for the next change or timed run (for ever with changes alone).
    const auto watchFrom = [&](const std::string& indexPath) {
        if (options.once || !WatchEvents::CanWatchChanges()) return;
        const std::string directory = WatchedDirectory(indexPath);
        if (directory == watched) return;
        std::string why;
        if (events.WatchDirectory(directory, why)) {
            watched = directory;
        } else {
            watched.clear();
            WriteLine(LocalTimeWithMilliseconds() + " cannot watch " + directory + " for changes: " + why);
        }
    };
    for (bool first = true;; first = false) {
        if (events.StopRequested()) return kExitDone;
        // How many minutes to wait for the next timed run; the last interval known.
        int32_t waitMinutes = lastInterval;
        Clock::time_point start = Clock::now();
        if (!lock.Acquire([&] { return events.StopRequested(); }, error)) {
            if (events.StopRequested()) return kExitDone;
            WriteLine(LocalTimeWithMilliseconds() + " run (" + trigger + "): failed: " + error);
            if (options.once) return kExitOperationFailed;
            // Tried again at the next timed run, or in a minute when there is none.
            if (waitMinutes <= 0) waitMinutes = 1;
        } else {
            const std::string started = LocalTimeWithMilliseconds();
            start = Clock::now();
            const Run run = IndexOnce(options, openLibrary, watchFrom, options.rehash && !rehashed);
            rehashed = rehashed || run.done;
            const auto took = Clock::now() - start;
            lock.Release();
            // Told once while it lasts, not on every run; again when it comes back after a run
            // that read the store.
            if (run.storeProblem.empty()) {
                toldStoreProblem = false;
            } else if (!toldStoreProblem) {
                WriteLine(started + " warning: " + run.storeProblem +
                          "; running on the built-in settings, those of a fresh store, until it can be read");
                toldStoreProblem = true;
            }
            WriteLine(started + " run (" + trigger + "): " + (run.done ? "" : "failed: ") + run.what + "; " +
                      Seconds(took) + (run.done ? "; done" : ""));

            if (first && run.noLibrary) return kExitNoLibrary;
            if (run.intervalMinutes && *run.intervalMinutes < 0) {
                std::cerr << "repman: watch: \"Index Update [min]\" is " << *run.intervalMinutes
                          << ": expected 0 or more minutes; set it with 'repman set index-update MINUTES'\n";
                if (first || options.once) return kExitBadInput;
            } else if (run.intervalMinutes) {
                lastInterval = *run.intervalMinutes;
            }
            if (options.once) return run.done ? kExitDone : kExitOperationFailed;
            waitMinutes = lastInterval;
        }
        if (events.StopRequested()) return kExitDone;

        // The run has begun watching the directory it listed.
        const bool canWatch = WatchEvents::CanWatchChanges();
        if (first && waitMinutes == 0 && !canWatch) {
            std::cerr << "repman: watch: \"Index Update [min]\" is 0 (changes only), and this system reports no "
                         "changes: nothing would ever run; use --once from a scheduler instead\n";
            return kExitBadInput;
        }

        // The next timed run is due one interval after this run started; a change is followed
        // by a run once the directory has been quiet for the settle time.
        const auto never = Clock::time_point::max();
        const std::chrono::duration<double> interval = std::chrono::duration<double>(minute) * std::max(waitMinutes, 0);
        // Beyond a century the timer never comes (and the clock's range is not overrun).
        const Clock::time_point timed = waitMinutes <= 0 || interval.count() > 3.2e9
                                            ? never
                                            : start + std::chrono::duration_cast<Clock::duration>(interval);
        Clock::time_point quietUntil = never;
        trigger = "timer";
        for (;;) {
            const auto woken = events.WaitUntil(std::min(timed, quietUntil));
            if (woken == WatchEvents::Woken::Stop) return kExitDone;
            if (woken == WatchEvents::Woken::Change) {
                quietUntil = Clock::now() + settle;
                continue;
            }
            if (woken == WatchEvents::Woken::Gone) {
                // Nothing to index until a directory is at the path again.
                quietUntil = never;
                continue;
            }
            if (Clock::now() >= quietUntil) {
                if (timed > Clock::now() && !events.DirectoryPresent()) {
                    quietUntil = never;
                    continue;
                }
                trigger = "change";
            }
            break;
        }
    }
}

}  // namespace repman::cli
