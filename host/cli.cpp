// The command-line host: reads and checks the whole command first, then loads the report manager
// library, hands it an application object with a registrar through LoadApp, runs one operation
// group on the registered IXRepMan and unloads the library, which saves the settings.
//
// Every argument is checked before the library is loaded, because loading and unloading alone
// write the settings section: a rejected command must leave the store exactly as it was.
//
// This file is the dispatcher: the parser, the library's load and unload, and the store checks
// around a command. Each command group adds its subcommands and runs them in a file of its own
// (cli_command.h lists them).
#include "host/cli.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "guides.h"
#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/host_objects.h"
#include "host/library_loader.h"

namespace repman::cli {
namespace {

const char* const kExitCodeText =
    "Exit codes:\n"
    "  0  done\n"
    "  1  an operation of the report manager failed (answered -1); the message names it\n"
    "  2  bad input: the message names the argument and what is expected; nothing was changed\n"
    "  3  the report manager library could not be loaded or did not register\n";

const char* const kEnvironmentText =
    "Environment:\n"
    "  REPMAN_SETTINGS   the settings store: a file (POSIX), a key below HKEY_CURRENT_USER (Windows)\n"
    "  REPMAN_DRIVE_<X>  the absolute host directory that drive X: stands for (POSIX); wins over a\n"
    "                    map stored with 'repman set drive'\n"
    "  REPMAN_LIBRARY    the report manager library to load; else the one of this program's own\n"
    "                    prefix, else the one the system loader finds\n"
    "  REPMAN_LOG        the library logs each failure it passes over or reports: stderr, syslog\n"
    "                    (POSIX), debug (Windows), or a file to append to; unset, nothing is logged\n"
    "  REPMAN_WATCH_OPTIONS  the options the service repman-watch@USER gives 'repman watch', from\n"
    "                    its environment file; the command itself does not read it\n"
    "  REPMAN_SETTINGS_SCRATCH  set by the command itself for the throw-away store of 'index DIR'\n"
    "                    and 'watch DIR', which is then kept in memory; not for users\n"
    "  REPMAN_SETTINGS_WAIT_MS  for tests: how long an operation waits for a busy store (15000)\n"
    "  REPMAN_LOG_SYSLOG_SOCKET for tests: the socket of the system log (/dev/log)\n"
    "  REPMAN_WATCH_MINUTE_MS   for tests: how long one minute of the watcher's interval lasts\n";

// Where the command and the library keep what they keep, as a user finds it.
std::string FilesText() {
    if (!HostPathsDiffer()) {
        return "Files:\n"
               "  HKEY_CURRENT_USER\\Software\\repman  the settings store, unless REPMAN_SETTINGS names another key\n"
               "  %LOCALAPPDATA%\\repman\\<key>.watch-lock  the run lock of 'repman watch'\n";
    }
    return "Files:\n"
           "  ~/.config/repman/settings.sqlite  the settings store ($XDG_CONFIG_HOME/repman/ when that is set),\n"
           "                    unless REPMAN_SETTINGS names another file\n"
           "  <store>.drives    the drive maps of 'repman set drive', beside the store\n"
           "  <store>.watch-lock  the run lock of 'repman watch', beside the store; where that directory\n"
           "                    cannot be written, repman-<store name>-<hash>.watch-lock in\n"
           "                    $RUNTIME_DIRECTORY or $XDG_RUNTIME_DIR\n"
           "  /etc/repman/watch-USER.env  the environment of the service repman-watch@USER\n"
           "                    (<prefix>/etc/repman/ outside /usr)\n"
           "  repman-watch@.service  the watcher's systemd unit template, in /lib/systemd/system/ from\n"
           "                    the Debian package (lib/systemd/system/ of another installation)\n";
}

// The guides installed with the command, for the help and so for the man page.
std::string GuidesText() {
    return std::string("Guides, in ") + REPMAN_GUIDES_WHERE + ":\n" + kGuideLines;
}

// ---- Running the command --------------------------------------------------------------------------

// Hands the command to the group that owns it.
int RunCommand(IXRepMan& m, const LoadedLibrary& library, Command command, const Arguments& a, const Given& g,
               repman::host::Application& app) {
    std::string ignored;
    const auto time = [&] { return *ParseLocalTime(a.time, ignored); };
    switch (command) {
        case Command::Show:
        case Command::SetRootPath:
        case Command::SetReporting:
        case Command::SetReportViews:
        case Command::SetAccounting:
        case Command::SetIndexHeader:
        case Command::SetStorageDataGap:
        case Command::SetIndexUpdate:
        case Command::SetIndexPath:
        case Command::SetIndexPatterns:
        case Command::SetIndexJson:
        case Command::SetIndexChecksums:
        case Command::SetIndexCompressed:
            return RunSettingsCommand(m, command, a, g);
        case Command::ReportDir:
        case Command::FileName:
            return RunReportsCommand(m, command, a, g, time(), app);
        case Command::Accounting:
            return RunAccounting(m, a, g, time());
        case Command::Index:
            return RunIndex(m, library, a, time());
        case Command::Watch:
        case Command::SetDrive:
        case Command::UnsetDrive:
            break;  // run on their own, without this command's single load
    }
    return kExitDone;
}

// ---- The settings store behind the command ------------------------------------------------------

// A settings store that could not be read, or did not take a value; ends the run with exit code 1.
struct StoreFailed {
    std::string what;
    std::string consequence;
    std::string reason = {};  // the library's, when it gave one
};

// `reason` is the library's own account of the store's failure, when it gave one; without it the
// command says what it can see from outside.
void ReportStoreFailure(const StoreFailed& failed, const std::string& reason = {}) {
    const std::string store = SettingsStoreName();
    std::cerr << "repman: " << failed.what << " " << (store.empty() ? std::string("(none)") : store) << ": "
              << (reason.empty() ? SettingsStoreProblem() : StoreFailureReason(reason)) << "; "
              << failed.consequence << "\n";
}

// The library this run loaded, for the reason of a failed call.
const LoadedLibrary* g_library = nullptr;

std::string Fingerprint(const std::vector<Item>& items) {
    std::string out;
    // The shown text keeps the bytes as they are; the JSON form adds the members of lists.
    for (const Item& item : items) out += item.key + '\0' + item.text + '\0' + JsonText(item.json) + '\0';
    return out;
}

// Keeps what is printed to standard output while it lives, when given a place to keep it.
class HeldOutput {
public:
    explicit HeldOutput(std::ostringstream* held) : m_shown(held ? std::cout.rdbuf(held->rdbuf()) : nullptr) {}
    ~HeldOutput() {
        if (m_shown) std::cout.rdbuf(m_shown);
    }
    HeldOutput(const HeldOutput&) = delete;
    HeldOutput& operator=(const HeldOutput&) = delete;

private:
    std::streambuf* m_shown;
};

// The library of this program's own prefix, found from where the program lies now; empty when
// that cannot be read.
std::string OwnPrefixLibrary() {
    const std::string here = ExecutableDirectory();
    if (here.empty()) return {};
    return (std::filesystem::path(here) / REPMAN_LIBRARY_DIR_FROM_PROGRAM / LibraryFileName()).lexically_normal().string();
}

// Loads the library: the one --library or REPMAN_LIBRARY names, and only that one, when given;
// else the library of this program's own prefix; else what the system loader finds by the
// library's file name. A library that is there but does not load is reported, not passed over
// for another one. False with `message` saying why when nothing was loaded.
bool OpenLibrary(LoadedLibrary& library, const Arguments& a, const Given& g, std::string& message) {
    std::string asked;
    const char* fromEnvironment = std::getenv("REPMAN_LIBRARY");
    const bool named = IsGiven(g.library) || (fromEnvironment && *fromEnvironment);
    if (IsGiven(g.library)) {
        asked = a.library;
    } else if (named) {
        asked = fromEnvironment;
    }
    std::string error;
    std::error_code ignored;
    if (named) {
        if (!std::filesystem::is_regular_file(asked, ignored)) {
            message = "cannot find the report manager library " + asked + " (named by " +
                      (IsGiven(g.library) ? "--library" : "REPMAN_LIBRARY") + ")";
            return false;
        }
        if (library.Open(asked, error)) return true;
        message = "cannot load the report manager library " + asked + ": " + error;
        return false;
    }
    const std::string own = OwnPrefixLibrary();
    if (!own.empty() && std::filesystem::is_regular_file(own, ignored)) {
        if (library.Open(own, error)) return true;
        message = "cannot load the report manager library " + own + ": " + error;
        return false;
    }
    if (library.Open(LibraryFileName(), error)) return true;
    message = "cannot find the report manager library: it is not at " +
              (own.empty() ? std::string("(the program's own directory cannot be read)") : own) +
              ", and the system loader does not find " + LibraryFileName() + ": " + error +
              " (set REPMAN_LIBRARY or --library)";
    return false;
}

// The command's version and the one the library it would load reports.
int PrintVersion(const Arguments& a, const Given& g) {
    std::cout << "repman " << REPMAN_VERSION_TEXT << "\n";
    std::cout.flush();
    LoadedLibrary library;
    std::string message;
    if (!OpenLibrary(library, a, g, message)) {
        std::cerr << "repman: " << message << "\n";
        return kExitNoLibrary;
    }
    const auto version = reinterpret_cast<RepManVersionFunction>(library.Symbol("RepManVersion"));
    const std::string reported = version ? version() : "";
    std::cout << "library " << (version ? reported : std::string("(reports no version)")) << " ("
              << ScriptText(library.LoadedPath()) << ")\n";
    if (reported != REPMAN_VERSION_TEXT) {
        std::cerr << "repman: the library's version differs from the command's " << REPMAN_VERSION_TEXT << "\n";
    }
    return kExitDone;
}

// Whether every value the setters changed reached the store, as the library tells it; false also
// from a library too old to tell.
bool WritesCommitted(LoadedLibrary& library) {
    using UnsavedChangesFunction = int32_t (*)(int32_t*);
    const auto unsaved = reinterpret_cast<UnsavedChangesFunction>(library.Symbol("repman_unsaved_changes"));
    int32_t count = 0;
    return unsaved != nullptr && unsaved(&count) == 0 && count == 0;
}

// The values of a set command as a fresh load of the library finds them in the store; none when
// the library cannot be loaded again or its load cannot read the store.
std::optional<std::string> ReadBack(const std::string& chosen, Command command, const Arguments& a, const Given& g,
                                    std::string& loadFailure) {
    LoadedLibrary library;
    std::string error;
    if (!library.Open(chosen, error)) return std::nullopt;
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    if (loadApp == nullptr) return std::nullopt;
    std::optional<std::string> values;
    {
        repman::host::Application app("repman");
        repman::host::HostNode client(a.client, &app);
        auto* manager = loadApp(&app) == 0 ? static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId))
                                           : nullptr;
        // The settings were loaded by the load (Windows) or by LoadApp (Linux).
        loadFailure = library.LastFailure();
        try {
            if (manager != nullptr && (!IsGiven(g.client) || manager->SetClient(&client) == 0) &&
                StoreWasRead(*manager)) {
                values = Fingerprint(SettingItems(*manager, command, a, g));
            }
        } catch (const OperationFailed&) {
            values.reset();
        }
        library.Close();
    }
    return values;
}

