// accounting: one record appended to the daily accounting file of the report tree.
#include <cstdio>
#include <string>

#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/library_loader.h"

namespace repman::cli {

// Runs after the dispatcher has loaded the library and resolved --second-time. The manager writes
// the record; the rest prepares its arguments and tells the user which file received it.
int RunAccounting(IXRepMan& m, const Arguments& a, const Given& g, double secondTime) {
    std::string ignored;
    // Without --first-time both times are the same instant, so fields 2 and 3 repeat fields 4 and
    // 5. The dereference relies on the validator having accepted the text during parsing.
    const double firstTime = IsGiven(g.firstTime) ? *ParseLocalTime(a.firstTime, ignored) : secondTime;
    const mTime first(firstTime), second(secondTime);
    // Built only for the printed result, since the manager is not given a file name. It must match
    // the name the manager uses: a second time of 5 March 2024 gives Accounting240305.txt.
    char fileName[40];
    std::snprintf(fileName, sizeof fileName, "Accounting%02d%02d%02d.txt", second.get_year(0.001) % 100,
                  second.get_month(0.001), second.get_day(0.001));
    // The arguments do not follow the field order: the short text comes first but lands in field
    // 15, and the number is field 14.
    const int32_t status = m.WriteAccountingRecord(a.shortText, a.firstText.c_str(), &first, &second,
                                                   *ParseInt32(a.recordNumber), a.secondText.c_str(),
                                                   a.thirdText.c_str(), a.fourthText.c_str(), a.fifthText.c_str(),
                                                   a.commentPrefix.c_str());
    // The failed call says why (a file held by another writer, no rights, a day directory that
    // cannot be made); asked later, the file may already be free again.
    CheckInReportDirectory(status, "WriteAccountingRecord", m, secondTime);
    // The record is already appended here, so a failure of this call does not mean that nothing
    // was written.
    CString directory;
    Check(m.GetReportDirectory(secondTime, directory), "GetReportDirectory");
    // No separator is added, so the path is right only if the directory ends with one.
    Print({PathItem("accountingFile", "Record appended to", directory + fileName)}, a.json);
    return kExitDone;
}

void AddAccountingCommand(CLI::App& app, const Parser& parser) {
    Arguments& a = parser.a;
    Given& g = parser.g;
    auto* record = app.add_subcommand("accounting", "Append one accounting record to the daily accounting file");
    record->footer("\nThe record is one line of 17 fields separated by ';' in the file\n"
                   "AccountingYYMMDD.txt of the report directory of --second-time:\n"
                   "first-text; date and time of --first-time; date and time of --second-time; (empty);\n"
                   "service; second-text; third-text; fourth-text; location; medium; (empty); number;\n"
                   "short-text; fifth-text; comment-prefix and comments. Service, location, medium and\n"
                   "comments are the accounting texts of 'repman set accounting'.\n\n" +
                   std::string(kTimeText) + kPathText);
    record->add_option("--first-text", a.firstText, "Field 1")->check(OneLineValidator());
    // The option is kept because its default is another option's value: RunAccounting asks whether
    // it was given.
    g.firstTime = record->add_option("--first-time", a.firstTime, "Fields 2 and 3; default: --second-time")
                      ->type_name("TIME")->check(TimeValidator());
    // Stored in the shared time argument, which the dispatcher parses before calling
    // RunAccounting.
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
    parser.On(record, Command::Accounting);
}

}  // namespace repman::cli
