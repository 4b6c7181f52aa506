// The command-line host: reads and checks the whole command first, then loads the report manager
// library, hands it an application object with a registrar through LoadApp, runs one operation
// group on the registered IXRepMan and unloads the library, which saves the settings.
//
// Every argument is checked before the library is loaded, because loading and unloading alone
// write the settings section: a rejected command must leave the store exactly as it was.
#include "host/cli.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/cli_input.h"
#include "host/host_objects.h"
#include "host/library_loader.h"
#include "host/output.h"
#include "host/watch.h"
#include "repman/repman.h"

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
    "  REPMAN_DRIVE_<X>  the host directory that drive X: stands for (POSIX)\n"
    "  REPMAN_LIBRARY    the report manager library to load; else the one of this program's own\n"
    "                    prefix, else the one the system loader finds\n"
    "  REPMAN_LOG        the library logs each failure it passes over or reports: stderr, syslog\n"
    "                    (POSIX), debug (Windows), or a file to append to; unset, nothing is logged\n";

const char* const kTimeText = "Times are ISO 8601 local times (2005-03-07T10:00:00) or now.\n";

const char* const kPathText =
    "Paths are shown as the report manager hands them out and, where they differ, as the\n"
    "path on this host.\n";

const std::array<const char*, 11> kDefaultPatterns = {
    "*.*", "*.??a", "*.??d", "*.??g", "*.??m", "*.??n", "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};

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

void Check(int32_t status, const char* operation, std::string hint = {}) {
    if (status != 0) throw OperationFailed{operation, std::move(hint)};
}

// ---- Reading the settings back ------------------------------------------------------------------

Item RootPathItem(IXRepMan& m) {
    CString path;
    Check(m.GetRootPath(path), "GetRootPath");
    return PathItem("rootPath", "Root path", path);
}

Item ReportingItem(IXRepMan& m) {
    const auto& names = ReportTypeNames();
    std::size_t width = 0;
    for (const auto& name : names) width = std::max(width, name.size());
    std::string text;
    Json json = Json::object();
    for (int32_t type = 0; type < kReportTypeCount; ++type) {
        bool on = false;
        Check(m.GetReporting(on, type), "GetReporting");
        const std::string& name = names[static_cast<std::size_t>(type)];
        text += "\n  " + name + std::string(width - name.size() + 2, ' ') + (on ? "on" : "off");
        json[name] = on;
    }
    return {"reporting", "Reporting switches", text, json, false};
}

Item ReportViewsItem(IXRepMan& m) {
    bool on = false;
    Check(m.GetShowReportViews(on), "GetShowReportViews");
    return SwitchItem("showReportViews", "Report views", on);
}

std::vector<Item> AccountingItems(IXRepMan& m) {
    CString texts[4];
    Check(m.GetAccountingInfo(texts), "GetAccountingInfo");
    return {TextItem("accountingService", "Accounting service", texts[0]),
            TextItem("accountingLocation", "Accounting location", texts[1]),
            TextItem("accountingMedium", "Accounting medium", texts[2]),
            TextItem("accountingComments", "Accounting comments", texts[3])};
}

Item IndexHeadersItem(IXRepMan& m) {
    CString headers[5];
    Check(m.GetIndexHeaders(headers), "GetIndexHeaders");
    std::string text;
    for (int i = 0; i < 5; ++i) text += "\n  " + std::to_string(i + 1) + ": " + headers[i];
    return {"indexHeaders", "Index headers", text, Json(std::vector<std::string>(headers, headers + 5)), false};
}

Item StorageDataGapItem(IXRepMan& m) {
    int32_t seconds = 0;
    Check(m.GetStorageDataGap(seconds), "GetStorageDataGap");
    return NumberItem("storageDataGapSeconds", "Storage data gap", seconds, " s");
}

Item IndexUpdateItem(IXRepMan& m) {
    int32_t minutes = 0;
    Check(m.GetIndexUpdate(minutes), "GetIndexUpdate");
    return NumberItem("indexUpdateMinutes", "Index update", minutes, " min");
}

Item IndexPathItem(IXRepMan& m) {
    CString path;
    Check(m.GetIndexPath(path), "GetIndexPath");
    return PathItem("indexPath", "Index path", path);
}

Item IndexPatternsItem(IXRepMan& m) {
    CStringArray patterns;
    Check(m.GetIndexExtensions(patterns), "GetIndexExtensions");
    std::string text;
    for (const auto& p : patterns) text += (text.empty() ? "" : " ") + p;
    return {"indexPatterns", "Index patterns", text, Json(patterns), false};
}

// ---- The parsed command ---------------------------------------------------------------------------

enum class Command {
    Show, SetRootPath, SetReporting, SetReportViews, SetAccounting, SetIndexHeader, SetStorageDataGap,
    SetIndexUpdate, SetIndexPath, SetIndexPatterns, ReportDir, FileName, Accounting, Index, Watch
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

bool IsGiven(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

CLI::Validator Expecting(std::function<std::string(const std::string&)> problem) {
    return CLI::Validator(
        [problem = std::move(problem)](std::string& value) {
            const std::string p = problem(value);
            return p.empty() ? std::string() : "expected " + p + ", not '" + value + "'";
        },
        std::string());
}

CLI::Validator TimeValidator() {
    return Expecting([](const std::string& v) {
        std::string problem;
        ParseLocalTime(v, problem);
        return problem;
    });
}

CLI::Validator SwitchValidator() {
    return Expecting([](const std::string& v) { return ParseSwitch(v) ? "" : "on or off"; });
}

CLI::Validator DrivePathValidator(const char* example) {
    return Expecting([example](const std::string& v) {
        return IsDriveFormPath(v) ? std::string()
                                  : std::string("a path in drive form: a drive letter, a colon and a backslash, e.g. ") + example;
    });
}

CLI::Validator NonNegativeValidator() {
    return Expecting([](const std::string& v) {
        return ParseNonNegative(v) ? "" : "a whole number from 0 to 2147483647";
    });
}

CLI::Validator Int32Validator() {
    return Expecting([](const std::string& v) {
        return ParseInt32(v) ? "" : "a whole number from -2147483648 to 2147483647";
    });
}

CLI::Validator OneLineValidator() {
    return Expecting([](const std::string& v) { return HasLineBreak(v) ? "a text on one line" : ""; });
}

CLI::Validator FileNamePartValidator() {
    return Expecting([](const std::string& v) {
        return HasPathSeparator(v) ? "a text without \\ or /" : "";
    });
}

// ---- Running the command --------------------------------------------------------------------------

std::string Section(const Arguments& a, const Given& g) {
    return IsGiven(g.client) ? "Reports\\" + a.client : "Reports";
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

// " (the host path)" after a path text in a message, where host paths differ from path texts.
std::string HostPathNote(const std::string& path) {
    if (!HostPathsDiffer()) return {};
    const std::string shown = ShownHostPath(path);
    // A path that maps nowhere is already said in parentheses.
    return shown.front() == '(' ? " " + shown : " (" + shown + ")";
}

int RunIndex(IXRepMan& m, const Arguments& a, double time) {
    bool pageOn = false, listingOn = false;
    Check(m.GetReporting(pageOn, ReportStorageIndex), "GetReporting");
    Check(m.GetReporting(listingOn, ReportStorage00Index), "GetReporting");
    CString indexPath;
    Check(m.GetIndexPath(indexPath), "GetIndexPath");
    std::string hint;
    if (!pageOn && !listingOn) {
        hint = "both index switches are off; turn them on with 'repman set reporting storage-index on' and "
               "'repman set reporting storage-00index on'";
    } else {
        hint = "no data file to list in " + indexPath +
               HostPathNote(indexPath) +
               ", or the index files cannot be written there";
    }
    Check(m.GenerateIndex(time, a.generator), "GenerateIndex", hint);

    std::vector<Item> items;
    const auto add = [&](const char* key, const char* label, const char* fileName, bool page) {
        const std::string path = indexPath + fileName;
        items.push_back(PathItem(key, label, path));
        const int listed = CountListed(path, page);
        Item count = NumberItem(std::string(key) + "Files", std::string(label) + " lists", listed, " files");
        if (listed < 0) count.text = "(cannot be read)";
        items.push_back(count);
    };
    if (pageOn) add("indexHtml", "index.htm", "index.htm", true);
    if (pageOn && listingOn) add("plainIndex", "00Index", "00Index", false);
    if (!pageOn) {
        items.push_back(TextItem("note", "Nothing written",
                                 "00Index is written only together with index.htm; turn on storage-index"));
    }
    Print(items, a.json);
    return kExitDone;
}

// Why an operation that needs the day directory of `time` failed, when that directory is missing:
// the manager hands out its text even then.
std::string MissingReportDirectory(IXRepMan& m, double time) {
    CString directory;
    if (m.GetReportDirectory(time, directory) == 0) return {};
    return "the report directory " + directory +
           HostPathNote(directory) +
           " does not exist and could not be made; check the root path ('repman set root-path')";
}

// Check for an operation that works in the day directory of `time`.
void CheckInReportDirectory(int32_t status, const char* operation, IXRepMan& m, double time) {
    if (status != 0) Check(status, operation, MissingReportDirectory(m, time));
}

int RunFileName(IXRepMan& m, const Arguments& a, const Given& g, double time, repman::host::Application& app) {
    std::vector<std::unique_ptr<repman::host::HostNode>> objects;
    IXApp* parent = &app;
    if (IsGiven(g.object)) {
        std::string problem;
        const std::vector<ObjectEntry> tree = ParseObjectTree(a.object, problem).value_or(std::vector<ObjectEntry>{});
        for (const ObjectEntry& entry : tree) {
            if (entry.label) {
                objects.push_back(std::make_unique<repman::host::Instrument>(entry.name, *entry.label, parent));
            } else {
                objects.push_back(std::make_unique<repman::host::HostNode>(entry.name, parent));
            }
            parent = objects.back().get();
        }
    } else {
        objects.push_back(std::make_unique<repman::host::HostNode>(a.name, parent));
    }
    IXApp* hostObject = objects.back().get();
    CString fileName;
    CheckInReportDirectory(m.MakeReportFileName(fileName, time, hostObject, IsGiven(g.name) ? a.name.c_str() : nullptr,
                               IsGiven(g.label) ? a.label.c_str() : nullptr,
                               IsGiven(g.extra) ? a.extra.c_str() : nullptr, a.extension.c_str(), a.lastExisting),
          "MakeReportFileName", m, time);
    CString directory;
    Check(m.GetReportDirectory(time, directory), "GetReportDirectory");
    Print({TextItem("fileName", "Report file name", fileName), PathItem("path", "Full path", directory + fileName)},
          a.json);
    return kExitDone;
}

int RunAccounting(IXRepMan& m, const Arguments& a, const Given& g, double secondTime) {
    std::string ignored;
    const double firstTime = IsGiven(g.firstTime) ? *ParseLocalTime(a.firstTime, ignored) : secondTime;
    const mTime first(firstTime), second(secondTime);
    char fileName[40];
    std::snprintf(fileName, sizeof fileName, "Accounting%02d%02d%02d.txt", second.get_year(0.001) % 100,
                  second.get_month(0.001), second.get_day(0.001));
    const int32_t status = m.WriteAccountingRecord(a.shortText, a.firstText.c_str(), &first, &second,
                                                   *ParseInt32(a.recordNumber), a.secondText.c_str(),
                                                   a.thirdText.c_str(), a.fourthText.c_str(), a.fifthText.c_str(),
                                                   a.commentPrefix.c_str());
    if (status != 0) {
        // The file is held while a record is appended: a writer that finds it held gives up at once.
        CString day;
        if (m.GetReportDirectory(secondTime, day) == 0 && HeldByAnotherWriter(day + fileName)) {
            Check(status, "WriteAccountingRecord",
                  "the accounting file " + day + fileName + " is held by another writer; nothing was written, "
                  "try again when it is free");
        }
    }
    CheckInReportDirectory(status, "WriteAccountingRecord", m, secondTime);
    CString directory;
    Check(m.GetReportDirectory(secondTime, directory), "GetReportDirectory");
    Print({PathItem("accountingFile", "Record appended to", directory + fileName)}, a.json);
    return kExitDone;
}

int RunCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g, repman::host::Application& app) {
    std::string ignored;
    const auto time = [&] { return *ParseLocalTime(a.time, ignored); };
    switch (command) {
        case Command::Show: {
            std::vector<Item> items = {TextItem("section", "Settings section", Section(a, g)), RootPathItem(m),
                                       ReportViewsItem(m), ReportingItem(m)};
            for (Item& item : AccountingItems(m)) items.push_back(std::move(item));
            for (Item item : {IndexHeadersItem(m), StorageDataGapItem(m), IndexUpdateItem(m), IndexPathItem(m),
                              IndexPatternsItem(m)}) {
                items.push_back(std::move(item));
            }
            Print(items, a.json);
            return kExitDone;
        }
        case Command::SetRootPath:
            Check(m.SetRootPath(a.path.c_str()), "SetRootPath");
            Print({RootPathItem(m)}, a.json);
            return kExitDone;
        case Command::SetReporting: {
            const int32_t type = *FindReportType(a.reportType);
            if (*ParseSwitch(a.switchText)) {
                m.EnableReporting(type);
            } else {
                m.DisableReporting(type);
            }
            bool on = false;
            Check(m.GetReporting(on, type), "GetReporting");
            const std::string& name = ReportTypeNames()[static_cast<std::size_t>(type)];
            Print({SwitchItem(name, "Reporting " + name, on)}, a.json);
            return kExitDone;
        }
        case Command::SetReportViews:
            if (*ParseSwitch(a.switchText)) {
                m.ShowReportViewsOn();
            } else {
                m.ShowReportViewsOff();
            }
            Print({ReportViewsItem(m)}, a.json);
            return kExitDone;
        case Command::SetAccounting: {
            CString texts[4];
            Check(m.GetAccountingInfo(texts), "GetAccountingInfo");
            const std::array<std::pair<const CLI::Option*, const std::string*>, 4> given = {
                {{g.service, &a.service}, {g.location, &a.location}, {g.medium, &a.medium}, {g.comments, &a.comments}}};
            for (std::size_t i = 0; i < given.size(); ++i) {
                if (IsGiven(given[i].first)) texts[i] = *given[i].second;
            }
            Check(m.SetAccountingInfo(texts), "SetAccountingInfo");
            Print(AccountingItems(m), a.json);
            return kExitDone;
        }
        case Command::SetIndexHeader: {
            CString headers[5];
            Check(m.GetIndexHeaders(headers), "GetIndexHeaders");
            headers[std::stoi(a.headerNumber) - 1] = a.headerText;
            Check(m.SetIndexHeaders(headers[0], headers[1], headers[2], headers[3], headers[4]), "SetIndexHeaders");
            Print({IndexHeadersItem(m)}, a.json);
            return kExitDone;
        }
        case Command::SetStorageDataGap:
            Check(m.SetStorageDataGap(*ParseNonNegative(a.number)), "SetStorageDataGap");
            Print({StorageDataGapItem(m)}, a.json);
            return kExitDone;
        case Command::SetIndexUpdate:
            Check(m.SetIndexUpdate(*ParseNonNegative(a.number)), "SetIndexUpdate");
            Print({IndexUpdateItem(m)}, a.json);
            return kExitDone;
        case Command::SetIndexPath: {
            // The index writers join the file names to the index path without a separator.
            CString path = a.path;
            if (path.back() != '\\') path += '\\';
            Check(m.SetIndexPath(path), "SetIndexPath");
            Print({IndexPathItem(m)}, a.json);
            return kExitDone;
        }
        case Command::SetIndexPatterns: {
            CStringArray patterns = a.defaultPatterns ? CStringArray(kDefaultPatterns.begin(), kDefaultPatterns.end())
                                                      : CStringArray(a.patterns);
            Check(m.SetIndexExtensions(patterns), "SetIndexExtensions");
            Print({IndexPatternsItem(m)}, a.json);
            return kExitDone;
        }
        case Command::ReportDir: {
            const double t = time();
            CString directory;
            CheckInReportDirectory(m.GetReportDirectory(t, directory), "GetReportDirectory", m, t);
            Print({TextItem("time", "Time", FormatLocalTime(t)), PathItem("directory", "Report directory", directory)},
                  a.json);
            return kExitDone;
        }
        case Command::FileName:
            return RunFileName(m, a, g, time(), app);
        case Command::Accounting:
            return RunAccounting(m, a, g, time());
        case Command::Index:
            return RunIndex(m, a, time());
        case Command::Watch:
            break;  // runs on its own, without this command's single load
    }
    return kExitDone;
}

// ---- The settings store behind the command ------------------------------------------------------

// A settings store that could not be read, or did not take a value; ends the run with exit code 1.
struct StoreFailed {
    std::string what;
    std::string consequence;
};

void ReportStoreFailure(const StoreFailed& failed) {
    const std::string store = SettingsStoreName();
    std::cerr << "repman: " << failed.what << " " << (store.empty() ? std::string("(none)") : store) << ": "
              << SettingsStoreProblem() << "; " << failed.consequence << "\n";
}

bool IsSetting(Command command) { return command >= Command::SetRootPath && command <= Command::SetIndexPatterns; }

// Whether the manager's load read the store. A load that read it always leaves an index path or a
// pattern list (the stored ones, the temporary directory, the 11 default patterns); a load that
// could not open the store leaves both as constructed: empty.
bool StoreWasRead(IXRepMan& m) {
    CString path;
    CStringArray patterns;
    Check(m.GetIndexPath(path), "GetIndexPath");
    Check(m.GetIndexExtensions(patterns), "GetIndexExtensions");
    return !path.empty() || !patterns.empty();
}

// The values a set command changes, as the manager holds them.
std::vector<Item> SettingItems(IXRepMan& m, Command command, const Arguments& a) {
    switch (command) {
        case Command::SetRootPath: return {RootPathItem(m)};
        case Command::SetReporting: {
            const int32_t type = *FindReportType(a.reportType);
            bool on = false;
            Check(m.GetReporting(on, type), "GetReporting");
            return {SwitchItem(a.reportType, a.reportType, on)};
        }
        case Command::SetReportViews: return {ReportViewsItem(m)};
        case Command::SetAccounting: return AccountingItems(m);
        case Command::SetIndexHeader: return {IndexHeadersItem(m)};
        case Command::SetStorageDataGap: return {StorageDataGapItem(m)};
        case Command::SetIndexUpdate: return {IndexUpdateItem(m)};
        case Command::SetIndexPath: return {IndexPathItem(m)};
        case Command::SetIndexPatterns: return {IndexPatternsItem(m)};
        default: return {};
    }
}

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

// The values of a set command as a fresh load of the library finds them in the store; none when
// the library cannot be loaded again or its load cannot read the store.
std::optional<std::string> ReadBack(const std::string& chosen, Command command, const Arguments& a, const Given& g) {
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
        try {
            if (manager != nullptr && (!IsGiven(g.client) || manager->SetClient(&client) == 0) &&
                StoreWasRead(*manager)) {
                values = Fingerprint(SettingItems(*manager, command, a));
            }
        } catch (const OperationFailed&) {
            values.reset();
        }
        library.Close();
    }
    return values;
}

int LoadAndRun(Command command, const Arguments& a, const Given& g) {
    LoadedLibrary library;
    std::string message;
    if (!OpenLibrary(library, a, g, message)) {
        std::cerr << "repman: " << message << "\n";
        return kExitNoLibrary;
    }
    const std::string chosen = library.LoadedPath();
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    if (loadApp == nullptr) {
        std::cerr << "repman: " << chosen << " exports no LoadApp\n";
        return kExitNoLibrary;
    }
    int code = kExitDone;
    std::string setValue;  // what a set command left in memory, to be found in the store again
    std::ostringstream held;
    {
        // The host objects live until the library is unloaded: the manager keeps the application.
        repman::host::Application app("repman");
        repman::host::HostNode client(a.client, &app);
        const int32_t loaded = loadApp(&app);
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
                    throw StoreFailed{"cannot read the settings store", "nothing was changed or shown"};
                }
                // The other commands still work, on the built-in settings; a person must be able
                // to tell why the directories or files are not where the settings say.
                ReportStoreFailure({"warning: cannot read the settings store", "running on the built-in settings"});
            }
            code = RunCommand(*manager, command, a, g, app);
            if (IsSetting(command) && code == kExitDone) setValue = Fingerprint(SettingItems(*manager, command, a));
        } catch (const OperationFailed& failed) {
            std::cerr << "repman: " << failed.operation << " failed (the report manager answered -1)"
                      << (failed.hint.empty() ? "" : ": " + failed.hint) << "\n";
            code = kExitOperationFailed;
        } catch (const StoreFailed& failed) {
            ReportStoreFailure(failed);
            code = kExitOperationFailed;
        }
        std::cout.flush();
        // Unloading saves the settings; the host objects must still exist then.
        library.Close();
    }
    if (!setValue.empty()) {
        // The setters answer 0 also when the store did not take the value: load the library again
        // and read the value back from what it loads.
        const std::optional<std::string> stored = ReadBack(chosen, command, a, g);
        if (stored != setValue) {
            ReportStoreFailure({"the new value did not reach the settings store", "it holds for this run only"});
            return kExitOperationFailed;
        }
        std::cout << held.str();
    }
    return code;
}