// The index texts of a fresh store, for index DIR on a store that cannot be read.
bool ReadFreshStoreIndexTexts(LoadedLibrary& library, const Arguments& a, const Given& g, IndexTexts& texts) {
    return repman::cli::ReadFreshStoreIndexTexts(
        library, [&](LoadedLibrary& again, std::string& why) { return OpenLibrary(again, a, g, why); }, texts);
}

int LoadAndRun(Command command, const Arguments& a, const Given& g) {
    LoadedLibrary library;
    std::string message;
    if (!OpenLibrary(library, a, g, message)) {
        std::cerr << "repman: " << message << "\n";
        return kExitNoLibrary;
    }
    std::string loadFailure;
    const std::string chosen = library.LoadedPath();
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    if (loadApp == nullptr) {
        std::cerr << "repman: " << chosen << " exports no LoadApp\n";
        return kExitNoLibrary;
    }
    g_library = &library;
    struct Forget {
        ~Forget() { g_library = nullptr; }
    } forget;
    int code = kExitDone;
    std::string setValue;  // what a set command left in memory, to be found in the store again
    bool setCommitted = false;  // the library says the setter's write reached the store
    std::optional<IndexTexts> ownDirectory;  // index DIR: what the stored settings give its index
    bool onBuiltInSettings = false;           // the store could not be read
    std::ostringstream held;
    {
        // The host objects live until the library is unloaded: the manager keeps the application.
        repman::host::Application app("repman");
        repman::host::HostNode client(a.client, &app);
        const int32_t loaded = loadApp(&app);
        // The settings store was read by the load (Windows) or by LoadApp (Linux): why it could
        // not, if it could not.
        loadFailure = library.LastFailure();
        auto* manager = static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId));
        if (loaded != 0 || manager == nullptr) {
            std::cerr << "repman: LoadApp failed: the library did not register its report manager\n";
            return kExitNoLibrary;
        }
        // A set command's output waits until its value is known to be in the store.
        HeldOutput hold(IsSetting(command) ? &held : nullptr);
        try {
            if (IsGiven(g.client)) {
                Check(manager->SetClient(&client), "SetClient");
                // A section the store cannot hold would leave the shared section's values in use.
                if (!SettingsSectionUsable("Reports\\" + a.client)) {
                    throw StoreFailed{"cannot open the settings section Reports\\" + a.client + " (--client) in",
                                      "nothing was changed or shown"};
                }
            }
            if (!StoreWasRead(*manager)) {
                if (command == Command::Show || IsSetting(command)) {
                    throw StoreFailed{"cannot read the settings store", "nothing was changed or shown", loadFailure};
                }
                // The other commands still work, on the built-in settings; a person must be able
                // to tell why the directories or files are not where the settings say.
                ReportStoreFailure({"warning: cannot read the settings store",
                                    "running on the built-in settings, those of a fresh store"},
                                   loadFailure);
                onBuiltInSettings = true;
            }
            if (command == Command::Index && !a.directoryText.empty()) {
                // Made once this manager has ended, on a store of its own: the manager is one per process.
                ReadIndexTexts(*manager, ownDirectory.emplace());
            } else {
                code = RunCommand(*manager, library, command, a, g, app);
            }
            if (IsSetting(command) && code == kExitDone) {
                setValue = Fingerprint(SettingItems(*manager, command, a, g));
                setCommitted = WritesCommitted(library);
            }
        } catch (const OperationFailed& failed) {
            code = ReportOperationFailed(failed);
        } catch (const StoreFailed& failed) {
            ReportStoreFailure(failed, failed.reason);
            code = kExitOperationFailed;
        }
        std::cout.flush();
        // Unloading saves the settings; the host objects must still exist then. The index of a
        // named directory starts the manager again in this load instead.
        if (!ownDirectory || code != kExitDone || !library.EndManager()) library.Close();
    }
    if (!setValue.empty()) {
        // The setters answer 0 also when the store did not take the value. A write that committed
        // is a success whatever another command stored since (a newer value, or the old one set
        // back). One that did not may still have been taken by the save at unloading: then the
        // store holds this value, read back by a fresh load of the library.
        std::string readBackFailure;
        const std::optional<std::string> stored =
            setCommitted ? std::optional<std::string>(setValue) : ReadBack(chosen, command, a, g, readBackFailure);
        if (stored != setValue) {
            ReportStoreFailure({"the new value did not reach the settings store", "it holds for this run only"},
                               readBackFailure);
            return kExitOperationFailed;
        }
        std::cout << held.str();
    }
    if (ownDirectory && code == kExitDone && onBuiltInSettings &&
        !ReadFreshStoreIndexTexts(library, a, g, *ownDirectory)) {
        std::cerr << "repman: cannot load the report manager library again for the built-in settings\n";
        return kExitNoLibrary;
    }
    if (ownDirectory && code == kExitDone) {
        return RunIndexOfDirectory(library, a, *ownDirectory, [&](LoadedLibrary& again, std::string& why) {
            return OpenLibrary(again, a, g, why);
        });
    }
    return code;
}

