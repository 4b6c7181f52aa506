// What the command groups of `repman` share: the parsed command, the checks its arguments pass
// while parsing, and the two ways a command ends early. The dispatcher (cli.cpp) parses, loads the
// library and hands the registered report manager to the group that owns the command; each group
// (cli_settings.cpp, cli_reports.cpp, cli_accounting.cpp, cli_index.cpp, cli_watch.cpp) adds its
// subcommands to the parser and runs them.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/library_loader.h"
#include "host/output.h"
#include "host/watch.h"
#include "repman/repman.h"

namespace repman::host {
class Application;
}

namespace repman::cli {

inline constexpr const char* kTimeText = "Times are ISO 8601 local times (2005-03-07T10:00:00) or now.\n";

inline constexpr const char* kPathText =
    "Paths are shown as the report manager hands them out and, where they differ, as the\n"
    "path on this host.\n";

// ---- The parsed command ---------------------------------------------------------------------------

enum class Command {
    Show, SetRootPath, SetReporting, SetReportViews, SetAccounting, SetIndexHeader, SetStorageDataGap,
    SetIndexUpdate, SetIndexPath, SetIndexPatterns, SetIndexJson, SetIndexChecksums, SetIndexCompressed, ReportDir,
    FileName, Accounting, Index, Watch, SetDrive, UnsetDrive
};

// Raw values as typed; checked by the validators while parsing and converted once parsing is done.
struct Arguments {
    bool json = false;
    bool quiet = false;
    bool version = false;
    std::string client;
    std::string library;
    std::string path, reportType, switchText, number, headerNumber, headerText, time;
    std::vector<std::string> patterns;
    bool defaultPatterns = false;
    std::string checksums;
    std::string service, location, medium, comments;
    std::string name, object, label, extra, extension;
    bool lastExisting = false;
    std::string firstText, secondText, thirdText, fourthText, fifthText, shortText, commentPrefix;
    std::string firstTime, secondTime, recordNumber = "0";
    std::string generator = "repman";
    std::string directory;      // index and watch: the host directory named, if any
    std::string directoryText;  // ...and its path text, with a final backslash
    bool once = false;
    std::string settle = "3";
    bool rehash = false;        // index: every file hashed afresh
    std::string driveLetter, driveDirectory;  // set drive, unset drive
};

// Which optional texts were given at all: an absent text and an empty one mean different things
// to the report manager.
struct Given {
    CLI::Option* client = nullptr;
    CLI::Option* library = nullptr;
    CLI::Option* service = nullptr;
    CLI::Option* location = nullptr;
    CLI::Option* medium = nullptr;
    CLI::Option* comments = nullptr;
    CLI::Option* name = nullptr;
    CLI::Option* object = nullptr;
    CLI::Option* label = nullptr;
    CLI::Option* extra = nullptr;
    CLI::Option* firstTime = nullptr;
};

inline bool IsGiven(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

// What a group needs to add its subcommands: where the values go, and which command was chosen.
struct Parser {
    Arguments& a;
    Given& g;
    std::optional<Command>& command;

    // Makes `sub` choose `c` when it is parsed.
    void On(CLI::App* sub, Command c) const {
        sub->callback([&chosen = command, c] { chosen = c; });
    }
};

// ---- Ending early ---------------------------------------------------------------------------------

// An operation that answered -1; ends the run with exit code 1.
struct OperationFailed {
    std::string operation;
    std::string hint;
};

// A bad argument found after parsing; ends the run with exit code 2 before anything is loaded.
struct BadInput {
    std::string argument;
    std::string expected;
};

inline void Check(int32_t status, const char* operation, std::string hint = {}) {
    if (status != 0) throw OperationFailed{operation, std::move(hint)};
}

// ---- Checks while parsing -------------------------------------------------------------------------

// A validator whose `problem` names what was expected, or is empty when the value is good.
CLI::Validator Expecting(std::function<std::string(const std::string&)> problem);
CLI::Validator TimeValidator();
CLI::Validator SwitchValidator();
CLI::Validator DrivePathValidator(const char* example);
CLI::Validator NonNegativeValidator();
CLI::Validator Int32Validator();
CLI::Validator OneLineValidator();
CLI::Validator FileNamePartValidator();

// Why the loaded library's last operation on this thread failed, in its own words; empty when it
// gives no reason. Read it right after the failed call: the next call clears it.
std::string LibraryLastFailure();

// ---- Shared texts ---------------------------------------------------------------------------------

std::string JoinNames(const std::vector<std::string>& names);

// " (the host path)" after a path text in a message, where host paths differ from path texts.
std::string HostPathNote(const std::string& path);

// Check for an operation that works in the day directory of `time`: when that directory is
// missing, the message says so.
void CheckInReportDirectory(int32_t status, const char* operation, IXRepMan& m, double time);

// What to do about drive `letter` that maps to no directory on this host, for messages:
// "set REPMAN_DRIVE_Q to the host directory that Q: stands for, e.g. REPMAN_DRIVE_Q=/srv/gnss".
std::string DriveMapAdvice(char letter);

// An example of a drive map that would hold the absolute host path `hostPath`, for messages:
// "REPMAN_DRIVE_X=/srv and give X:\gnss\" for /srv/gnss.
std::string MapExample(const std::string& hostPath, bool withPath = true);

// Prints the message of an operation that answered -1; its exit code.
int ReportOperationFailed(const OperationFailed& failed);

// ---- The command groups ---------------------------------------------------------------------------

// show and set: returns the `set` subcommand, whose own subcommands are the settings.
CLI::App* AddSettingsCommands(CLI::App& app, const Parser& parser);
bool IsSetting(Command command);
int RunSettingsCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g);
void CheckSettingsArguments(Command command, const Arguments& a, const Given& g);
// Takes an absolute host path given where a path in drive form is asked for as the path of the
// drive that holds it, and says so unless quiet; one that no mapped drive holds is bad input.
void TakeHostPaths(Command command, Arguments& a);
// The values a set command changes, as the manager holds them: of a group (the accounting texts,
// the index headers) only those the command sets.
std::vector<Item> SettingItems(IXRepMan& m, Command command, const Arguments& a, const Given& g);
// Whether the manager's load read the store.
bool StoreWasRead(IXRepMan& m);

// report-dir and file-name.
void AddReportsCommands(CLI::App& app, const Parser& parser);
int RunReportsCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g, double time,
                      repman::host::Application& app);
