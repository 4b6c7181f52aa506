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
    SetIndexUpdate, SetIndexPath, SetIndexPatterns, SetIndexJson, SetIndexChecksums, ReportDir, FileName, Accounting,
    Index, Watch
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
    bool once = false;
    std::string settle = "3";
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

// ---- The command groups ---------------------------------------------------------------------------

// show and set: returns the `set` subcommand, whose own subcommands are the settings.
CLI::App* AddSettingsCommands(CLI::App& app, const Parser& parser);
bool IsSetting(Command command);
int RunSettingsCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g);
void CheckSettingsArguments(Command command, const Arguments& a, const Given& g);
// The values a set command changes, as the manager holds them.
std::vector<Item> SettingItems(IXRepMan& m, Command command, const Arguments& a);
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
int RunIndex(IXRepMan& m, const Arguments& a, double time);

// watch: the storage index kept fresh; loads the library itself, once per run.
void AddWatchCommand(CLI::App& app, const Parser& parser);
int RunWatchCommand(const Arguments& a, const Given& g, const LibraryOpener& openLibrary);

}  // namespace repman::cli