// Checks that need several arguments at once, or the command, and cannot be validators.
void CheckCombinations(Command command, const Arguments& a, const Given& g) {
    for (const auto& [name, value] : RelativeDriveMaps()) {
        throw BadInput{name, "an absolute host directory such as /srv/gnss, not '" + value +
                                 "': a relative one stands for another directory in every working directory "
                                 "(the watch service runs in /)"};
    }
    if (a.quiet && a.json) throw BadInput{"--quiet", "either --quiet or --json: quiet prints nothing"};
    if (IsGiven(g.client)) {
        if (a.client.empty()) throw BadInput{"--client", "a client name that is not empty"};
        if (a.client.find('\\') != std::string::npos) {
            throw BadInput{"--client", "a client name without backslashes, not '" + a.client + "'"};
        }
    }
    CheckSettingsArguments(command, a, g);
    CheckReportsArguments(command, a, g);
}

}  // namespace

std::string LibraryLastFailure() { return g_library ? g_library->LastFailure() : std::string(); }

int Main(int argc, char** argv) {
    Arguments a;
    Given g;
    CLI::App app{"repman: the report manager of the GNSS reference-station host, on the command line.\n"
                 "Loads the report manager library the way the host does and runs one command on it.",
                 "repman"};
    // A missing command is reported by name below; an unknown one is named by the parser.
    app.require_subcommand(0, 1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return std::string("repman: ") + e.what() + "\nRun with --help for more information.\n";
    });
    app.fallthrough();
    app.add_flag("--json", a.json,
                 "Print the result as one JSON object, for scripts; texts that are not UTF-8 "
                 "show U+FFFD for each invalid byte sequence");
    app.add_flag("-q,--quiet", a.quiet, "Print nothing but failures: the exit code is the result");
    app.add_flag("-v,--version", a.version,
                 "Print the version of this command and of the report manager library it loads");
    g.client = app.add_option("--client", a.client,
                              "Bind the report manager to client NAME first: its settings section becomes "
                              "Reports\\NAME")
                   ->type_name("NAME");
    g.library = app.add_option("--library", a.library, "The report manager library to load")->type_name("FILE");

    std::optional<Command> command;
    const Parser parser{a, g, command};
    CLI::App* set = AddSettingsCommands(app, parser);
    AddReportsCommands(app, parser);
    AddAccountingCommand(app, parser);
    AddIndexCommand(app, parser);
    AddWatchCommand(app, parser);
    AddDriveCommands(app, *set, parser);

    // Set last: a subcommand takes over the footer its parent has when it is made, and these notes
    // belong to the program as a whole.
    app.footer(std::string("\n") + kTimeText + kPathText + "\n" + kEnvironmentText + "\n" + FilesText() + "\n" +
               kExitCodeText + "\n" + GuidesText());

    // The arguments in the code page the report manager uses; one it cannot hold is refused by
    // name rather than handed on with "?" in its place.
    std::vector<std::string> arguments;
    std::size_t refused = 0;
    if (!ProgramArguments(argc, argv, arguments, refused)) {
        const std::string& text = arguments[refused];
        std::string name = "argument " + std::to_string(refused);
        if (text.rfind("--", 0) == 0 && text.find('=') != std::string::npos) {
            name = text.substr(0, text.find('='));
        } else if (refused > 1 && arguments[refused - 1].rfind("-", 0) == 0) {
            name = arguments[refused - 1];
        }
        std::cerr << "repman: " << name << ": expected a text that " << ArgumentEncodingName()
                  << " can hold; it holds a character that this code page cannot hold\n"
                  << "Run with --help for more information.\n";
        return kExitBadInput;
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    try {
        app.parse(static_cast<int>(arguments.size()), pointers.data());
        if (a.version) return PrintVersion(a, g);
        if (!command) {
            std::vector<std::string> names;
            CLI::App* parent = set->parsed() ? set : &app;
            for (const CLI::App* sub : parent->get_subcommands({})) names.push_back(sub->get_name());
            throw BadInput{set->parsed() ? "set" : "command",
                           std::string(set->parsed() ? "the setting to change: " : "a command: ") + JoinNames(names)};
        }
        CheckCombinations(*command, a, g);
        TakeHostPaths(*command, a);
        TakeDirectory(*command, a);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, std::cout, std::cerr);
        return code == 0 ? kExitDone : kExitBadInput;
    } catch (const BadInput& bad) {
        std::cerr << "repman: " << bad.argument << ": expected " << bad.expected << "\n"
                  << "Run with --help for more information.\n";
        return kExitBadInput;
    }
    SetQuiet(a.quiet);
    if (*command == Command::SetDrive || *command == Command::UnsetDrive) return RunDriveCommand(*command, a);
    if (*command == Command::Watch) {
        return RunWatchCommand(a, g, [&](LoadedLibrary& library, std::string& message) {
            return OpenLibrary(library, a, g, message);
        });
    }
    return LoadAndRun(*command, a, g);
}

}  // namespace repman::cli
