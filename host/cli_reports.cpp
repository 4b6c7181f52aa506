// report-dir and file-name: the day directory of the report tree, and report file names in it.
#include <memory>
#include <string>
#include <vector>

#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/host_objects.h"

namespace repman::cli {
namespace {

// The call makes the directory before the result is checked and printed. The time is printed back
// through FormatLocalTime, so a "now" shows the moment it stood for, without its fraction.
int RunReportDir(IXRepMan& m, const Arguments& a, double t) {
    CString directory;
    CheckInReportDirectory(m.GetReportDirectory(t, directory), "GetReportDirectory", m, t);
    Print({TextItem("time", "Time", FormatLocalTime(t)), PathItem("directory", "Report directory", directory)},
          a.json);
    return kExitDone;
}

int RunFileName(IXRepMan& m, const Arguments& a, const Given& g, double time, repman::host::Application& app) {
    // Owns the nodes, while parent and hostObject only point at them, so it must live until
    // MakeReportFileName has returned. The nodes are allocated singly, so growth of the vector
    // does not move them.
    std::vector<std::unique_ptr<repman::host::HostNode>> objects;
    IXApp* parent = &app;
    if (IsGiven(g.object)) {
        std::string problem;
        // The --object validator has already run the same parser, so the text is known to parse
        // and the tree has at least one entry; objects.back() below depends on that.
        const std::vector<ObjectEntry> tree = ParseObjectTree(a.object, problem).value_or(std::vector<ObjectEntry>{});
        // Each node becomes the parent of the next. "Network/Receiver[North]/Status" gives Network
        // below the application, the instrument Receiver below Network, and Status below Receiver;
        // Status is the object that reports.
        for (const ObjectEntry& entry : tree) {
            if (entry.label) {
                objects.push_back(std::make_unique<repman::host::Instrument>(entry.name, *entry.label, parent));
            } else {
                objects.push_back(std::make_unique<repman::host::HostNode>(entry.name, parent));
            }
            parent = objects.back().get();
        }
    } else {
        // Without a tree, one plain node carries the name. CheckReportsArguments has made sure
        // that --name was given in this case.
        objects.push_back(std::make_unique<repman::host::HostNode>(a.name, parent));
    }
    IXApp* hostObject = objects.back().get();
    CString fileName;
    // A null pointer marks an option that was not given, which differs from one given as an empty
    // text. The extension needs no such test because its option is required.
    CheckInReportDirectory(m.MakeReportFileName(fileName, time, hostObject, IsGiven(g.name) ? a.name.c_str() : nullptr,
                               IsGiven(g.label) ? a.label.c_str() : nullptr,
                               IsGiven(g.extra) ? a.extra.c_str() : nullptr, a.extension.c_str(), a.lastExisting),
          "MakeReportFileName", m, time);
    CString directory;
    // Asked with the same time as the file name, so both speak of the same day. The path below is
    // a plain joining of the two texts, which relies on the directory ending in a separator.
    Check(m.GetReportDirectory(time, directory), "GetReportDirectory");
    Print({TextItem("fileName", "Report file name", fileName), PathItem("path", "Full path", directory + fileName)},
          a.json);
    return kExitDone;
}

}  // namespace

int RunReportsCommand(IXRepMan& m, Command command, const Arguments& a, const Given& g, double time,
                      repman::host::Application& app) {
    // Any command other than FileName is run as report-dir, so the caller must pass only the two
    // report commands.
    return command == Command::FileName ? RunFileName(m, a, g, time, app) : RunReportDir(m, a, time);
}

// This rule spans two options, so no validator of a single option can hold it. Giving both is
// allowed: --object then supplies the object and --name the name.
void CheckReportsArguments(Command command, const Arguments&, const Given& g) {
    if (command == Command::FileName) {
        if (!IsGiven(g.name) && !IsGiven(g.object)) {
            throw BadInput{"--name", "a report name, or an object tree with --object"};
        }
    }
}

// The options write straight into the Arguments and Given objects behind the parser, so those must
// outlive the parsing. Both subcommands fill the same a.time and have the same default.
void AddReportsCommands(CLI::App& app, const Parser& parser) {
    Arguments& a = parser.a;
    Given& g = parser.g;
    auto* reportDir = app.add_subcommand("report-dir", "Print the report directory of a day, making it on disk");
    reportDir->add_option("--time", a.time, "The time whose day is wanted")->default_val("now")->type_name("TIME")->check(TimeValidator());
    reportDir->footer(std::string("\n") + kTimeText + kPathText);
    parser.On(reportDir, Command::ReportDir);

    auto* fileName = app.add_subcommand("file-name", "Hand out a report file name in the report directory of a day");
    fileName->footer("\nThe name is NAME [LABEL] EXTRA $SEQ.EXT, SEQ running A, B, ..., Z, AA, ...: the first\n"
                     "sequence not yet in the directory or, with --last-existing, the last one there.\n"
                     "The file is not created.\n\n" + std::string(kTimeText) + kPathText);
    fileName->add_option("--time", a.time, "The time whose day directory holds the report")
        ->default_val("now")
        ->type_name("TIME")->check(TimeValidator());
    // The option pointers stored in g are what IsGiven later looks at, to tell an option left out
    // from one given as empty.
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
                       // Only the problem text matters here: it stays empty for a good tree, and
                       // an empty text is how a CLI11 check reports success. RunFileName parses
                       // the tree again to build the nodes.
                       ParseObjectTree(v, problem);
                       return problem;
                   }));
    g.label = fileName->add_option("--label", a.label, "The text in square brackets, instead of the instrument's label")
                  ->type_name("TEXT")->check(FileNamePartValidator());
    g.extra = fileName->add_option("--extra", a.extra, "A text before the letter sequence")->type_name("TEXT")->check(FileNamePartValidator());
    fileName->add_option("--ext", a.extension, "The extension, without its dot, e.g. xml")
        ->required()
        ->check(Expecting([](const std::string& v) {
            // The empty test guards v[0]. "xml" passes, while ".xml" and "a/xml" are refused.
            return v.empty() || v[0] == '.' || HasPathSeparator(v) ? "an extension without its dot, e.g. xml" : "";
        }));
    fileName->add_flag("--last-existing", a.lastExisting, "The last name of the run that exists already");
    parser.On(fileName, Command::FileName);
}

}  // namespace repman::cli