void CheckReportsArguments(Command command, const Arguments& a, const Given& g);

// accounting: one record appended.
void AddAccountingCommand(CLI::App& app, const Parser& parser);
int RunAccounting(IXRepMan& m, const Arguments& a, const Given& g, double secondTime);

// Whether standard error is a terminal, where a progress line can be redrawn.
bool StandardErrorIsTerminal();

// index: the storage index made once.
void AddIndexCommand(CLI::App& app, const Parser& parser);
// `storedChecksums`: the "Index Checksums" as stored, when `m` was given only the kinds it knows
// (index DIR); null to ask `m`.
int RunIndex(IXRepMan& m, const LoadedLibrary& library, const Arguments& a, double time,
             const CString* storedChecksums = nullptr);

// The note of an index run whose stored "Index Checksums" names kinds this version does not make
// (empty when it names none), for the command's output and the watcher's line.
std::string UnknownKindsNote(const CString& storedChecksums);
// Why GenerateIndex answered -1 and what to do, from the library's `reason` (the watcher says it
// too). `givenDirectory`: the index path is a directory named on the command line, not the
// stored one.
std::string IndexFailureText(const std::string& reason, const CString& indexPath, bool givenDirectory);
// The host directory named to index and watch, taken as its path text; bad input when no mapped
// drive holds it.
void TakeDirectory(Command command, Arguments& a);

// What an index of a named directory takes over from the stored settings.
struct IndexTexts {
    CStringArray patterns;
    CString headers[5];
    bool json = false;   // the listing and the checksum files beside the two, as stored
    CString checksums;
    bool compressed = false;  // the gzip copies, as stored
};
void ReadIndexTexts(IXRepMan& m, IndexTexts& texts);

// Starts the library's report manager on a store of its own that holds `texts`, both index
// switches on and `directory` as the index path, and runs `work` on it, so that nothing in the
// user's store changes. `library` is the run's library with its manager ended (EndManager), or
// not loaded: then `openLibrary` loads it; it is unloaded when this returns. kExitDone when
// `work` ran; else, with `message`, kExitOperationFailed when the store cannot be made and
// kExitNoLibrary when the library cannot be loaded.
int WithScratchManager(LoadedLibrary& library, const LibraryOpener& openLibrary, const IndexTexts& texts,
                       const CString& directory, const std::function<void(IXRepMan&, const LoadedLibrary&)>& work,
                       std::string& message);

// The index texts of a fresh store, as the library gives them on a store of its own: the built-in
// settings are a fresh store's defaults (the 11 default patterns among them), not the values the
// manager holds before any load. `library` as for WithScratchManager; it stays loaded, its manager
// ended, when the texts were read. False when the library cannot be loaded.
bool ReadFreshStoreIndexTexts(LoadedLibrary& library, const LibraryOpener& openLibrary, IndexTexts& texts);

// index DIR, after the stored texts were read: the index made in DIR. `library` as for
// WithScratchManager.
int RunIndexOfDirectory(LoadedLibrary& library, const Arguments& a, const IndexTexts& texts,
                        const LibraryOpener& openLibrary);

// set drive and unset drive (POSIX): the stored drive maps, changed without loading the library;
// and the maps as `show` lists them (none where nothing is stored).
void AddDriveCommands(CLI::App& app, CLI::App& set, const Parser& parser);
int RunDriveCommand(Command command, const Arguments& a);
std::vector<Item> DriveMapItems();
// The command that maps drive `letter` to `directory` for every later command ("repman set drive S
// /srv/gnss"), for messages.
std::string SetDriveLine(char letter, const std::string& directory);
// A drive letter that maps to nothing here, `preferred` when it is free.
char FreeDriveLetter(char preferred);

// watch: the storage index kept fresh; loads the library itself, once per run.
void AddWatchCommand(CLI::App& app, const Parser& parser);
int RunWatchCommand(const Arguments& a, const Given& g, const LibraryOpener& openLibrary);

}  // namespace repman::cli