// Checks that need several arguments at once, or the command, and cannot be validators.
void CheckCombinations(Command command, const Arguments& a, const Given& g) {
    if (a.quiet && a.json) throw BadInput{"--quiet", "either --quiet or --json: quiet prints nothing"};
    if (IsGiven(g.client)) {
        if (a.client.empty()) throw BadInput{"--client", "a client name that is not empty"};
        if (a.client.find('\\') != std::string::npos) {
            throw BadInput{"--client", "a client name without backslashes, not '" + a.client + "'"};
        }
    }
    if (command == Command::SetAccounting && !IsGiven(g.service) && !IsGiven(g.location) && !IsGiven(g.medium) &&
        !IsGiven(g.comments)) {
        throw BadInput{"set accounting", "at least one of --service, --location, --medium, --comments"};
    }
    if (command == Command::SetIndexPatterns && a.defaultPatterns == !a.patterns.empty()) {
        throw BadInput{"set index-patterns", "one or more patterns, or --defaults, but not both"};
    }
    if (command == Command::FileName) {
        if (!IsGiven(g.name) && !IsGiven(g.object)) {
            throw BadInput{"--name", "a report name, or an object tree with --object"};
        }
    }
}

}  // namespace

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
    const auto on = [&](CLI::App* sub, Command c) { sub->callback([&command, c] { command = c; }); };

    auto* show = app.add_subcommand("show", "Show every setting of the settings section");
    show->footer(std::string("\n") + kPathText);
    on(show, Command::Show);

    auto* set = app.add_subcommand("set", "Change one setting; the new value is stored at once");
    set->require_subcommand(0, 1);
    auto* rootPath = set->add_subcommand("root-path", "Set the root directory of the report tree");
    rootPath->add_option("path", a.path, "A path in drive form, e.g. D:\\Reports")
        ->required()
        ->check(DrivePathValidator("D:\\Reports"));
    on(rootPath, Command::SetRootPath);

    auto* reporting = set->add_subcommand("reporting", "Turn one of the 13 reporting switches on or off");
    reporting->add_option("type", a.reportType, "One of: " + JoinNames(ReportTypeNames()))
        ->required()
        ->check(Expecting([](const std::string& v) {
            return FindReportType(v) ? std::string() : "one of the report types " + JoinNames(ReportTypeNames());
        }));
    reporting->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    on(reporting, Command::SetReporting);

    auto* views = set->add_subcommand("report-views", "Turn the host's report views on or off");
    views->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    on(views, Command::SetReportViews);

    auto* accounting = set->add_subcommand(
        "accounting", "Set the accounting texts that go into every accounting record; the others stay");
    g.service = accounting->add_option("--service", a.service, "Accounting service")->check(OneLineValidator());
    g.location = accounting->add_option("--location", a.location, "Accounting location")->check(OneLineValidator());
    g.medium = accounting->add_option("--medium", a.medium, "Accounting medium")->check(OneLineValidator());
    g.comments = accounting->add_option("--comments", a.comments, "Accounting comments")->check(OneLineValidator());
    on(accounting, Command::SetAccounting);

    auto* header = set->add_subcommand("index-header", "Set one of the five header lines of index.htm");
    header->add_option("number", a.headerNumber, "1 to 5")->required()->check(Expecting([](const std::string& v) {
        const auto n = ParseInt32(v);
        return n && *n >= 1 && *n <= 5 ? "" : "a header number from 1 to 5";
    }));
    header->add_option("text", a.headerText, "The header; empty to remove it. HTML cells (<TD>) are kept")
        ->required();
    on(header, Command::SetIndexHeader);

    auto* gap = set->add_subcommand("storage-data-gap", "Set the storage data gap, kept for the host");
    gap->add_option("seconds", a.number, "Seconds, 0 or more")->required()->check(NonNegativeValidator());
    on(gap, Command::SetStorageDataGap);

    auto* update = set->add_subcommand("index-update", "Set the index update interval, kept for the host");
    update->add_option("minutes", a.number, "Minutes, 0 or more")->required()->check(NonNegativeValidator());
    on(update, Command::SetIndexUpdate);

    auto* indexPath = set->add_subcommand("index-path", "Set the storage directory that the index lists");
    indexPath->add_option("path", a.path, "A directory in drive form, e.g. D:\\Data\\; a final \\ is added")
        ->required()
        ->check(DrivePathValidator("D:\\Data\\"));
    on(indexPath, Command::SetIndexPath);

    auto* patterns = set->add_subcommand("index-patterns", "Set the file patterns of the data files the index lists");
    patterns->footer("\nPatterns are searched in order: a file matching two patterns is listed twice, and\n"
                     "patterns after *.* are not searched.");
    patterns->add_option("patterns", a.patterns, "File patterns with * and ?, e.g. '*.??o' '*.zip'")
        ->check(Expecting([](const std::string& v) {
            return v.empty() || HasPathSeparator(v) ? "a file pattern such as *.??o, not empty, without \\ or /"
                                                    : "";
        }));
    patterns->add_flag("--defaults", a.defaultPatterns, "Use the 11 default patterns, *.* first");
    on(patterns, Command::SetIndexPatterns);

    auto* reportDir = app.add_subcommand("report-dir", "Print the report directory of a day, making it on disk");
    reportDir->add_option("--time", a.time, "The time whose day is wanted")->default_val("now")->type_name("TIME")->check(TimeValidator());
    reportDir->footer(std::string("\n") + kTimeText + kPathText);
    on(reportDir, Command::ReportDir);

    auto* fileName = app.add_subcommand("file-name", "Hand out a report file name in the report directory of a day");
    fileName->footer("\nThe name is NAME [LABEL] EXTRA $SEQ.EXT, SEQ running A, B, ..., Z, AA, ...: the first\n"
                     "sequence not yet in the directory or, with --last-existing, the last one there.\n"
                     "The file is not created.\n\n" + std::string(kTimeText) + kPathText);
    fileName->add_option("--time", a.time, "The time whose day directory holds the report")
        ->default_val("now")
        ->type_name("TIME")->check(TimeValidator());
    g.name = fileName->add_option("--name", a.name, "The report's name; else the name of the --object")
                 ->type_name("TEXT")->check(FileNamePartValidator());
    g.object = fileName
                   ->add_option("--object", a.object,
                                "The reporting object in its object tree, top first, e.g. "
                                "'Network/Receiver 1[North]/Status': an object written NAME[LABEL] is an "
                                "instrument; the nearest instrument above the object gives the label")
                   ->type_name("TREE")
                   ->check(Expecting([](const std::string& v) {
                       std::string problem;
                       ParseObjectTree(v, problem);
                       return problem;
                   }));
    g.label = fileName->add_option("--label", a.label, "The text in square brackets, instead of the instrument's label")
                  ->type_name("TEXT")->check(FileNamePartValidator());
    g.extra = fileName->add_option("--extra", a.extra, "A text before the letter sequence")->type_name("TEXT")->check(FileNamePartValidator());
    fileName->add_option("--ext", a.extension, "The extension, without its dot, e.g. xml")
        ->required()
        ->check(Expecting([](const std::string& v) {
            return v.empty() || v[0] == '.' || HasPathSeparator(v) ? "an extension without its dot, e.g. xml" : "";
        }));
    fileName->add_flag("--last-existing", a.lastExisting, "The last name of the run that exists already");
    on(fileName, Command::FileName);

    auto* record = app.add_subcommand("accounting", "Append one accounting record to the daily accounting file");
    record->footer("\nThe record is one line of 17 fields separated by ';' in the file\n"
                   "AccountingYYMMDD.txt of the report directory of --second-time:\n"
                   "first-text; date and time of --first-time; date and time of --second-time; (empty);\n"
                   "service; second-text; third-text; fourth-text; location; medium; (empty); number;\n"
                   "short-text; fifth-text; comment-prefix and comments. Service, location, medium and\n"
                   "comments are the accounting texts of 'repman set accounting'.\n\n" +
                   std::string(kTimeText) + kPathText);
    record->add_option("--first-text", a.firstText, "Field 1")->check(OneLineValidator());
    g.firstTime = record->add_option("--first-time", a.firstTime, "Fields 2 and 3; default: --second-time")
                      ->type_name("TIME")->check(TimeValidator());
    record->add_option("--second-time", a.time, "Fields 4 and 5; selects the day and the file")
        ->default_val("now")
        ->type_name("TIME")->check(TimeValidator());
    record->add_option("--second-text", a.secondText, "Field 8")->check(OneLineValidator());
    record->add_option("--third-text", a.thirdText, "Field 9")->check(OneLineValidator());
    record->add_option("--fourth-text", a.fourthText, "Field 10")->check(OneLineValidator());
    record->add_option("--number", a.recordNumber, "Field 14")->default_val("0")->type_name("NUMBER")->check(Int32Validator());
    record->add_option("--short-text", a.shortText, "Field 15: brackets around it are removed, 15 characters kept")
        ->check(OneLineValidator());
    record->add_option("--fifth-text", a.fifthText, "Field 16")->check(OneLineValidator());
    record->add_option("--comment-prefix", a.commentPrefix, "Put before the accounting comments in field 17")
        ->check(OneLineValidator());
    on(record, Command::Accounting);

    auto* index = app.add_subcommand("index", "Generate index.htm and 00Index of the storage directory");
    index->footer("\nThe switch storage-index makes index.htm, storage-00index also 00Index. Both lie in\n"
                  "the index path and list the data files that the index patterns match. Prints where\n"
                  "the files are and how many data files they list.\n\n" + std::string(kTimeText) + kPathText);
    index->add_option("--time", a.time, "The generation time shown in index.htm")->default_val("now")->type_name("TIME")->check(TimeValidator());
    index->add_option("--generator", a.generator, "Who made the index, shown in index.htm")->default_val("repman");
    on(index, Command::Index);

    auto* watch = app.add_subcommand("watch", "Keep the index fresh: make it every \"Index Update [min]\" minutes and soon after the index directory changes");
    watch->footer("\nRuns in the foreground until SIGTERM or Ctrl-C, which end it after the run in progress.\n"
                  "Each run loads the settings afresh, so 'repman set index-update' takes effect at the\n"
                  "next run; 0 minutes means after changes only. Changes are watched on Linux. One run at a\n"
                  "time, also across processes sharing the settings store. One line per run on standard\n"
                  "error: the local time, the files listed, the duration, the result.");
    watch->add_flag("--once", a.once, "Make the index once and exit with its result, for cron");
    watch->add_option("--settle", a.settle, "Seconds of quiet after the last change before a run")
        ->default_val("3")
        ->type_name("SECONDS")
        ->check(Expecting([](const std::string& v) {
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            return !v.empty() && end && *end == '\0' && seconds >= 0 && seconds <= 3600 ? ""
                                                                                     : "seconds from 0 to 3600, e.g. 0.5";
        }));
    on(watch, Command::Watch);

    // Set last: a subcommand takes over the footer its parent has when it is made, and these notes
    // belong to the program as a whole.
    app.footer(std::string("\n") + kTimeText + kPathText + "\n" + kEnvironmentText + "\n" + kExitCodeText);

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
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, std::cout, std::cerr);
        return code == 0 ? kExitDone : kExitBadInput;
    } catch (const BadInput& bad) {
        std::cerr << "repman: " << bad.argument << ": expected " << bad.expected << "\n"
                  << "Run with --help for more information.\n";
        return kExitBadInput;
    }
    SetQuiet(a.quiet);
    if (*command == Command::Watch) {
        WatchOptions options;
        options.once = a.once;
        options.settleSeconds = std::strtod(a.settle.c_str(), nullptr);
        if (IsGiven(g.client)) options.client = a.client;
        return RunWatch(options, [&](LoadedLibrary& library, std::string& message) {
            return OpenLibrary(library, a, g, message);
        });
    }
    return LoadAndRun(*command, a, g);
}

}  // namespace repman::cli
