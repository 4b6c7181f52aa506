// show and set: every setting of the settings section shown, or one changed. The dispatcher reads
// a set command's value back from the store before it shows it, through SettingItems.
#include <algorithm>
#include <array>
#include <cctype>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/library_loader.h"

namespace repman::cli {
namespace {

// The patterns that --defaults stores, in search order with *.* first. The help text of
// index-patterns names their number, 11, and must change along with the array.
const std::array<const char*, 11> kDefaultPatterns = {
    "*.*", "*.??a", "*.??d", "*.??g", "*.??m", "*.??n", "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};

// ---- Reading the settings back ------------------------------------------------------------------

Item RootPathItem(IXRepMan& m) {
    CString path;
    Check(m.GetRootPath(path), "GetRootPath");
    return PathItem("rootPath", "Root path", path);
}

// Reads the switches one by one, since the manager answers for a single type per call. The loop
// index serves both as report type and as position in ReportTypeNames, so that list needs at least
// kReportTypeCount names.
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
        // Pads the names so that the states line up two blanks after the longest one. With
        // "coordinate-monitor" at 18 characters, "alarm" is followed by 18 - 5 + 2 = 15 blanks.
        // The leading line break puts the list below its title.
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

// The order service, location, medium, comments is the order of the manager's array. SettingItems
// picks from this result by position, so the order here and there must stay the same.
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
    // Numbered from 1, as the number argument of set index-header is, although the array starts at
    // 0.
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
    // The text form joins the patterns with blanks for reading; the JSON form keeps them as
    // separate array elements.
    for (const auto& p : patterns) text += (text.empty() ? "" : " ") + p;
    return {"indexPatterns", "Index patterns", text, Json(patterns), false};
}

Item IndexJsonItem(IXRepMan& m) {
    bool on = false;
    Check(m.GetIndexJson(on), "GetIndexJson");
    return SwitchItem("indexJson", "Index JSON", on);
}

Item IndexCompressedItem(IXRepMan& m) {
    bool on = false;
    Check(m.GetIndexCompressed(on), "GetIndexCompressed");
    return SwitchItem("indexCompressed", "Index compressed", on);
}

Item IndexChecksumsItem(IXRepMan& m) {
    CString kinds;
    Check(m.GetIndexChecksums(kinds), "GetIndexChecksums");
    std::vector<std::string> list;
    // The test for an empty text is there because splitting "" would give one empty name. So no
    // kinds show as "none" in the text and as an empty array in JSON, while "md5,sha512" gives two
    // elements.
    for (std::size_t start = 0; !kinds.empty();) {
        const std::size_t comma = kinds.find(',', start);
        list.push_back(kinds.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {"indexChecksums", "Index checksums", kinds.empty() ? std::string("none") : kinds, Json(list), false};
}

// The section shown is "Reports" itself or, with a client named, the one below it: a client
// "North" gives "Reports\North".
std::string Section(const Arguments& a, const Given& g) {
    return IsGiven(g.client) ? "Reports\\" + a.client : "Reports";
}

// A path stored on a drive that maps to no directory works for nobody until the drive is mapped:
// say how, and keep the value (the host may map it later).
void WarnOfUnmappedDrive(const CString& path) {
    // The drive-form test comes before the root is cut out, so path has at least three characters
    // by then. Only the root is looked up: for "D:\Data\" that is "D:\", and an empty answer means
    // that the drive has no directory.
    if (!HostPathsDiffer() || !IsDriveFormPath(path) || !HostPath(path.substr(0, 3)).empty()) return;
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    std::cerr << "repman: warning: drive " << letter << ": maps to no directory on this host, so nothing is read or "
              << "written at " << path << " until it does: " << DriveMapAdvice(letter) << "; the path is stored\n";
}

}  // namespace

// Carries out one command whose arguments have been checked already. The optionals are
// dereferenced without a test because the validators set up in AddSettingsCommands ran the same
// parsers. After a change the value is read back from the manager and printed, so the output shows
// what the manager holds, not what was typed.
int RunSettingsCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g) {
    switch (command) {
        case Command::Show: {
            std::vector<Item> items = {TextItem("section", "Settings section", Section(a, g)), RootPathItem(m),
                                       ReportViewsItem(m), ReportingItem(m)};
            for (Item& item : AccountingItems(m)) items.push_back(std::move(item));
            // The elements of a braced list are const, so each is copied into item first and only
            // that copy is moved.
            for (Item item : {IndexHeadersItem(m), StorageDataGapItem(m), IndexUpdateItem(m), IndexPathItem(m),
                              IndexPatternsItem(m), IndexJsonItem(m), IndexChecksumsItem(m), IndexCompressedItem(m)}) {
                items.push_back(std::move(item));
            }
            for (Item& item : DriveMapItems()) items.push_back(std::move(item));
            Print(items, a.json);
            return kExitDone;
        }
        case Command::SetRootPath:
            Check(m.SetRootPath(a.path.c_str()), "SetRootPath");
            WarnOfUnmappedDrive(a.path);
            Print({RootPathItem(m)}, a.json);
            return kExitDone;
        case Command::SetReporting: {
            const int32_t type = *FindReportType(a.reportType);
            if (*ParseSwitch(a.switchText)) {
                m.EnableReporting(type);
            } else {
                m.DisableReporting(type);
            }
            // The printed state comes from a fresh read, so it tells whether the switch really
            // changed.
            bool on = false;
            Check(m.GetReporting(on, type), "GetReporting");
            // Taken from the table, so a type entered as "RTCM" is printed as "rtcm".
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
            // The manager sets the four texts together, so the current ones are read first and
            // only those given are replaced. Without this read, setting --medium alone would empty
            // the other three.
            CString texts[4];
            Check(m.GetAccountingInfo(texts), "GetAccountingInfo");
            // The pairs must stand in the order of the manager's array, because the index into
            // given is also the index into texts.
            const std::array<std::pair<const CLI::Option*, const std::string*>, 4> given = {
                {{g.service, &a.service}, {g.location, &a.location}, {g.medium, &a.medium}, {g.comments, &a.comments}}};
            for (std::size_t i = 0; i < given.size(); ++i) {
                // Decided by whether the option was given and not by its content, so an empty text
                // can be used to clear an entry.
                if (IsGiven(given[i].first)) texts[i] = *given[i].second;
            }
            Check(m.SetAccountingInfo(texts), "SetAccountingInfo");
            Print(AccountingItems(m), a.json);
            return kExitDone;
        }
        case Command::SetIndexHeader: {
            CString headers[5];
            // The five headers are written in one call, so the other four have to be read first to
            // keep their text.
            Check(m.GetIndexHeaders(headers), "GetIndexHeaders");
            // The validator allows only 1 to 5, so the index stays within 0 to 4: header 3 is
            // headers[2].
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
            // "D:\Data" becomes "D:\Data\", while a path that already ends in a backslash stays as
            // it is. back() needs a path that is not empty.
            if (path.back() != '\\') path += '\\';
            Check(m.SetIndexPath(path), "SetIndexPath");
            WarnOfUnmappedDrive(path);
            Print({IndexPathItem(m)}, a.json);
            return kExitDone;
        }
        case Command::SetIndexPatterns: {
            // CheckSettingsArguments has refused both sources together and neither of them, so
            // exactly one applies here.
            CStringArray patterns = a.defaultPatterns ? CStringArray(kDefaultPatterns.begin(), kDefaultPatterns.end())
                                                      : CStringArray(a.patterns);
            Check(m.SetIndexExtensions(patterns), "SetIndexExtensions");
            Print({IndexPatternsItem(m)}, a.json);
            return kExitDone;
        }
        case Command::SetIndexJson:
            Check(m.SetIndexJson(*ParseSwitch(a.switchText)), "SetIndexJson");
            Print({IndexJsonItem(m)}, a.json);
            return kExitDone;
        case Command::SetIndexChecksums: {
            // The list is stored in the form ParseChecksumList gives: "sha512,MD5" is stored as
            // "md5,sha512", and "none" as an empty text.
            const int32_t status = m.SetIndexChecksums(*ParseChecksumList(a.checksums));
            // Status 0 is success, and the library is asked for its last failure only when the
            // call did not succeed. The status is kept in a variable so that the call comes before
            // that question.
            Check(status, "SetIndexChecksums", status == 0 ? std::string() : LibraryLastFailure());
            Print({IndexChecksumsItem(m)}, a.json);
            return kExitDone;
        }
        case Command::SetIndexCompressed:
            Check(m.SetIndexCompressed(*ParseSwitch(a.switchText)), "SetIndexCompressed");
            Print({IndexCompressedItem(m)}, a.json);
            return kExitDone;
        // A command that is not handled here prints nothing and still ends with kExitDone, so a
        // new setting needs its own case above.
        default:
            break;
    }
    return kExitDone;
}

// Relies on the order of the Command enumerators: those from SetRootPath to SetIndexCompressed
// must be exactly the settings. A new setting has to be declared between these two.
bool IsSetting(Command command) { return command >= Command::SetRootPath && command <= Command::SetIndexCompressed; }

// Whether the manager's load read the store. A load that read it always leaves an index path or a
// pattern list (the stored ones, the temporary directory, the 11 default patterns); a load that
// could not open the store leaves both as constructed: empty.
bool StoreWasRead(IXRepMan& m) {
    CString path;
    CStringArray patterns;
    Check(m.GetIndexPath(path), "GetIndexPath");
    Check(m.GetIndexExtensions(patterns), "GetIndexExtensions");
    // One of the two is enough, because a store that was read may still hold an empty index path
    // or an empty pattern list.
    return !path.empty() || !patterns.empty();
}

// The items a set command changed, read from m without writing anything. A command that is not a
// setting gives an empty list. A new setting needs a case here as well as in RunSettingsCommand.
std::vector<Item> SettingItems(IXRepMan& m, Command command, const Arguments& a, const Given& g) {
    switch (command) {
        case Command::SetRootPath: return {RootPathItem(m)};
        case Command::SetReporting: {
            const int32_t type = *FindReportType(a.reportType);
            bool on = false;
            Check(m.GetReporting(on, type), "GetReporting");
            return {SwitchItem(a.reportType, a.reportType, on)};
        }
        case Command::SetReportViews: return {ReportViewsItem(m)};
        // Only the texts given: another command may set the others at the same time.
        case Command::SetAccounting: {
            std::vector<Item> all = AccountingItems(m);
            // The same order as AccountingItems, since position i selects from both lists.
            const std::array<const CLI::Option*, 4> given = {g.service, g.location, g.medium, g.comments};
            std::vector<Item> items;
            for (std::size_t i = 0; i < given.size(); ++i) {
                if (IsGiven(given[i])) items.push_back(std::move(all[i]));
            }
            return items;
        }
        // The one header set; another command may set another at the same time.
        case Command::SetIndexHeader: {
            CString headers[5];
            Check(m.GetIndexHeaders(headers), "GetIndexHeaders");
            // The number goes into the key as well, so that the item says which header it is:
            // number 3 gives the key "indexHeader3" and the text of headers[2].
            return {TextItem("indexHeader" + a.headerNumber, "Index header " + a.headerNumber,
                             headers[std::stoi(a.headerNumber) - 1])};
        }
        case Command::SetStorageDataGap: return {StorageDataGapItem(m)};
        case Command::SetIndexUpdate: return {IndexUpdateItem(m)};
        case Command::SetIndexPath: return {IndexPathItem(m)};
        case Command::SetIndexPatterns: return {IndexPatternsItem(m)};
        case Command::SetIndexJson: return {IndexJsonItem(m)};
        case Command::SetIndexChecksums: return {IndexChecksumsItem(m)};
        case Command::SetIndexCompressed: return {IndexCompressedItem(m)};
        default: return {};
    }
}

// Holds the rules that span several options and so cannot be checked by the validator of one. A
// breach throws BadInput, which names the argument and what was expected.
void CheckSettingsArguments(Command command, const Arguments& a, const Given& g) {
    if (command == Command::SetAccounting && !IsGiven(g.service) && !IsGiven(g.location) && !IsGiven(g.medium) &&
        !IsGiven(g.comments)) {
        throw BadInput{"set accounting", "at least one of --service, --location, --medium, --comments"};
    }
    // Equal sides mean both or neither: with --defaults and a pattern both are true, with nothing
    // given both are false, and either case is refused.
    if (command == Command::SetIndexPatterns && a.defaultPatterns == !a.patterns.empty()) {
        throw BadInput{"set index-patterns", "one or more patterns, or --defaults, but not both"};
    }
}

// Rewrites an absolute host path in a.path to its drive form, for the two commands that store a
// path. It must run before RunSettingsCommand, which stores a.path as it finds it. Other commands
// and paths that are not absolute host paths are left unchanged.
void TakeHostPaths(Command command, Arguments& a) {
    if ((command != Command::SetRootPath && command != Command::SetIndexPath) || !IsAbsoluteHostPath(a.path)) return;
    std::string text = PathTextOfHostPath(a.path);
    // An empty text means that no mapped drive holds the path. It is refused here, as there is no
    // drive form that could be stored, and the message suggests a mapping that would make it work.
    if (text.empty()) {
        throw BadInput{"path", "a path in drive form; " + a.path + " lies below no mapped drive: map one, e.g. " +
                                   MapExample(a.path)};
    }
    // Added here already so that the message below shows the index path as it will be stored;
    // RunSettingsCommand then finds the backslash in place and adds no second one.
    if (command == Command::SetIndexPath && text.back() != '\\') text += '\\';
    // Quiet drops only the messages; the path is converted either way.
    if (!a.quiet) {
        std::cerr << "repman: " << a.path << " is taken as " << text << " (drive " << text.substr(0, 2) << " is "
                  << HostPath(text.substr(0, 3)) << ")\n";
        // Only the built-in Z: = / holds it: a drive of its own keeps the stored path short and
        // lets the data move without a new path.
        if (text[0] == 'Z' && HostPath("Z:\\") == "/" && EnvironmentDriveMap('Z').empty()) {
            // The preferred letter is S for an index path and R for a root path.
            const char letter = FreeDriveLetter(command == Command::SetIndexPath ? 'S' : 'R');
            // Trailing slashes are dropped for the suggested mapping, so "/data/" becomes "/data".
            // The size test keeps "/" itself from becoming empty.
            std::string directory = a.path;
            while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
            std::cerr << "repman: to give it a drive of its own, for every later command and the watcher: "
                      << SetDriveLine(letter, directory) << " && repman set "
                      << (command == Command::SetIndexPath ? "index-path " : "root-path ") << letter << ":\\\n";
        }
    }
    a.path = text;
}

// Builds the show and set commands and returns set, to which the settings are attached as
// subcommands. Several of them share one field of Arguments, such as switchText, number or path;
// that works because set takes at most one subcommand per run.
CLI::App* AddSettingsCommands(CLI::App& app, const Parser& parser) {
    Arguments& a = parser.a;
    Given& g = parser.g;
    auto* show = app.add_subcommand("show", "Show every setting of the settings section");
    show->footer(std::string("\n") + kPathText);
    parser.On(show, Command::Show);

    auto* set = app.add_subcommand("set", "Change one setting; the new value is stored at once");
    // The minimum of 0 lets a bare "set" through the parser; the maximum of 1 keeps each run to a
    // single setting.
    set->require_subcommand(0, 1);
    auto* rootPath = set->add_subcommand("root-path", "Set the root directory of the report tree");
    // On POSIX a host path is taken as the path of the drive that holds it.
    const std::string orHostPath = HostPathsDiffer() ? ", or an absolute host path below a mapped drive" : "";
    rootPath->add_option("path", a.path, "A path in drive form, e.g. D:\\Reports" + orHostPath)
        ->required()
        ->check(DrivePathValidator("D:\\Reports"));
    parser.On(rootPath, Command::SetRootPath);

    auto* reporting = set->add_subcommand("reporting", "Turn one of the 13 reporting switches on or off");
    // The allowed names come from ReportTypeNames, both in the help and in the error, so they
    // follow the table. The check uses FindReportType, the same lookup that RunSettingsCommand
    // dereferences later.
    reporting->add_option("type", a.reportType, "One of: " + JoinNames(ReportTypeNames()))
        ->required()
        ->check(Expecting([](const std::string& v) {
            return FindReportType(v) ? std::string() : "one of the report types " + JoinNames(ReportTypeNames());
        }));
    reporting->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    parser.On(reporting, Command::SetReporting);

    auto* views = set->add_subcommand("report-views", "Turn the host's report views on or off");
    views->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    parser.On(views, Command::SetReportViews);

    auto* accounting = set->add_subcommand(
        "accounting", "Set the accounting texts that go into every accounting record; the others stay");
    // None of the four options is required by itself; CheckSettingsArguments asks for at least
    // one. The pointers are kept in g so that texts left out can be told from texts given as
    // empty.
    g.service = accounting->add_option("--service", a.service, "Accounting service")->check(OneLineValidator());
    g.location = accounting->add_option("--location", a.location, "Accounting location")->check(OneLineValidator());
    g.medium = accounting->add_option("--medium", a.medium, "Accounting medium")->check(OneLineValidator());
    g.comments = accounting->add_option("--comments", a.comments, "Accounting comments")->check(OneLineValidator());
    parser.On(accounting, Command::SetAccounting);

    auto* header = set->add_subcommand("index-header", "Set one of the five header lines of index.htm");
    header->add_option("number", a.headerNumber, "1 to 5")->required()->check(Expecting([](const std::string& v) {
        // ParseInt32 refuses trailing characters such as in "3x", so the later stoi sees nothing
        // but a number from 1 to 5.
        const auto n = ParseInt32(v);
        return n && *n >= 1 && *n <= 5 ? "" : "a header number from 1 to 5";
    }));
    // Required although it may be empty: removing a header takes an explicit empty argument, so a
    // forgotten text is an error and does not clear the header.
    header->add_option("text", a.headerText, "The header; empty to remove it. HTML cells (<TD>) are kept")
        ->required();
    parser.On(header, Command::SetIndexHeader);

    auto* gap = set->add_subcommand("storage-data-gap", "Set the storage data gap, kept for the host");
    // The check only accepts or refuses the text. It stays a string in a.number, and
    // RunSettingsCommand converts it with ParseNonNegative.
    gap->add_option("seconds", a.number, "Seconds, 0 or more")->required()->check(NonNegativeValidator());
    parser.On(gap, Command::SetStorageDataGap);

    auto* update = set->add_subcommand(
        "index-update", "Set the index update interval: how often 'repman watch' and the host make the index");
    update->add_option("minutes", a.number, "Minutes, 0 or more")->required()->check(NonNegativeValidator());
    parser.On(update, Command::SetIndexUpdate);

    auto* indexPath = set->add_subcommand("index-path", "Set the storage directory that the index lists");
    // The backslash mentioned in the help is added in RunSettingsCommand or, for a host path,
    // already in TakeHostPaths.
    indexPath->add_option("path", a.path, "A directory in drive form, e.g. D:\\Data\\" + orHostPath + "; a final \\ is added")
        ->required()
        ->check(DrivePathValidator("D:\\Data\\"));
    parser.On(indexPath, Command::SetIndexPath);

    auto* patterns = set->add_subcommand("index-patterns", "Set the file patterns of the data files the index lists");
    patterns->footer("\nPatterns are searched in order: a file matching two patterns is listed twice, and\n"
                     "patterns after *.* are not searched.");
    // Not marked as required, because --defaults can stand in for the patterns;
    // CheckSettingsArguments makes sure that exactly one of the two is used.
    patterns->add_option("patterns", a.patterns, "File patterns with * and ?, e.g. '*.??o' '*.zip'")
        ->check(Expecting([](const std::string& v) {
            return v.empty() || HasPathSeparator(v) ? "a file pattern such as *.??o, not empty, without \\ or /"
                                                    : "";
        }));
    patterns->add_flag("--defaults", a.defaultPatterns, "Use the 11 default patterns, *.* first");
    parser.On(patterns, Command::SetIndexPatterns);

    auto* json = set->add_subcommand("index-json", "Turn the listing index.json beside index.htm on or off");
    json->footer("\nindex.json lists the same files as index.htm for scripts: name, type, mtime, size,\n"
                 "created and one key per checksum kind. Off by default.");
    json->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    parser.On(json, Command::SetIndexJson);

    auto* checksums = set->add_subcommand("index-checksums", "Choose the checksum files written beside index.htm");
    checksums->footer("\nOne file per kind, MD5SUMS, SHA1SUMS, SHA256SUMS, SHA512SUMS, that 'sha512sum -c'\n"
                      "checks; a kind turned off loses its file at the next index. None by default.");
    checksums->add_option("kinds", a.checksums, std::string("Kinds: ") + kChecksumKindNames)
        ->required()
        ->check(Expecting([](const std::string& v) {
            // Tests whether there is a value, not whether the list is empty: "none" and "" give an
            // empty list, which is a valid choice and turns the checksum files off.
            return ParseChecksumList(v) ? std::string() : std::string("checksum kinds: ") + kChecksumKindNames;
        }));
    parser.On(checksums, Command::SetIndexChecksums);

    auto* compressed = set->add_subcommand("index-compressed", "Turn the gzip copies of the index files on or off");
    compressed->footer("\nindex.htm.gz, 00Index.gz and index.json.gz beside the files they copy, for a web\n"
                       "server to send as they are (see docs/serving.md); turned off, the next index\n"
                       "removes the copies it made. Off by default.");
    compressed->add_option("state", a.switchText, "on or off")->required()->check(SwitchValidator());
    parser.On(compressed, Command::SetIndexCompressed);
    return set;
}

}  // namespace repman::cli
