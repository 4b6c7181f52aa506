// watch: the storage index kept fresh by the watcher (watch.cpp), which loads the library once per
// run.
#include <cstdlib>
#include <string>

#include "host/cli_command.h"

namespace repman::cli {

// Carries the parsed arguments into WatchOptions and returns RunWatch's result unchanged. The
// client and directory are assigned only when the command line gave them, so otherwise the
// defaults of WatchOptions stay in force.
int RunWatchCommand(const Arguments& a, const Given& g, const LibraryOpener& openLibrary) {
    WatchOptions options;
    options.once = a.once;
    // No end pointer is needed here: the check in AddWatchCommand has already refused text that is
    // not wholly a number from 0 to 3600.
    options.settleSeconds = std::strtod(a.settle.c_str(), nullptr);
    if (IsGiven(g.client)) options.client = a.client;
    // The positional argument is parsed into a.directory, so directoryText must be filled from it
    // before this runs.
    if (!a.directoryText.empty()) options.directory = a.directoryText;
    options.rehash = a.rehash;
    return RunWatch(options, openLibrary);
}

void AddWatchCommand(CLI::App& app, const Parser& parser) {
    // The options below bind to these fields by reference, so the Arguments object must outlive
    // the parse that writes them.
    Arguments& a = parser.a;
    auto* watch = app.add_subcommand("watch", "Keep the index fresh: make it every \"Index Update [min]\" minutes and soon after the index directory changes");
    watch->footer("\nRuns in the foreground until SIGTERM or Ctrl-C, which end it after the run in progress.\n"
                  "Each run loads the settings afresh, so 'repman set index-update' takes effect at the\n"
                  "next run; 0 minutes means after changes only. Changes are watched on Linux and Windows.\n"
                  "One run at a time, also across processes sharing the settings store. One line per run on\n"
                  "standard error: the local time, the files listed, the duration, the result.");
    watch->add_flag("--once", a.once, "Make the index once and exit with its result, for cron");
    watch->add_option("directory", a.directory,
                                           "A host directory to keep indexed instead of the index path, as "
                                           "'repman index DIR' makes it")
                             ->type_name("DIR");
    watch->add_flag("--rehash", a.rehash,
                    "At the first run, hash every file afresh and write the checksum cache anew, whatever it "
                    "vouches for; later runs trust it again");
    watch->add_option("--settle", a.settle, "Seconds of quiet after the last change before a run")
        ->default_val("3")
        ->type_name("SECONDS")
        ->check(Expecting([](const std::string& v) {
            char* end = nullptr;
            const double seconds = std::strtod(v.c_str(), &end);
            // The number must use up the whole text: "0.5" passes, while "3s" stops at the "s" and
            // is refused. Empty text needs its own test, since strtod then leaves end on the
            // terminator; "nan" fails both comparisons.
            return !v.empty() && end && *end == '\0' && seconds >= 0 && seconds <= 3600 ? ""
                                                                                     : "seconds from 0 to 3600, e.g. 0.5";
        }));
    parser.On(watch, Command::Watch);
}

}  // namespace repman::cli
