// The built `repman` command, run end to end as a user runs it, in a temporary store and drive map.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::SectionValues;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;

using Outcome = test_support::ProgramOutcome;
using test_support::ShellQuote;

using Json = nlohmann::json;

// The value of the first member named `key` at any depth, or null.
const Json* FindMember(const Json& json, const std::string& key) {
    // Arrays and plain values end the search here, so a member inside an object that sits in an
    // array is not found. This check also ends the recursion when a member holds a string, a
    // number or null.
    if (!json.is_object()) return nullptr;
    // A member at this level is taken before one lying deeper. After that the search goes into
    // each member in turn and stops at the first hit. The pointer returned leads into the document
    // passed in, so it is good for as long as that document lives and is not changed.
    if (auto it = json.find(key); it != json.end()) return &*it;
    for (const auto& member : json) {
        if (const Json* found = FindMember(member, key)) return found;
    }
    return nullptr;
}

// Whether the command's JSON output, read by a strict reader, holds every member of `fragment`
// (members written as in an object, e.g. "indexPatterns": ["*.zip"]), at any depth.
::testing::AssertionResult JsonHolds(const std::string& output, const std::string& fragment) {
    // The fragment is wrapped in braces and parsed, and each of its members is then compared as a
    // parsed value. Spacing and member order in the output therefore do not matter, while the
    // order of array elements does. For example "indexUpdateMinutes": 17 matches an output that
    // writes the same member without the blank.
    Json shown, wanted;
    try {
        shown = Json::parse(output);
    } catch (const Json::exception& e) {
        return ::testing::AssertionFailure() << "not JSON (" << e.what() << "):\n" << output;
    }
    // This parse stands outside the try block: a badly written fragment is a mistake in the test
    // itself, and its exception ends the test instead of being reported as bad output of the
    // command.
    wanted = Json::parse("{" + fragment + "}");
    for (const auto& [key, value] : wanted.items()) {
        const Json* found = FindMember(shown, key);
        // The first member found under the key decides. If that one has another value, a deeper
        // member of the same name with the wanted value does not help.
        if (found == nullptr || *found != value) {
            return ::testing::AssertionFailure() << "lacks " << key << ": " << value.dump() << "\n" << output;
        }
    }
    return ::testing::AssertionSuccess();
}

// The base fixture. GoogleTest builds a new object for each test, so the environment is set up per
// test, and what one test stores is there for later runs of the command in that same test. Tests
// use Ok for steps that must work and Run where a failure is what they look at.
class Cli : public ::testing::Test {
protected:
    // Runs before each test body. A derived fixture that replaces it has to call it before it runs
    // the command, or variables set in the developer's own shell could decide which library is
    // loaded and which drives are mapped.
    void SetUp() override {
        // The command must find its library by itself, and no drive beyond C, D and E is mapped.
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        // The loop goes through the 21 letters F to Z and removes each variable. Tests that need
        // one of these drives, such as S or Z, map it themselves, and Q stays unmapped throughout,
        // so tests can use it as the drive without a directory.
        for (char letter = 'F'; letter <= 'Z'; ++letter) {
            env.SetVariable(std::string("REPMAN_DRIVE_") + letter, std::nullopt);
        }
    }

    // Checks nothing by itself, so the caller has to look at the exit code. This is the one to use
    // where the command is expected to fail.
    Outcome Run(const std::vector<std::string>& args) { return RunProgram(REPMAN_CLI_PATH, args); }

    // The member hides the support function of the same name, which is why the call inside is
    // written with its namespace. Tests that need a shell prefix in front of the program call the
    // support function directly and pass the prefix as its fourth argument.
    Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
        return test_support::RunProgram(env.Root(), program, args);
    }

    // Runs a command that must succeed.
    Outcome Ok(const std::vector<std::string>& args) {
        // An EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one. After a failure the test goes on with the outcome it got, so
        // later checks may fail as a consequence of this one.
        Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 0) << Describe(args) << "\n" << outcome.err;
        return outcome;
    }

    // Each argument gets its own brackets, so that empty arguments and ones with blanks stay
    // visible in a failure message: the arguments --client, an empty text and show give repman
    // [--client] [] [show].
    static std::string Describe(const std::vector<std::string>& args) {
        std::string text = "repman";
        for (const auto& arg : args) text += " [" + arg + "]";
        return text;
    }

    // Compares bytes with regard to case, so it also works on output that is not valid UTF-8. An
    // empty part is found in every text, so a check for an empty part proves nothing.
    static bool Contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    TempEnvironment env;
};

// ---- Installed ----------------------------------------------------------------------------------

TEST_F(Cli, InstalledCommandFindsTheInstalledLibrary) {
    // Installs the build into a directory inside the temporary root and runs the command from
    // there. REPMAN_LIBRARY is unset by SetUp, so the installed command has to find its library
    // without being told where it is.
    const fs::path prefix = env.Root() / "installed";
    const fs::path buildTree = fs::path(REPMAN_TEST_BINARY_DIR).parent_path();
    // The cmake program is found by name, so it must be on the search path of the test run. The
    // exit code is asserted, since every later step needs the installed files.
    const Outcome install =
        RunProgram("cmake", {"--install", buildTree.string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    const fs::path library = prefix / REPMAN_INSTALL_LIBDIR / "librepman.so.0";
    ASSERT_TRUE(fs::exists(library));
    const std::string installed = (prefix / "bin" / "repman").string();
    // The value is written by one process and read by the next, so the check below shows that the
    // installed pair of command and library works through the store and not just within one run.
    // The store itself is then read directly as well.
    EXPECT_EQ(RunProgram(installed, {"set", "index-update", "17"}).code, 0);
    const Outcome shown = RunProgram(installed, {"--json", "show"});
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_TRUE(JsonHolds(shown.out, R"("indexUpdateMinutes": 17)"));
    // Stored values are compared with a type letter in front: i for a number, s for a text and b
    // for a switch. Here the number 17 is expected as i:17.
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:17");
    // The library it took is the installed one: spoiled, it is the one the command cannot load,
    // and it does not fall back to another one.
    fs::remove(library);
    // The name was removed first so that a new file is made. Were the name a symbolic link,
    // writing without the removal would go through the link and change the file it points to.
    WriteFile(library, "not a library");
    const Outcome spoiled = RunProgram(installed, {"show"});
    EXPECT_EQ(spoiled.code, 3);
    EXPECT_TRUE(Contains(spoiled.err, library.string())) << spoiled.err;
}

// ---- Version --------------------------------------------------------------------------------------

TEST_F(Cli, VersionNamesTheCommandAndTheLibraryItLoads) {
    // The command is expected to report the library under the name librepman.so.0 in the directory
    // of the built plugin, so the path is put together from that directory and this name and not
    // taken from REPMAN_PLUGIN_PATH as it stands.
    const fs::path built = fs::path(REPMAN_PLUGIN_PATH).parent_path() / "librepman.so.0";
    // The macro has to be a string literal, because the compiler joins it with the literals around
    // it. The outputs are compared whole, so one more line or a missing newline fails the test.
    const std::string expected = "repman " REPMAN_PROJECT_VERSION "\nlibrary " REPMAN_PROJECT_VERSION " (" +
                                 built.string() + ")\n";
    for (const char* flag : {"--version", "-v"}) {
        const Outcome version = Ok({flag});
        EXPECT_EQ(version.out, expected) << flag;
        EXPECT_EQ(version.err, "") << flag;
    }
    // The library named by REPMAN_LIBRARY is the one asked, wherever it lies.
    const fs::path copy = env.Root() / "copy" / "librepman.so.0";
    // The copy lies in a directory that has nothing to do with the build, and the path printed
    // must be that of the copy. This tells a library that was really taken from the variable apart
    // from the built one, which has the same version.
    fs::create_directories(copy.parent_path());
    fs::copy_file(REPMAN_PLUGIN_PATH, copy);
    env.SetVariable("REPMAN_LIBRARY", copy.string());
    EXPECT_TRUE(Contains(Ok({"--version"}).out, "library " REPMAN_PROJECT_VERSION " (" + copy.string() + ")\n"));

    WriteFile(env.Root() / "not-a-library.so", "plain text");
    env.SetVariable("REPMAN_LIBRARY", (env.Root() / "not-a-library.so").string());
    // The command's own version line needs no library and still appears on standard output. The
    // library line is missing, the reason goes to standard error, and the exit code is 3.
    const Outcome broken = Run({"--version"});
    EXPECT_EQ(broken.code, 3);
    EXPECT_EQ(broken.out, "repman " REPMAN_PROJECT_VERSION "\n");
    EXPECT_TRUE(Contains(broken.err, "not-a-library.so")) << broken.err;
}

// ---- Quiet ----------------------------------------------------------------------------------------

TEST_F(Cli, QuietPrintsNothingButFailures) {
    // Without the option this command prints the new value. The store is read afterwards to show
    // that the silence did not come from the change being left out.
    const Outcome set = Run({"--quiet", "set", "index-update", "17"});
    EXPECT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(set.err, "");
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:17");
    // Even show, whose whole result is its output, prints nothing under this option.
    EXPECT_EQ(Run({"-q", "show"}).out, "");

    // A failure still says why, on standard error.
    Ok({"set", "root-path", "Q:\\Reports"});
    // Drive Q has no directory, so the record cannot be written. The exit code is 1, for a failed
    // operation, and standard output stays empty as in the successful runs.
    const Outcome failed = Run({"-q", "accounting", "--second-time", "2005-03-07T10:00:00"});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(Contains(failed.err, "WriteAccountingRecord failed")) << failed.err;

    // The two options contradict each other, one asking for no output and the other for output in
    // a certain form. The pair is refused as bad input with code 2.
    const Outcome both = Run({"--quiet", "--json", "show"});
    EXPECT_EQ(both.code, 2);
    EXPECT_TRUE(Contains(both.err, "--quiet")) << both.err;
}

// A record refused because another writer holds the accounting file says so, so that the
// operator knows to try again rather than to look at the root path.
TEST_F(Cli, AnAccountingFileHeldByAnotherWriterIsNamed) {
    Ok({"set", "root-path", "D:\\Data\\"});
    // Makes the directory of the day. The open call below can create the file but not the
    // directories above it, so it would fail without this step.
    Ok({"report-dir", "--time", "2005-03-07T10:00:00"});
    const fs::path file = env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07" /
                          "Accounting050307.txt";
    // O_CLOEXEC keeps the descriptor out of the command that is run below. A flock lock belongs to
    // the open file, and a process that inherited the descriptor would keep it locked after this
    // test closes its own.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    // LOCK_NB makes the call fail at once instead of waiting if something else holds the lock. The
    // test could prove nothing without the lock, hence the ASSERT.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const Outcome held = Run({"accounting", "--second-time", "2005-03-07T10:00:00", "--first-text", "A"});
    ::close(fd);
    EXPECT_EQ(held.code, 1);
    EXPECT_TRUE(Contains(held.err, "held by another writer")) << held.err;
    // The message must not send the operator to the root path setting, which is in order here.
    EXPECT_FALSE(Contains(held.err, "root path")) << held.err;
    // The same command succeeds once the descriptor is closed and the lock gone, which shows that
    // the lock was the reason for the refusal.
    Ok({"accounting", "--second-time", "2005-03-07T10:00:00", "--first-text", "A"});
}

// Writers competing for one day's file: every refusal names the other writer, also when that
// writer let go of the file before the refused command could look.
TEST_F(Cli, EveryRefusalByACompetingWriterSaysThatTheFileWasHeld) {
    Ok({"set", "root-path", "D:\\Data\\"});
    const fs::path errors = env.Root() / "errors";
    fs::create_directory(errors);
    std::string script;
    for (int writer = 0; writer < 8; ++writer) {
        // Each of the 8 writers is a background loop of 40 runs. Standard error goes to a file of
        // the writer's own, now0 to now7, which the next run overwrites. If a run fails, cp keeps
        // that file under a name made of the writer and the round, so the third run of writer 0
        // would leave refused0-3.
        script += "(for i in $(seq 40); do " + ShellQuote(REPMAN_CLI_PATH) +
                  " accounting --second-time 2005-03-07T10:00:00 --first-text W" + std::to_string(writer) +
                  " >/dev/null 2>" + ShellQuote((errors / "now").string()) + std::to_string(writer) +
                  " || cp " + ShellQuote((errors / "now").string()) + std::to_string(writer) + " " +
                  ShellQuote((errors / "refused").string()) + std::to_string(writer) + "-$i; done) & ";
    }
    // The shell's wait without arguments waits for all the background loops and then answers 0.
    // The status checked below therefore says that the script ran through, not that every record
    // was accepted.
    script += "wait";
    ASSERT_EQ(std::system(script.c_str()), 0);
    int refused = 0;
    for (const auto& entry : fs::directory_iterator(errors)) {
        // rfind with start position 0 asks whether the name begins with this word. It leaves out
        // the now files, which hold the output of each writer's last run, also when that run
        // succeeded.
        if (entry.path().filename().string().rfind("refused", 0) != 0) continue;
        ++refused;
        const std::string err = ReadFile(entry.path());
        EXPECT_TRUE(Contains(err, "held by another writer")) << entry.path().filename() << ": " << err;
    }
    const fs::path file = env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07" /
                          "Accounting050307.txt";
    std::istringstream lines(ReadFile(file));
    int written = 0;
    for (std::string line; std::getline(lines, line);) ++written;
    // A run either adds one line to the file or leaves one refused file, so the two counts must
    // add up to 320. A record lost without a message, one written twice, or two run together on
    // one line would upset the sum.
    EXPECT_EQ(written + refused, 8 * 40);
    // How many runs are refused depends on the scheduling and may be none at all, so the number is
    // printed for the reader and not checked.
    std::cout << refused << " of 320 records refused\n";
}

// ---- JSON -----------------------------------------------------------------------------------------

TEST_F(Cli, JsonIsValidUtf8WhateverBytesTheTextsHold) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
    // Each case pairs the bytes given to the command with the text a JSON reader must get back.
    struct Case {
        std::string stored;
        std::string shown;
    };
    // Each piece that is not valid UTF-8 becomes one replacement character: the cut sequence E2 82
    // before the x gives one, while FF and FE give one each. A hex escape in a literal runs on
    // while hex digits follow, so the letter after an escape must not be one of a to f.
    const std::vector<Case> cases = {
        {"M\xFCnchen", "M" + replacement + "nchen"},           // a Latin-1 byte
        {"Z\xC3\xBCrich \xE2\x82\xAC", "Z\xC3\xBCrich \xE2\x82\xAC"},  // UTF-8 passes unchanged
        {"cut \xC3", "cut " + replacement},                    // a sequence cut short at the end
        {"\xE2\x82x", replacement + "x"},                      // ... and in the middle
        {"\xFF\xFE", replacement + replacement},               // bytes that never begin a sequence
    };
    // The cases are stored as headers 1 to 5, which are all the headers there are. A sixth case
    // would be refused as bad input and needs another place to be stored.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Ok({"set", "index-header", std::to_string(i + 1), cases[i].stored});
    }
    const Outcome json = Ok({"--json", "show"});
    Json shown;
    // The parser throws on invalid UTF-8, so parsing is itself the main check here. It is asserted
    // because the lines below read from the result.
    ASSERT_NO_THROW(shown = Json::parse(json.out)) << json.out;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The array counts from 0 and the setting from 1, so header 1 is element 0.
        EXPECT_EQ(shown["indexHeaders"][i].get<std::string>(), cases[i].shown) << "header " << i + 1;
    }
    // People see the bytes as stored.
    EXPECT_TRUE(Contains(Ok({"show"}).out, "1: M\xFCnchen\n"));
}

// ---- Help ---------------------------------------------------------------------------------------

TEST_F(Cli, HelpNamesEveryCommandAndTheExitCodesWithoutLoadingTheLibrary) {
    // Reads the general help, which has to name the commands, two of the options and the four exit
    // codes.
    const Outcome help = Ok({"--help"});
    for (const char* command : {"show", "set", "report-dir", "file-name", "accounting", "index", "--client", "--json"}) {
        EXPECT_TRUE(Contains(help.out, command)) << command;
    }
    for (const char* code : {"0  done", "1  an operation", "2  bad input", "3  the report manager library"}) {
        EXPECT_TRUE(Contains(help.out, code)) << code;
    }
    // The store file serves as the trace of a loaded library: running the help must leave none
    // behind.
    EXPECT_FALSE(fs::exists(env.StoreFile())) << "help must not load the library, which writes the store";
}

TEST_F(Cli, EveryCommandExplainsItself) {
    // Each case gives the words of a command and a piece of text that its help has to contain. A
    // new command or setting needs a row here to be covered.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"show"}, "every setting"},
        {{"set"}, "root-path"},
        {{"set", "root-path"}, "drive form"},
        {{"set", "reporting"}, "rover-integrity"},
        {{"set", "report-views"}, "on or off"},
        {{"set", "accounting"}, "--comments"},
        {{"set", "index-header"}, "1 to 5"},
        {{"set", "storage-data-gap"}, "Seconds"},
        {{"set", "index-update"}, "Minutes"},
        {{"set", "index-path"}, "drive form"},
        {{"set", "index-patterns"}, "--defaults"},
        {{"report-dir"}, "--time"},
        {{"file-name"}, "--last-existing"},
        {{"accounting"}, "--comment-prefix"},
        {{"index"}, "00Index"},
    };
    // The pair is copied, since --help is added to the words below. The usage line is put together
    // before that, so set root-path is looked for as Usage: repman set root-path, without the
    // option.
    for (auto [args, part] : cases) {
        std::string usage = "Usage: repman";
        for (const auto& a : args) usage += " " + a;
        args.push_back("--help");
        const Outcome help = Ok(args);
        EXPECT_TRUE(Contains(help.out, usage)) << Describe(args) << "\n" << help.out;
        EXPECT_TRUE(Contains(help.out, part)) << Describe(args) << " lacks " << part;
    }
    EXPECT_FALSE(fs::exists(env.StoreFile()));
}

TEST_F(Cli, HelpOfEachCommandHoldsWhatAppliesToItAlone) {
    // The has list holds what the help of the command must contain, the lacks list what must not
    // appear in it.
    struct Case {
        std::vector<std::string> command;
        std::vector<std::string> has;
        std::vector<std::string> lacks;
    };
    // Four marks, each a piece of text that stands for one general section of the help. The
    // general help must hold them all, and the help of a single command those that concern it.
    const std::string times = "ISO 8601", paths = "Paths are shown", exits = "Exit codes:",
                      environment = "REPMAN_LIBRARY";
    // The empty command stands for the general help. A mark that is in neither list is not
    // checked: the row for set index-patterns, for instance, leaves open whether the section on
    // paths appears.
    const std::vector<Case> cases = {
        {{}, {times, paths, exits, environment, "--version", "--quiet", "U+FFFD"}, {}},
        {{"show"}, {paths}, {times, exits, environment}},
        {{"set"}, {}, {times, paths, exits, environment}},
        {{"set", "index-update"}, {}, {times, paths, exits, environment}},
        {{"set", "index-patterns"}, {"listed twice"}, {times, exits, environment}},
        {{"report-dir"}, {times, paths}, {exits, environment}},
        {{"file-name"}, {times, "letter", "--last-existing"}, {exits, environment}},
        {{"accounting"}, {times, "17 fields"}, {exits, environment}},
        {{"index"}, {times, "00Index"}, {exits, environment}},
    };
    // Taken by value because --help is added to the words of the command.
    for (auto c : cases) {
        c.command.push_back("--help");
        const std::string help = Ok(c.command).out;
        for (const auto& part : c.has) EXPECT_TRUE(Contains(help, part)) << Describe(c.command) << " lacks " << part;
        for (const auto& part : c.lacks) {
            EXPECT_FALSE(Contains(help, part)) << Describe(c.command) << " holds " << part << "\n" << help;
        }
    }
}

// The options and commands that `repman COMMAND --help` names, read from its sections.
std::vector<std::string> NamedInHelp(const std::string& help) {
    // Walks through the help line by line and keeps the heading it is under. From the subcommands
    // it takes the first word of each line, and from the options the long names, so that the
    // completion test can compare them with what the shell offers.
    std::vector<std::string> names;
    std::istringstream in(help);
    std::string section;
    for (std::string line; std::getline(in, line);) {
        // A line that begins in the first column is a heading. Blank lines come through this test
        // but have no first word, so they are skipped below and leave the current heading in
        // force.
        if (!line.empty() && line[0] != ' ') {
            section = line;
            continue;
        }
        std::istringstream words(line);
        std::string first;
        if (!(words >> first)) continue;
        // Every indented line under this heading counts as a command, so a description continued
        // on a second line would add its first word as a name.
        if (section == "Subcommands:") names.push_back(first);
        if (section == "Options:") {
            // The names of one option are written together with commas: -q,--quiet is split into
            // -q and --quiet, and the long one is kept. Lines of description that do not begin
            // with two dashes add nothing.
            std::istringstream flags(first);
            for (std::string flag; std::getline(flags, flag, ',');) {
                if (flag.rfind("--", 0) == 0) names.push_back(flag);
            }
        }
    }
    return names;
}

TEST_F(Cli, CompletionOffersWhatEachCommandsHelpNames) {
    // Plays the part of bash: it sources the completion script, fills COMP_WORDS and COMP_CWORD,
    // calls _repman and prints COMPREPLY one entry a line. The last of the words passed in is the
    // one being completed, and it may be empty.
    const auto complete = [&](std::vector<std::string> words) {
        std::string script = std::string("source ") + ShellQuote(REPMAN_SOURCE_DIR "/host/repman-completion.bash") +
                             "; COMP_WORDS=(repman";
        for (const auto& w : words) script += " " + ShellQuote(w);
        // Word 0 is repman, so the index of the last word equals the number of words passed in:
        // for set, reporting and an empty word the array has four entries and COMP_CWORD is 3.
        script += "); COMP_CWORD=" + std::to_string(words.size()) +
                  "; _repman; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done";
        const Outcome run = RunProgram("bash", {"-c", script});
        EXPECT_EQ(run.code, 0) << run.err;
        std::vector<std::string> offered;
        std::istringstream in(run.out);
        for (std::string line; std::getline(in, line);) offered.push_back(line);
        return offered;
    };
    const std::vector<std::vector<std::string>> commands = {
        {}, {"show"}, {"set"}, {"set", "root-path"}, {"set", "reporting"}, {"set", "accounting"},
        {"set", "index-patterns"}, {"report-dir"}, {"file-name"}, {"accounting"}, {"index"}};
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const std::vector<std::string> named = NamedInHelp(Ok(args).out);
        // Guards the loop below, which would pass without checking anything if the help were laid
        // out in a way that NamedInHelp does not read.
        EXPECT_FALSE(named.empty()) << Describe(args);
        std::vector<std::string> words = command;
        // The empty word stands for a command line that ends in a blank, where the user asks for
        // whatever may come next.
        words.push_back("");
        const auto offered = complete(words);
        for (const auto& name : named) {
            // The comparison goes one way: everything the help names must be offered, while the
            // completion is free to offer more.
            EXPECT_NE(std::find(offered.begin(), offered.end(), name), offered.end())
                << "completing " << Describe(command) << " does not offer " << name;
        }
    }
    // The values of a setting, and an option's value is not completed as a command.
    const auto types = complete({"set", "reporting", ""});
    for (const char* type : {"alarm", "storage-00index", "rover-integrity"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    // The whole list is compared here, including its order. The vector stands in parentheses
    // because the preprocessor would otherwise take the comma inside the braces as one between
    // macro arguments.
    EXPECT_EQ(complete({"set", "reporting", "alarm", "o"}), (std::vector<std::string>{"on", "off"}));
    // North is used up as the value of --client, so sh is the beginning of a command and becomes
    // show. In the next line sh is itself the value, and nothing is offered.
    EXPECT_EQ(complete({"--client", "North", "sh"}), (std::vector<std::string>{"show"}));
    EXPECT_EQ(complete({"--client", "sh"}), std::vector<std::string>{});
}

// ---- Settings -----------------------------------------------------------------------------------

TEST_F(Cli, ShowOnAFreshStoreGivesTheStartValuesAsTextAndJson) {
    // No setting has been changed in this test, so the values shown are the ones a new store
    // starts with. A changed default has to be changed in both the text checks and the JSON checks
    // below.
    const Outcome text = Ok({"show"});
    EXPECT_TRUE(Contains(text.out, "Settings section:    Reports")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Root path:           C:\\\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "on this host: " + env.Drive('C').string() + "/\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "  rover-integrity     off")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Index patterns:      *.* *.??a *.??d *.??g *.??m *.??n *.??o *.dat *.obs *.org *.zip"));

    // The option stands after the command here and before it in other tests. Both places have to
    // work.
    const Outcome json = Ok({"show", "--json"});
    // Each string is one member in JSON spelling. Raw literals keep the doubled backslashes of
    // JSON readable, while the host path is joined from parts because it differs from run to run.
    for (const std::string& member : std::vector<std::string>{
             R"("section": "Reports")", R"("rootPath": "C:\\")",
             "\"rootPathOnHost\": \"" + env.Drive('C').string() + "/\"", R"("showReportViews": false)",
             R"("storage-index": false)", R"("accountingService": "")", R"("indexHeaders": ["", "", "", "", ""])",
             R"("storageDataGapSeconds": 5)", R"("indexUpdateMinutes": 11)", R"("indexPath": "D:\\tmp\\")",
             R"("indexPatterns": ["*.*", "*.??a", "*.??d", "*.??g", "*.??m", "*.??n", "*.??o", "*.dat", "*.obs", "*.org", "*.zip"])"}) {
        EXPECT_TRUE(JsonHolds(json.out, member));
    }
    // The output must begin with the object and end with its closing brace and a newline, so that
    // nothing printed before or after it gets in the way of a reader.
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_EQ(json.out.substr(json.out.size() - 2), "}\n");
}

// One change of a setting with two independent views of its result: what the command shows in a
// later run and what lies in the store.
struct SettingCase {
    std::vector<std::string> set;
    std::string shownInJson;  // what a later `show --json` holds
    std::string valueName;    // what the store holds
    std::string stored;
};

TEST_F(Cli, EachSettingChangeIsStoredAndSurvivesToTheNextRun) {
    // Some of the values change on the way in. A path gets a closing backslash, so D:\Reports is
    // stored as D:\Reports\, and the type Storage-Index is accepted in mixed case. For the
    // patterns the value checked is their number, i:2 for two patterns.
    const std::vector<SettingCase> cases = {
        {{"set", "root-path", "D:\\Reports"}, R"("rootPath": "D:\\Reports\\")", "Root path for directory",
         "s:D:\\Reports\\"},
        {{"set", "reporting", "Storage-Index", "on"}, R"("storage-index": true)", "Reporting Storage Index", "b:1"},
        {{"set", "reporting", "rover-integrity", "on"}, R"("rover-integrity": true)", "Reporting Rover Integrity",
         "b:1"},
        {{"set", "report-views", "on"}, R"("showReportViews": true)", "Show report views", "b:1"},
        {{"set", "accounting", "--service", "GNSS; network"}, R"("accountingService": "GNSS; network")",
         "Accounting Service", "s:GNSS; network"},
        {{"set", "accounting", "--comments", "nightly run"}, R"("accountingComments": "nightly run")",
         "Accounting Comments", "s:nightly run"},
        {{"set", "index-header", "2", "<td>Station</td><td>North</td>"},
         R"("indexHeaders": ["", "<td>Station</td><td>North</td>", "", "", ""])", "Index Header 2",
         "s:<td>Station</td><td>North</td>"},
        {{"set", "storage-data-gap", "7"}, R"("storageDataGapSeconds": 7)", "Storage Data Gap [sec]", "i:7"},
        {{"set", "index-update", "0"}, R"("indexUpdateMinutes": 0)", "Index Update [min]", "i:0"},
        {{"set", "index-path", "E:\\Data"}, R"("indexPath": "E:\\Data\\")", "Index Path", "s:E:\\Data\\"},
        {{"set", "index-patterns", "*.??o", "*.zip"}, R"("indexPatterns": ["*.??o", "*.zip"])", "Index Extensions",
         "i:2"},
    };
    // Every round starts separate processes for the change and for the display, so a value that
    // was merely kept in memory would not show up.
    for (const auto& c : cases) {
        Ok(c.set);
        const Outcome shown = Ok({"show", "--json"});
        EXPECT_TRUE(JsonHolds(shown.out, c.shownInJson)) << Describe(c.set);
        const auto values = SectionValues("Reports");
        // Stops with the name of the missing value. Without it the at call below would throw, and
        // the message would not say which value was meant.
        ASSERT_TRUE(values.count(c.valueName)) << c.valueName;
        EXPECT_EQ(values.at(c.valueName), c.stored) << Describe(c.set);
    }
    // Changes in one run leave the others of earlier runs alone.
    const Outcome all = Ok({"show", "--json"});
    // All the cases are checked again after the last change, so each has to set something
    // different. Two rows that give the same setting different values would fail here although
    // each passed in its own round.
    for (const auto& c : cases) EXPECT_TRUE(JsonHolds(all.out, c.shownInJson));
}

TEST_F(Cli, SwitchesTurnOffAgainAndDefaultPatternsComeBack) {
    // Switched on in lower case and off in upper case: both spellings must reach the same stored
    // value, or the alarm switch would still be on at the end.
    Ok({"set", "reporting", "alarm", "on"});
    Ok({"set", "reporting", "ALARM", "off"});
    Ok({"set", "report-views", "on"});
    Ok({"set", "report-views", "off"});
    Ok({"set", "index-patterns", "*.obs"});
    const Outcome defaults = Ok({"set", "index-patterns", "--defaults"});
    EXPECT_TRUE(Contains(defaults.out, "*.* *.??a *.??d")) << defaults.out;
    // A switch turned off is stored as b:0 and not removed. The default patterns come back as a
    // count of 11 and entries numbered from 0, so the last of them is Index Ext10.
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Reporting Alarm"), "b:0");
    EXPECT_EQ(values.at("Show report views"), "b:0");
    EXPECT_EQ(values.at("Index Extensions"), "i:11");
    EXPECT_EQ(values.at("Index Ext0"), "s:*.*");
    EXPECT_EQ(values.at("Index Ext10"), "s:*.zip");
}

TEST_F(Cli, AccountingTextsNotGivenKeepTheirValues) {
    // The first run sets service and location, the second medium and location. The service is then
    // the text left out, the location the one given empty, and the medium the one that is new.
    Ok({"set", "accounting", "--service", "S", "--location", "L"});
    const Outcome second = Ok({"set", "accounting", "--medium", "M", "--location", ""});
    EXPECT_TRUE(Contains(second.out, "Accounting service:  S\n")) << second.out;
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Accounting Service"), "s:S");
    EXPECT_EQ(values.at("Accounting Location"), "s:") << "given empty, so emptied";
    EXPECT_EQ(values.at("Accounting Medium"), "s:M");
}

TEST_F(Cli, ClientOptionWorksOnTheClientsOwnSection) {
    Ok({"--client", "North", "set", "root-path", "D:\\North"});
    // The client's settings lie in a section below the general one, here Reports\North.
    EXPECT_EQ(SectionValues("Reports\\North").at("Root path for directory"), "s:D:\\North\\");
    // Square brackets are used here instead of at because the general section need not hold this
    // value at all. A missing entry then reads as an empty text and passes, where at would throw.
    EXPECT_NE(SectionValues("Reports")["Root path for directory"], "s:D:\\North\\");

    const Outcome client = Ok({"show", "--json", "--client", "North"});
    EXPECT_TRUE(Contains(client.out, R"("section": "Reports\\North")")) << client.out;
    EXPECT_TRUE(Contains(client.out, R"("rootPath": "D:\\North\\")")) << client.out;
    // Without the option the general section is read, and it still shows the start value.
    const Outcome plain = Ok({"show", "--json"});
    EXPECT_TRUE(Contains(plain.out, R"("rootPath": "C:\\")")) << plain.out;
}

// ---- Bad input ----------------------------------------------------------------------------------

struct BadCase {
    std::vector<std::string> args;
    std::vector<std::string> messageParts;  // the argument, and what is expected
};

TEST_F(Cli, BadInputNamesTheArgumentExitsWithTwoAndChangesNothing) {
    // Puts a known value into the store so that there is something to compare. Otherwise a missing
    // store before and after would look the same as an unchanged one.
    Ok({"set", "root-path", "D:\\Keep"});
    const std::string storeBefore = ReadFile(env.StoreFile());
    ASSERT_FALSE(storeBefore.empty());
    const fs::path driveD = env.Drive('D');

    // The rows cover values that have the right form but are out of range as well as malformed
    // ones: 2005 is no leap year and has no 29 February, 99999999999 does not fit in a 32-bit
    // integer, and header 6 is past the last. The empty command line at the end must list the
    // commands.
    const std::vector<BadCase> cases = {
        {{"set", "root-path", "Reports\\"}, {"path", "drive form", "Reports\\"}},
        {{"set", "root-path", "D:"}, {"path", "drive form"}},
        {{"set", "root-path", "\\\\server\\share"}, {"path", "drive form"}},
        {{"set", "reporting", "alarms", "on"}, {"type", "alarm, satellite-status", "rover-integrity", "'alarms'"}},
        {{"set", "reporting", "alarm", "maybe"}, {"state", "on or off"}},
        {{"set", "report-views", "sometimes"}, {"state", "on or off"}},
        {{"set", "storage-data-gap", "-5"}, {"seconds", "whole number from 0"}},
        {{"set", "storage-data-gap", "5s"}, {"seconds", "whole number"}},
        {{"set", "index-update", "ten"}, {"minutes", "whole number"}},
        {{"set", "index-header", "6", "x"}, {"number", "1 to 5"}},
        {{"set", "index-path", "Data\\"}, {"path", "drive form"}},
        {{"set", "index-patterns", "*.??o", ""}, {"patterns", "file pattern"}},
        {{"set", "index-patterns", "sub\\*.obs"}, {"patterns", "without \\ or /"}},
        {{"set", "index-patterns"}, {"index-patterns", "--defaults"}},
        {{"set", "index-patterns", "--defaults", "*.obs"}, {"index-patterns", "not both"}},
        {{"set", "index-json", "sometimes"}, {"state", "on or off"}},
        {{"set", "index-checksums", "sha3"}, {"kinds", "md5, sha1, sha256, sha512", "none", "'sha3'"}},
        {{"set", "index-checksums", "md5,,sha1"}, {"kinds", "md5, sha1, sha256, sha512"}},
        {{"set", "accounting"}, {"accounting", "--service"}},
        {{"set", "accounting", "--service", "two\nlines"}, {"--service", "one line"}},
        {{"set"}, {"set", "root-path", "index-patterns"}},
        {{"set", "colour", "red"}, {"colour"}},
        {{"report-dir", "--time", "2005-13-01T00:00:00"}, {"--time", "month"}},
        {{"report-dir", "--time", "2005-02-29"}, {"--time", "day that exists"}},
        {{"report-dir", "--time", "yesterday"}, {"--time", "ISO 8601", "now"}},
        {{"report-dir", "--time", "2005-03-07T10:00:00+01:00"}, {"--time", "without time zone"}},
        {{"file-name", "--name", "Status"}, {"--ext"}},
        {{"file-name", "--ext", "xml"}, {"--name", "--object"}},
        {{"file-name", "--name", "Status", "--ext", ".xml"}, {"--ext", "without its dot"}},
        {{"file-name", "--object", "Network//Status", "--ext", "xml"}, {"--object", "none of them empty"}},
        {{"file-name", "--name", "..\\Status", "--ext", "xml"}, {"--name", "without \\ or /"}},
        {{"file-name", "--name", "S", "--ext", "xml", "--time", "2005-03-07T10:00:00Z"}, {"--time", "time zone"}},
        {{"accounting", "--number", "4x"}, {"--number", "whole number"}},
        {{"accounting", "--number", "99999999999"}, {"--number", "whole number"}},
        {{"accounting", "--first-text", "a\nb"}, {"--first-text", "one line"}},
        {{"accounting", "--first-time", "soon"}, {"--first-time", "ISO 8601"}},
        {{"index", "--time", "2005-03-07T25:00:00"}, {"--time", "time of day"}},
        {{"--client", "", "show"}, {"--client", "not empty"}},
        {{"--client", "North\\South", "show"}, {"--client", "without backslashes"}},
        {{"frobnicate"}, {"frobnicate"}},
        {{"show", "--colour"}, {"--colour"}},
        {{}, {"command", "show, set, report-dir, file-name, accounting, index"}},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Run(c.args);
        EXPECT_EQ(outcome.code, 2) << Describe(c.args) << "\n" << outcome.err;
        // Nothing may appear on standard output, so a script that reads it does not take part of
        // an error for a result.
        EXPECT_TRUE(outcome.out.empty()) << Describe(c.args) << "\n" << outcome.out;
        for (const auto& part : c.messageParts) {
            EXPECT_TRUE(Contains(outcome.err, part)) << Describe(c.args) << " should say " << part << "\n" << outcome.err;
        }
        // The store is compared byte for byte after every case, so the message names the command
        // that changed it and not just the test.
        EXPECT_EQ(ReadFile(env.StoreFile()), storeBefore) << Describe(c.args) << " changed the store";
    }
    // The root path is D:\Keep, so a report command that had started its work before refusing its
    // arguments would have left this directory.
    EXPECT_FALSE(fs::exists(driveD / "Keep")) << "no report directory was made";
}

// The README's recipe for indexing a directory of one's own works as written: each of its lines
// but the build (which the suite has done) runs with the built command, in a home of its own.
TEST_F(Cli, TheReadmeRecipeIndexesADirectoryOfOnesOwn) {
    const std::string readme = ReadFile(fs::path(REPMAN_SOURCE_DIR) / "README.md");
    const auto intro = readme.find("To index a directory of your own");
    ASSERT_NE(intro, std::string::npos) << "the README has no such recipe";
    // The opening fence with its newline is 6 characters long, so the block starts at from + 6 and
    // has to - from - 6 characters. If no fence is found, the sum wraps round to a small number
    // and the search is still valid; the ASSERT stops the test before the text is cut out.
    const auto from = readme.find("```sh\n", intro);
    const auto to = readme.find("```\n", from + 6);
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos);
    std::istringstream block(readme.substr(from + 6, to - from - 6));
    // With set -e the script ends at the first line that fails, so its exit code speaks for every
    // line of the recipe.
    std::string script = "set -e\n";
    int lines = 0;
    for (std::string line; std::getline(block, line); ++lines) {
        // Cuts off a remark at the end of the line. Where there is none, find gives npos and the
        // line is kept whole.
        line = line.substr(0, line.find(" #"));
        // The build line is left out of the script but still counted, as continue goes on to the
        // ++lines of the loop. The count of three below therefore includes it.
        if (line.rfind("tools/main-job", 0) == 0) continue;
        // Two replacements make the recipe fit for a test: the path of the built command as the
        // README writes it becomes the one under test, and opening the page becomes test -s, which
        // checks that the file exists and is not empty.
        for (const auto& [written, run] : std::vector<std::pair<std::string, std::string>>{
                 {"build/default/host/repman", REPMAN_CLI_PATH}, {"xdg-open ", "test -s "}}) {
            if (const auto at = line.find(written); at != std::string::npos) line.replace(at, written.size(), run);
        }
        script += line + "\n";
    }
    EXPECT_EQ(lines, 3) << "a three-line recipe";
    // The samples are copied to a gnss directory in a home of the test's own, and HOME then points
    // there. The index files are made beside the copies, and the source tree stays as it was.
    const fs::path home = env.Root() / "home";
    fs::create_directories(home / "gnss");
    for (const auto& sample : fs::directory_iterator(fs::path(REPMAN_SOURCE_DIR) / "samples" / "storage")) {
        fs::copy_file(sample.path(), home / "gnss" / sample.path().filename());
    }
    env.SetVariable("HOME", home.string());
    const Outcome run = RunProgram("bash", {"-c", script});
    EXPECT_EQ(run.code, 0) << script << run.out << run.err;
    // The samples are counted when the test runs, so adding one needs no change here. A
    // default-made directory_iterator marks the end of the range.
    const std::size_t samples = static_cast<std::size_t>(std::distance(
        fs::directory_iterator(fs::path(REPMAN_SOURCE_DIR) / "samples" / "storage"), fs::directory_iterator()));
    EXPECT_TRUE(Contains(run.out, "index.htm lists: " + std::to_string(samples) + " files")) << run.out;
    EXPECT_TRUE(fs::exists(home / "gnss" / "00Index"));
}

// ---- Drive maps and host paths ----------------------------------------------------------------------

// A relative map means another directory in every working directory (the watch service runs in
// /): every command refuses it before anything is loaded.
TEST_F(Cli, ARelativeDriveMapIsRefusedByEveryCommand) {
    // The root path lies on drive D, and none of the commands below needs drive S. They are
    // refused all the same, because the map is checked as a whole and not drive by drive as it is
    // used.
    Ok({"set", "root-path", "D:\\Keep"});
    const std::string storeBefore = ReadFile(env.StoreFile());
    env.SetVariable("REPMAN_DRIVE_S", "rel/dir");
    // The list mixes commands that read, commands that change settings and commands that make
    // files, so a check placed in just one of them would not be enough. A new command belongs in
    // this list too.
    const std::vector<std::vector<std::string>> commands = {
        {"show"}, {"set", "index-update", "3"}, {"report-dir"}, {"file-name", "--name", "N", "--ext", "xml"},
        {"accounting"}, {"index"}, {"watch", "--once"}};
    for (const auto& args : commands) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 2) << Describe(args) << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, "") << Describe(args);
        EXPECT_TRUE(Contains(outcome.err, "REPMAN_DRIVE_S")) << Describe(args) << "\n" << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, "'rel/dir'")) << outcome.err;
    }
    EXPECT_EQ(ReadFile(env.StoreFile()), storeBefore);
    // An absolute map, or none, is fine.
    env.SetVariable("REPMAN_DRIVE_S", (env.Root() / "s").string());
    Ok({"show"});
    // A variable that is set but empty counts as no map, and not as a relative one.
    env.SetVariable("REPMAN_DRIVE_S", "");
    Ok({"show"});
}

// A path on a drive with no map is stored (the host may map the drive later), with a warning that
// names the variable to set.
TEST_F(Cli, APathOnADriveWithNoMapIsStoredWithAWarningThatNamesTheVariable) {
    // One row for each of the two settings that hold a path. Both are expected to succeed, so the
    // warning stands on standard error beside an exit code of 0.
    const std::vector<std::vector<std::string>> cases = {{"set", "root-path", "Q:\\Reports"},
                                                         {"set", "index-path", "Q:\\store\\"}};
    for (const auto& args : cases) {
        const Outcome outcome = Ok(args);
        EXPECT_TRUE(Contains(outcome.err, "warning")) << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, "REPMAN_DRIVE_Q")) << outcome.err;
        EXPECT_TRUE(Contains(outcome.out, "Q:\\")) << outcome.out;
    }
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Root path for directory"), "s:Q:\\Reports\\");
    EXPECT_EQ(values.at("Index Path"), "s:Q:\\store\\");
    // A mapped drive gives no warning.
    EXPECT_EQ(Ok({"set", "index-path", "E:\\store\\"}).err, "");
}

// An absolute host path where a drive-form path is asked for is taken as the path of the drive
// with the longest host directory that holds it, and the message says so.
TEST_F(Cli, AHostPathIsTakenInTheDriveFormOfTheDriveThatHoldsIt) {
    // Three drives hold this directory: Z at the root, E above it and S at the directory itself. S
    // has the longest host directory and must be chosen, whatever the order of the letters.
    const fs::path gnss = env.Drive('E') / "gnss";  // below both E: and S:, and Z: = /
    env.SetVariable("REPMAN_DRIVE_S", gnss.string());
    const fs::path outside = env.Root() / "outside";  // below Z: alone
    // The host path begins with a slash, which turns into the backslash after the drive letter. A
    // path like /tmp/x/outside becomes \tmp\x\outside, and Z: is put in front of it in the case
    // below.
    std::string backslashed = outside.string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // The value stored and the text of the message are kept apart, since the root path rows look
    // for a path without its closing backslash in the message while the stored value ends in one.
    struct Case {
        std::vector<std::string> args;
        std::string valueName, stored, shown;
    };
    // The rows cover a directory below the one mapped, the mapped directory itself with a closing
    // slash, a path whose a/.. part has to be resolved first, one that E holds and S does not, and
    // one left to Z.
    const std::vector<Case> cases = {
        {{"set", "index-path", (gnss / "sub").string()}, "Index Path", "s:S:\\sub\\", "S:\\sub\\"},
        {{"set", "index-path", gnss.string() + "/"}, "Index Path", "s:S:\\", "S:\\"},
        {{"set", "root-path", (gnss / "a" / ".." / "reports").string()}, "Root path for directory",
         "s:S:\\reports\\", "S:\\reports"},
        {{"set", "root-path", (env.Drive('E') / "elsewhere").string()}, "Root path for directory",
         "s:E:\\elsewhere\\", "E:\\elsewhere"},
        {{"set", "index-path", outside.string()}, "Index Path", "s:Z:" + backslashed + "\\", "Z:" + backslashed + "\\"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = Ok(c.args);
        // The message must repeat the path as it was typed, so that the user can see what was
        // turned into what.
        EXPECT_TRUE(Contains(outcome.err, c.args.back())) << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, "taken as " + c.shown)) << outcome.err;
        EXPECT_EQ(SectionValues("Reports").at(c.valueName), c.stored) << Describe(c.args);
    }
}

// Where no mapped drive holds the host path, it is refused with how to map one.
TEST_F(Cli, AHostPathBelowNoMappedDriveIsRefusedWithHowToMapOne) {
    Ok({"set", "index-path", "E:\\store\\"});
    const std::string storeBefore = ReadFile(env.StoreFile());
    env.SetVariable("REPMAN_DRIVE_Z", (env.Root() / "z").string());  // so / is no drive's
    const Outcome outcome = Run({"set", "index-path", "/srv/gnss"});
    EXPECT_EQ(outcome.code, 2) << outcome.err;
    // The advice is worked out from the path given: its parent /srv is suggested as the directory
    // of drive X, and the last part is then written as X:\gnss\.
    for (const std::string part : {"/srv/gnss", "REPMAN_DRIVE_X=/srv", "X:\\gnss\\"}) {
        EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
    }
    EXPECT_EQ(ReadFile(env.StoreFile()), storeBefore);
}

// ---- Failures of the library and of operations ----------------------------------------------------

TEST_F(Cli, AnOperationAnsweringMinusOneIsNamedWithExitCodeOne) {
    // With both index switches off the index is never generated.
    const Outcome index = Run({"index", "--time", "2005-03-07T10:00:00"});
    EXPECT_EQ(index.code, 1) << index.err;
    EXPECT_TRUE(Contains(index.err, "GenerateIndex failed")) << index.err;
    // The message has to give the command that would help, ready to be typed.
    EXPECT_TRUE(Contains(index.err, "repman set reporting storage-index on")) << index.err;

    // An accounting file on a drive that maps to no directory cannot be written.
    Ok({"set", "root-path", "Q:\\Reports"});
    const Outcome record = Run({"accounting", "--second-time", "2005-03-07T10:00:00"});
    EXPECT_EQ(record.code, 1) << record.err;
    EXPECT_TRUE(Contains(record.err, "WriteAccountingRecord failed")) << record.err;
}

TEST_F(Cli, AReportDirectoryThatCannotBeMadeIsNamedWithExitCodeOne) {
    // A plain file stands where a directory would be needed, so nothing can be made below it. The
    // second root fails for another reason, as drive Q has no directory at all.
    WriteFile(env.Drive('D') / "afile", "not a directory");
    const std::string day = "Reports\\Year.05\\Month.Mar\\Day.07\\";
    for (const std::string root : {"D:\\afile\\", "Q:\\R\\"}) {
        Ok({"set", "root-path", root});
        // All three commands need the same day directory, each by its own way, and must fail with
        // the same name for it.
        const std::vector<std::vector<std::string>> commands = {
            {"report-dir", "--time", "2005-03-07T10:00:00"},
            {"file-name", "--time", "2005-03-07T10:00:00", "--name", "Obs", "--ext", "txt"},
            {"accounting", "--second-time", "2005-03-07T10:00:00"}};
        for (const auto& args : commands) {
            const Outcome outcome = Run(args);
            EXPECT_EQ(outcome.code, 1) << Describe(args) << " " << root << "\n" << outcome.out;
            // The directory is looked for in full, such as
            // D:\afile\Reports\Year.05\Month.Mar\Day.07\, and not just the root path that was set.
            EXPECT_TRUE(Contains(outcome.err, root + day)) << Describe(args) << "\n" << outcome.err;
            EXPECT_FALSE(Contains(outcome.out, root + day)) << "nothing is printed as made";
        }
    }
}

TEST_F(Cli, ALibraryThatCannotBeLoadedGivesExitCodeThree) {
    // Tried before REPMAN_LIBRARY is set, so the file named by the option is what fails here. It
    // does not exist, while the one named by the variable further down exists but is no library.
    const Outcome missing = Run({"--library", (env.Root() / "none.so").string(), "show"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_TRUE(Contains(missing.err, "none.so")) << missing.err;
    // An empty name names no library; it does not mean "look for one".
    const Outcome empty = Run({"--library", "", "show"});
    EXPECT_EQ(empty.code, 3);
    EXPECT_TRUE(Contains(empty.err, "named by --library")) << empty.err;

    WriteFile(env.Root() / "not-a-library.so", "plain text");
    env.SetVariable("REPMAN_LIBRARY", (env.Root() / "not-a-library.so").string());
    const Outcome broken = Run({"show"});
    EXPECT_EQ(broken.code, 3);
    EXPECT_TRUE(Contains(broken.err, "cannot load the report manager library")) << broken.err;
    // None of the three runs got as far as a loaded library, so no store was written.
    EXPECT_FALSE(fs::exists(env.StoreFile()));
}

// ---- Report files and the index (these need the report and index operations of the library) -------

fs::path DayDirectory(const fs::path& drive) { return drive / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07"; }

TEST_F(Cli, ReportDirIsPrintedAsHandedOutAndAsHostPathAndMade) {
    // The root is given without its closing backslash, and the directory printed still has one
    // between Data and Reports.
    Ok({"set", "root-path", "D:\\Data"});
    const Outcome text = Ok({"report-dir", "--time", "2005-03-07T10:00:00"});
    EXPECT_TRUE(Contains(text.out, "Report directory: D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "on this host: " + DayDirectory(env.Drive('D')).string() + "/\n")) << text.out;
    // The command makes the directory as well as naming it. Other tests rely on this when they run
    // report-dir before they put files there.
    EXPECT_TRUE(fs::is_directory(DayDirectory(env.Drive('D'))));

    const Outcome json = Ok({"--json", "report-dir", "--time", "1999-12-31T23:59:59"});
    // The year part is 999 for 1999 and 05 for 2005. Both fit the year modulo 1000 written with at
    // least two digits, so a change to plain two-digit years would fail here.
    EXPECT_TRUE(Contains(json.out, R"("directory": "D:\\Data\\Reports\\Year.999\\Month.Dec\\Day.31\\")")) << json.out;
    EXPECT_TRUE(Contains(json.out, R"("time": "1999-12-31T23:59:59")")) << json.out;
}

TEST_F(Cli, ReportDirOfNowIsTodaysDirectory) {
    Ok({"set", "root-path", "D:\\Data"});
    // Gives the last part of today's directory in local time. It is taken before and after the
    // command, because midnight may pass between the two, and either day is then a right answer.
    const auto today = [] {
        const std::time_t now = std::time(nullptr);
        char text[32];
        std::strftime(text, sizeof text, "Day.%d\\", std::localtime(&now));
        return std::string(text);
    };
    const std::string before = today();
    const Outcome outcome = Ok({"report-dir"});
    const std::string after = today();
    EXPECT_TRUE(Contains(outcome.out, before) || Contains(outcome.out, after)) << outcome.out;
}

// Options added to a fixed file-name command, and the name it must give.
struct FileNameCase {
    std::vector<std::string> args;
    std::string expected;
};

TEST_F(Cli, FileNameHandsOutTheNextFreeOrLastTakenName) {
    Ok({"set", "root-path", "D:\\Data"});
    // Makes the day directory in which the two files below are placed.
    Ok({"report-dir", "--time", "2005-03-07T10:00:00"});
    const fs::path day = DayDirectory(env.Drive('D'));
    // With the names for $A and $B taken, the next free one is $C and the last existing one is $B.
    WriteFile(day / "Status [North] $A.xml", "a");
    WriteFile(day / "Status [North] $B.xml", "b");

    // The path is split at the slashes. The last part, Status, gives the name, and the label comes
    // from the brackets of a part above it, here North.
    const std::vector<std::string> tree = {"--object", "Network/Receiver 1[North]/Status"};
    // A free letter is looked for per complete name, so another name, label or extra text starts
    // again at $A. Among several labels the one nearest to the last part counts: Receiver[North]
    // wins over Network[South], with Antenna between them having none. The last part's own label
    // is not used, which is why Receiver[North] alone gives empty brackets.
    const std::vector<FileNameCase> cases = {
        {tree, "Status [North] $C.xml"},
        {{tree[0], tree[1], "--last-existing"}, "Status [North] $B.xml"},
        {{tree[0], tree[1], "--name", "Rover"}, "Rover [North] $A.xml"},
        {{tree[0], tree[1], "--label", "L2"}, "Status [L2] $A.xml"},
        {{tree[0], tree[1], "--label", ""}, "Status [] $A.xml"},
        {{tree[0], tree[1], "--extra", "Daily"}, "Status [North] Daily $A.xml"},
        {{"--object", "Network[South]/Receiver[North]/Antenna/Status"}, "Status [North] $C.xml"},
        {{"--object", "Receiver[North]"}, "Receiver [] $A.xml"},
        {{"--name", "Status"}, "Status [] $A.xml"},
    };
    for (auto c : cases) {
        // The options that all cases share come first, and the ones of the case are added behind
        // them.
        std::vector<std::string> args = {"file-name", "--time", "2005-03-07T10:00:00", "--ext", "xml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = Ok(args);
        EXPECT_TRUE(Contains(outcome.out, "Report file name: " + c.expected + "\n")) << Describe(args) << "\n"
                                                                                      << outcome.out;
        EXPECT_TRUE(Contains(outcome.out, "Full path:        D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\" +
                                              c.expected + "\n"))
            << outcome.out;
        EXPECT_TRUE(Contains(outcome.out, "on this host: " + (day / c.expected).string() + "\n")) << outcome.out;
    }
    EXPECT_FALSE(fs::exists(day / "Status [North] $C.xml")) << "handing out a name creates no file";
}

TEST_F(Cli, AccountingAppendsOneRecordPerRunToTheDailyFile) {
    Ok({"set", "root-path", "D:\\Data"});
    Ok({"set", "accounting", "--service", "S", "--location", "L", "--medium", "M", "--comments", "K"});
    // Nearly every text is a different letter, so two fields that changed places would show in the
    // line below.
    const std::vector<std::string> record = {
        "accounting",      "--first-text",  "A", "--first-time",  "2004-03-05T10:20:30.7", "--second-time",
        "2004-03-05T11:00:00", "--number", "42", "--second-text", "B", "--third-text", "C", "--fourth-text",
        "D", "--short-text", "(XYZ)", "--fifth-text", "E"};
    const Outcome first = Ok(record);
    const fs::path file = env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.05" /
                          "Accounting040305.txt";
    EXPECT_TRUE(Contains(first.out, "D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\Accounting040305.txt")) << first.out;
    EXPECT_TRUE(Contains(first.out, "on this host: " + file.string())) << first.out;
    // The record has 17 fields, two of them empty here. The first time is split into 05.03.2004
    // and 10:20:30, without its fraction of a second, and the short text (XYZ) loses its
    // parentheses. S, L, M and K come from the settings, the rest from the options.
    const std::string line = "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n";
    // The file is compared as a whole, so it must hold this line and nothing else, such as a
    // heading.
    EXPECT_EQ(ReadFile(file), line);

    std::vector<std::string> prefixed = record;
    prefixed.insert(prefixed.end(), {"--comment-prefix", "X"});
    Ok(prefixed);
    // The prefix is put before the stored comments with a comma between, so K becomes X, K. The
    // first line has to be there unchanged, which shows that the second run added to the file.
    EXPECT_EQ(ReadFile(file), line + "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;X, K\n");
}

// Adds a storage directory with files to be indexed and makes it the stored index path. The index
// switches are left off, so each test turns on the outputs it wants.
class CliIndex : public Cli {
protected:
    void SetUp() override {
        // Has to come first, as the Ok call at the end of this function already runs the command
        // and needs the variables cleared.
        Cli::SetUp();
        storage = env.Drive('E') / "store";
        fs::create_directories(storage / "archive");
        // Three files of different sizes, one of them empty, make up the 3 files that the tests
        // count. The file in the subdirectory is there to show that it is left out. Another file
        // added here changes the counts in many tests.
        WriteFile(storage / "NRTH0660.05o", std::string(1500, 'o'));
        WriteFile(storage / "NRTH0660.05n", "nav");
        WriteFile(storage / "NRTH0660.05d", "");
        WriteFile(storage / "archive" / "OLD00010.04o", "not listed: in a subdirectory");
        Ok({"set", "index-path", "E:\\store"});
    }
    // The directory as the host sees it. The command knows it as E:\store\.
    fs::path storage;
};

TEST_F(CliIndex, WritesBothIndexFilesAndCountsTheFilesTheyList) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "reporting", "storage-00index", "on"});
    Ok({"set", "index-header", "1", "Storage of station North"});
    const Outcome text = Ok({"index", "--time", "2005-03-07T10:00:00", "--generator", "nightly job"});
    EXPECT_TRUE(Contains(text.out, "E:\\store\\index.htm\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "on this host: " + (storage / "index.htm").string() + "\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "E:\\store\\00Index\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "index.htm lists: 3 files")) << text.out;
    EXPECT_TRUE(Contains(text.out, "00Index lists:   3 files")) << text.out;

    const std::string page = ReadFile(storage / "index.htm");
    EXPECT_TRUE(Contains(page, "Storage of station North"));
    EXPECT_TRUE(Contains(page, "nightly job"));
    EXPECT_TRUE(Contains(page, "NRTH0660.05o"));
    EXPECT_FALSE(Contains(page, "OLD00010.04o"));
    const std::string listing = ReadFile(storage / "00Index");
    EXPECT_TRUE(Contains(listing, "NRTH0660.05d"));
    // The plain index has one line for each file, so the number of newlines is the number of
    // files.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 3);

    // Without --time, and in JSON, the counts must be the same as in the text above.
    const Outcome json = Ok({"index", "--json"});
    EXPECT_TRUE(Contains(json.out, R"("indexHtmlFiles": 3)")) << json.out;
    EXPECT_TRUE(Contains(json.out, R"("plainIndexFiles": 3)")) << json.out;
    EXPECT_TRUE(Contains(json.out, "\"plainIndexOnHost\": \"" + (storage / "00Index").string() + "\"")) << json.out;
}

// Index files far longer than the 64 KiB pieces the count reads them in: a row end that one
// piece cuts in two is counted once. Files are added until the page has such a row end.
TEST_F(CliIndex, CountsOfLongIndexFilesAreExact) {
    // Together with the three files of SetUp this makes 2000, the number that the count below
    // starts from.
    for (int i = 0; i < 1997; ++i) WriteFile(storage / ("ST" + std::to_string(i) + ".05o"), "x");
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "reporting", "storage-00index", "on"});
    const std::string rowEnd = "&#160;UTC</TD>";
    // Says whether some row end of the page lies across a boundary of 65536 bytes, by comparing
    // the piece of its first byte with that of its last. The text is 14 bytes long: starting at
    // 65530 it ends at 65543, in pieces 0 and 1, and is cut; starting at 65522 it ends at 65535
    // and is not.
    const auto cutRowEnd = [&](const std::string& page) {
        for (auto pos = page.find(rowEnd); pos != std::string::npos; pos = page.find(rowEnd, pos + 1)) {
            if (pos / 65536 != (pos + rowEnd.size() - 1) / 65536) return true;
        }
        return false;
    };
    int files = 2000;
    // Each round checks the counts first and then looks at the page, so the test ends well only
    // after the counts were right on a page with a cut row end. Otherwise one more file is added,
    // with a name of varying length to shift the rows by different amounts.
    for (int extra = 0; extra < 60; ++extra) {
        const Outcome json = Ok({"index", "--json"});
        EXPECT_TRUE(Contains(json.out, "\"indexHtmlFiles\": " + std::to_string(files))) << json.out;
        EXPECT_TRUE(Contains(json.out, "\"plainIndexFiles\": " + std::to_string(files))) << json.out;
        if (cutRowEnd(ReadFile(storage / "index.htm"))) return;
        WriteFile(storage / ("0pad" + std::string(static_cast<std::size_t>(extra % 7), 'p') + std::to_string(extra)), "");
        ++files;
    }
    // Reached if 60 pages had no such row end, or if the page no longer writes its rows with this
    // text. The test then fails, since it did not see the case it is for.
    ADD_FAILURE() << "no row end of the page crossed a piece boundary";
}

// A file size limit that the new page does not fit in: the command ends with exit code 1 and
// the old index stays, instead of the process dying of SIGXFSZ half way through a file.
TEST_F(CliIndex, FileSizeLimitGivesExitCodeOneAndKeepsTheOldIndex) {
    // Many files make the page much larger than the store, so that a limit can be found that stops
    // one and not the other.
    for (int i = 0; i < 1000; ++i) WriteFile(storage / ("STATION" + std::to_string(i) + "0660.05o"), "x");
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"index"});
    const std::string page = ReadFile(storage / "index.htm");
    // Half the page, in the shell's 512-byte blocks: room for the store and its journal.
    const auto blocks = page.size() / 2 / 512;
    // Without this margin the run might fail at the store instead of the page, and the test would
    // pass or fail for the wrong reason.
    ASSERT_GT(blocks * 512, 4 * fs::file_size(env.StoreFile())) << "the page is too small for the test";
    // The limit is set in the shell that starts the command, so it holds for this one run and not
    // for the test process or the later steps.
    const Outcome limited = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, {"index"},
                                                     "ulimit -f " + std::to_string(blocks) + ";");
    EXPECT_EQ(limited.code, 1) << limited.err;
    EXPECT_TRUE(Contains(limited.err, "GenerateIndex failed")) << limited.err;
    EXPECT_TRUE(Contains(limited.err, "File too large; the process's file-size limit (ulimit -f)")) << limited.err;
    // The page must be the same byte for byte, and no file with .tmp in its name may be left
    // beside it after the failure.
    EXPECT_EQ(ReadFile(storage / "index.htm"), page);
    for (const auto& entry : fs::directory_iterator(storage)) {
        EXPECT_FALSE(Contains(entry.path().filename().string(), ".tmp")) << entry.path();
    }
}

// A limit too small even for the settings store: every command still ends with its own exit
// code and a reason, never killed by the limit's signal halfway through a write.
TEST_F(CliIndex, AFileSizeLimitBelowTheStoresSizeGivesExitCodeOneNotTheSignal) {
    WriteFile(storage / "SOUT0660.05o", "obs");
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "index-checksums", "sha256"});
    const fs::path own = env.Drive('E') / "own";
    fs::create_directories(own);
    WriteFile(own / "SOUT0660.05o", "obs");
    // An index of the stored path, one of a named directory and a change of a setting: three ways
    // to come to a write under the limit, which is a single block here.
    const std::vector<std::vector<std::string>> commands = {
        {"index"}, {"index", own.string()}, {"set", "index-header", "1", "limited"}};
    for (const auto& args : commands) {
        const Outcome limited = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, args, "ulimit -f 1;");
        // A process ended by the signal would not give 1, and it would have had no chance to print
        // the line checked next.
        EXPECT_EQ(limited.code, 1) << Describe(args) << "\n" << limited.err;
        EXPECT_TRUE(Contains(limited.err, "repman: ")) << Describe(args) << "\n" << limited.err;
    }
}

TEST_F(CliIndex, OnlyThePlainSwitchWritesNothingAndSaysWhy) {
    // The switch for the page is left off, and the plain index is not made without it. This counts
    // as a run that did what the settings say, so the exit code is 0 and the reason stands on
    // standard output.
    Ok({"set", "reporting", "storage-00index", "on"});
    const Outcome outcome = Ok({"index"});
    EXPECT_TRUE(Contains(outcome.out, "Nothing written")) << outcome.out;
    EXPECT_FALSE(fs::exists(storage / "index.htm"));
    EXPECT_FALSE(fs::exists(storage / "00Index"));
}

// `repman index DIR` and `repman watch --once DIR`: the directory named, both files whatever the
// switches, the stored patterns and headers, and no setting changes.
TEST_F(CliIndex, ANamedDirectoryGetsBothFilesAndNoSettingChanges) {
    Ok({"set", "index-header", "1", "Storage of station South"});
    Ok({"set", "index-patterns", "*.??o"});
    Ok({"set", "reporting", "storage-index", "off"});  // both switches off, and stored so
    const fs::path own = env.Drive('E') / "own";
    fs::create_directories(own);
    WriteFile(own / "SOUT0660.05o", "obs");
    WriteFile(own / "SOUT0660.05n", "not matched by the stored pattern");
    // All values of the section are kept, so a changed, added or removed setting would be noticed
    // after each case.
    const auto before = SectionValues("Reports");
    struct Case {
        std::vector<std::string> args;
        std::string prefix;  // where it runs
    };
    // The second case gives a relative name and runs in the directory of drive E, so own has to be
    // resolved against the working directory. The third uses the other command and a closing
    // slash.
    const std::vector<Case> cases = {
        {{"index", own.string()}, ""},
        {{"index", "own", "--generator", "by hand"}, "cd " + ShellQuote(env.Drive('E').string()) + " &&"},
        {{"watch", "--once", own.string() + "/"}, ""},
    };
    for (const Case& c : cases) {
        // Takes away what the case before has written, so that each case has to make both files
        // itself.
        fs::remove(own / "index.htm");
        fs::remove(own / "00Index");
        const Outcome outcome = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, c.args, c.prefix);
        EXPECT_EQ(outcome.code, 0) << Describe(c.args) << "\n" << outcome.err;
        const std::string page = ReadFile(own / "index.htm");
        EXPECT_TRUE(Contains(page, "Storage of station South")) << Describe(c.args);
        EXPECT_TRUE(Contains(page, "SOUT0660.05o")) << Describe(c.args);
        EXPECT_FALSE(Contains(page, "SOUT0660.05n")) << Describe(c.args);
        // Position 0 means that the listing starts with this file. The other file would have
        // sorted before it or shown up in the page check above.
        EXPECT_EQ(ReadFile(own / "00Index").find("SOUT0660.05o"), 0u) << Describe(c.args);
        EXPECT_EQ(SectionValues("Reports"), before) << Describe(c.args) << " changed a setting";
        EXPECT_FALSE(fs::exists(storage / "index.htm")) << "the stored index path is not indexed";
    }
    EXPECT_TRUE(Contains(Ok({"index", own.string()}).out, "E:\\own\\index.htm\n"));
    // The run's own store is gone with it, and the temporary directory holds nothing else.
    for (const auto& entry : fs::directory_iterator(env.Drive('D') / "tmp")) ADD_FAILURE() << entry.path();
}

// The stored listing and checksum settings reach a named directory like the patterns do.
TEST_F(CliIndex, ANamedDirectoryGetsTheStoredListingAndChecksumFiles) {
    Ok({"set", "index-json", "on"});
    Ok({"set", "index-checksums", "sha256"});
    const fs::path own = env.Drive('E') / "own";
    fs::create_directories(own);
    WriteFile(own / "SOUT0660.05o", "obs");
    const auto before = SectionValues("Reports");
    const Outcome outcome = Ok({"index", own.string()});
    // A single file is written as 1 file, without the plural ending.
    EXPECT_TRUE(Contains(outcome.out, "SHA256SUMS lists: 1 file")) << outcome.out;
    const Json listing = Json::parse(ReadFile(own / "index.json"));
    // Asserted because element 0 is read below. The listing holds the data file alone and not the
    // index files made in the same run.
    ASSERT_EQ(listing.size(), 1u) << listing;
    EXPECT_EQ(listing[0].at("name"), "SOUT0660.05o");
    EXPECT_TRUE(listing[0].contains("sha256")) << listing;
    // The checksum file is tested with the system's own tool. It names files without their
    // directory, hence the cd, and --strict makes a badly formed line count as a failure too.
    const Outcome check = test_support::RunProgram(env.Root(), "/bin/sh",
                                                   {"-c", "cd " + ShellQuote(own.string()) + " && sha256sum --strict -c SHA256SUMS"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    EXPECT_EQ(SectionValues("Reports"), before);
    // A run that hashed ends its manager on its own store too, not at the process's end, when
    // that store is gone: the temporary directory holds nothing of it.
    for (const auto& entry : fs::recursive_directory_iterator(env.Drive('D') / "tmp")) ADD_FAILURE() << entry.path();
}

TEST_F(CliIndex, ANamedDirectoryThatCannotBeIndexedIsNamed) {
    // The path is on a mapped drive and therefore good input, so the failure comes from the
    // operation and has code 1. A path that no drive holds, as at the end of this test, is refused
    // as an argument with code 2.
    const Outcome missing = Run({"index", (env.Drive('E') / "nothere").string()});
    EXPECT_EQ(missing.code, 1) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "E:\\nothere\\")) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "does not exist")) << missing.err;
    // The stored index path is not at fault.
    EXPECT_FALSE(Contains(missing.err, "repman set index-path")) << missing.err;

    // The run's own store cannot be made: said so, and the user's store is not used instead.
    const fs::path own = env.Drive('E') / "own";
    fs::create_directories(own);
    WriteFile(own / "a.05o", "obs");
    const auto before = SectionValues("Reports");
    // The run for a named directory keeps its own store below TMPDIR, and pointing that at a
    // directory that does not exist makes the store impossible to create.
    env.SetVariable("TMPDIR", (env.Root() / "no-such-directory").string());
    const Outcome noStore = Run({"index", own.string()});
    EXPECT_EQ(noStore.code, 1) << noStore.err;
    EXPECT_TRUE(Contains(noStore.err, (env.Root() / "no-such-directory").string())) << noStore.err;
    // No index may appear, since one made from some other store could follow the wrong settings.
    EXPECT_FALSE(fs::exists(own / "index.htm"));
    EXPECT_EQ(SectionValues("Reports"), before);

    env.SetVariable("REPMAN_DRIVE_Z", (env.Root() / "z").string());  // so / is no drive's
    // Both commands take a directory and must give the same advice.
    for (const std::string command : {"index", "watch"}) {
        const Outcome unmapped = Run({command, "/srv/gnss"});
        EXPECT_EQ(unmapped.code, 2) << unmapped.err;
        EXPECT_TRUE(Contains(unmapped.err, "REPMAN_DRIVE_X=/srv")) << unmapped.err;
    }
}

// Each reason an index is not made is named with what to do about it, and the message says
// nothing that is not so: where nothing was to be written, it does not speak of writing.
TEST_F(CliIndex, EachReasonAnIndexIsNotMadeIsNamedWithWhatToDo) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "reporting", "storage-00index", "on"});
    Ok({"set", "index-patterns", "*.??o", "*.zip"});
    WriteFile(env.Drive('E') / "afile", "not a directory");
    fs::create_directories(env.Drive('E') / "empty");
    WriteFile(env.Drive('E') / "empty" / "notes.txt", "not a data file");
    // Besides the texts that must be said, each case lists words that must not be, because they
    // would point to a reason that does not hold.
    struct Case {
        std::string indexPath;
        std::vector<std::string> said;
        std::vector<std::string> unsaid;
    };
    // Both written and write are listed because neither word contains the other. The word exist is
    // forbidden where the directory or file is there, and pattern where the patterns were not the
    // trouble.
    const std::vector<Case> cases = {
        {"E:\\missing\\",
         {"E:\\missing\\", (env.Drive('E') / "missing").string(), "does not exist", "repman set index-path"},
         {"written", "write", "pattern"}},
        {"E:\\afile\\", {"E:\\afile\\", "not a directory", "repman set index-path"}, {"written", "write", "exist"}},
        {"E:\\empty\\",
         {"E:\\empty\\", "no data file matches the patterns *.??o *.zip", "repman set index-patterns"},
         {"written", "write", "exist"}},
        {"Q:\\store\\", {"Q:\\store\\", "REPMAN_DRIVE_Q"}, {"written", "write", "pattern"}},
    };
    for (const Case& c : cases) {
        // Setting the path succeeds in every case, also for the missing directory and the unmapped
        // drive. The trouble is reported when the index is to be made.
        Ok({"set", "index-path", c.indexPath});
        const Outcome outcome = Run({"index"});
        EXPECT_EQ(outcome.code, 1) << c.indexPath << "\n" << outcome.err;
        EXPECT_EQ(outcome.out, "") << c.indexPath;
        EXPECT_TRUE(Contains(outcome.err, "GenerateIndex failed")) << outcome.err;
        for (const std::string& part : c.said) EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
        for (const std::string& part : c.unsaid) EXPECT_FALSE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
    }
}

// A directory this user cannot write: the message names the file and the system's reason.
TEST_F(CliIndex, AnIndexThatCannotBeWrittenIsNamedWithTheSystemsReason) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "reporting", "storage-00index", "on"});
    // Root may write any file, so the command runs as nobody there.
    std::string prefix;
    if (::geteuid() == 0) {
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    } else {
        // Leaves read and search rights, so the files can be listed while creating a new one in
        // the directory is refused.
        fs::permissions(storage, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    }
    const Outcome outcome = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, {"index"}, prefix);
    // Given back straight after the run and before any check, so that the files in the directory
    // can be removed again when the test is over.
    fs::permissions(storage, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    for (const std::string part : {"E:\\store\\index.htm", "Permission denied", "write access"}) {
        EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
    }
    // The files could be read, so the message must not claim that there was nothing to index.
    EXPECT_FALSE(Contains(outcome.err, "no data file")) << outcome.err;
    EXPECT_FALSE(fs::exists(storage / "index.htm"));
}

// A directory on a file system mounted read-only: the system's reason, and what it means. The
// command runs in a mount namespace of its own where the storage directory is bound read-only.
TEST_F(CliIndex, AnIndexOnAReadOnlyFileSystemSaysSo) {
    Ok({"set", "reporting", "storage-index", "on"});
    const std::string dir = ShellQuote(storage.string());
    // A read-only remount works on a mount point, so the directory is first bound onto itself. The
    // program and its arguments follow the quoted script and reach it as $0 and $@, and exec puts
    // the command in the place of the shell. The mount is gone when the namespace ends.
    const std::string prefix = "unshare -m sh -c 'mount --bind " + dir + " " + dir + " && mount -o remount,bind,ro " +
                               dir + " " + dir + " && exec \"$0\" \"$@\"'";
    // Runs the harmless program true behind the same prefix. If that fails, the rights to mount
    // are lacking and the test is skipped instead of blaming the command.
    const Outcome probe = test_support::RunProgram(env.Root(), "true", {}, prefix);
    if (probe.code != 0) GTEST_SKIP() << "no read-only bind mount can be made here: " << probe.err;
    const Outcome outcome = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, {"index"}, prefix);
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    for (const std::string part : {"E:\\store\\index.htm", "Read-only file system", "mounted read-only"}) {
        EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
    }
    EXPECT_FALSE(fs::exists(storage / "index.htm"));
}

TEST_F(CliIndex, TheListingAndChecksumFilesAreSetShownNamedAndCounted) {
    Ok({"set", "reporting", "storage-index", "on"});
    EXPECT_TRUE(Contains(Ok({"set", "index-json", "on"}).out, "Index JSON: on")) << "the value read back";
    // The kinds are given in mixed case and in another order than they come back: the stored form
    // is in lower case with md5 before sha512.
    EXPECT_TRUE(Contains(Ok({"set", "index-checksums", "SHA512,md5"}).out, "Index checksums: md5,sha512"));
    EXPECT_TRUE(JsonHolds(Ok({"--json", "show"}).out, R"("indexJson": true, "indexChecksums": ["md5", "sha512"])"));

    // Two kinds of checksum are made, yet the count of hashed files is 3 and not 6, since it
    // counts files and not sums.
    const Outcome text = Ok({"index"});
    EXPECT_TRUE(text.err.empty()) << "no progress line when standard error is not a terminal:\n" << text.err;
    for (const char* line : {"index.json lists: 3 files", "MD5SUMS lists:    3 files", "SHA512SUMS lists: 3 files",
                             "Hashed:           3 files", "E:\\store\\SHA512SUMS\n"}) {
        EXPECT_TRUE(Contains(text.out, line)) << line << "\n" << text.out;
    }
    // A kind that was not asked for is not mentioned at all, not even with a count of 0.
    EXPECT_FALSE(Contains(text.out, "SHA1SUMS"));
    const Outcome json = Ok({"index", "--json"});
    EXPECT_TRUE(JsonHolds(json.out, R"("indexJsonFiles": 3, "SHA512SUMSFiles": 3, "MD5SUMSFiles": 3)"));
    const Outcome check = test_support::RunProgram(env.Root(), "/bin/sh",
                                                   {"-c", "cd " + ShellQuote(storage.string()) + " && sha512sum --strict -c SHA512SUMS"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;

    EXPECT_TRUE(Contains(Ok({"set", "index-checksums", "none"}).out, "Index checksums: none"));
    // With the kinds set to none, the next run also removes the two checksum files of the run
    // before, so that no outdated sums stay beside the data.
    const Outcome off = Ok({"index"});
    EXPECT_FALSE(Contains(off.out, "SUMS")) << off.out;
    EXPECT_FALSE(fs::exists(storage / "SHA512SUMS"));
    EXPECT_FALSE(fs::exists(storage / "MD5SUMS"));
}

// A stored kind this version does not make (a newer version's, or a hand edit's): every way of
// indexing makes the kinds it knows, keeps going and says so once in its output and once in the
// log.
TEST_F(CliIndex, AStoredKindThisVersionDoesNotMakeIsToldAndTheKnownOnesAreMade) {
    Ok({"set", "reporting", "storage-index", "on"});
    // Written straight to the store, past the command, since set index-checksums refuses kinds it
    // does not know.
    test_support::StoreString("Reports", "Index Checksums", "sha256,blake3");
    const fs::path own = env.Drive('E') / "own";
    fs::create_directories(own);
    WriteFile(own / "SOUT0660.05o", "obs");
    struct Case {
        std::vector<std::string> args;
        fs::path directory;
    };
    const std::vector<Case> cases = {
        {{"index"}, storage},
        {{"index", own.string()}, own},
        {{"watch", "--once", own.string()}, own},
    };
    const fs::path log = env.Root() / "repman.log";
    env.SetVariable("REPMAN_LOG", log.string());
    // The outputs and the log of the case before are removed first, so that what is found
    // afterwards comes from this run.
    for (const Case& c : cases) {
        fs::remove(c.directory / "SHA256SUMS");
        fs::remove(c.directory / "index.htm");
        fs::remove(log);
        const Outcome outcome = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, c.args);
        const std::string logged = fs::exists(log) ? ReadFile(log) : "";
        const std::string line = "index checksums: sha256,blake3: not kinds this version makes: blake3; made sha256";
        EXPECT_TRUE(Contains(logged, line)) << Describe(c.args) << "\n" << logged;
        // The first and the last place where the line is found are the same exactly when it occurs
        // once. The note in the output is tested in the same way below.
        EXPECT_EQ(logged.find(line), logged.rfind(line)) << "once: " << logged;
        EXPECT_EQ(outcome.code, 0) << Describe(c.args) << "\n" << outcome.out << outcome.err;
        // Both streams are joined because the check is that the note appears once in the whole
        // output, on whichever stream it is.
        const std::string said = outcome.out + outcome.err;
        const std::string note = "name blake3, which this version does not make; made sha256";
        ASSERT_TRUE(Contains(said, note)) << Describe(c.args) << "\n" << said;
        EXPECT_EQ(said.find(note), said.rfind(note)) << "once: " << said;
        EXPECT_TRUE(fs::exists(c.directory / "index.htm")) << Describe(c.args);
        const Outcome check = test_support::RunProgram(
            env.Root(), "/bin/sh", {"-c", "cd " + ShellQuote(c.directory.string()) + " && sha256sum --strict -c SHA256SUMS"});
        EXPECT_EQ(check.code, 0) << Describe(c.args) << "\n" << check.out << check.err;
    }
}

// Each output the run could not write is named, and the cache alone not written fails the run.
TEST_F(CliIndex, EveryOutputNotWrittenIsNamedAndTheCacheAloneFailsTheRun) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "index-checksums", "sha256"});
    // A directory in an output's place: renaming the new file over it fails.
    fs::create_directory(storage / ".repman-checksums");
    // The checksum file itself can be written in this run, so the failure comes from the cache
    // alone.
    Outcome outcome = Run({"index"});
    EXPECT_EQ(outcome.code, 1) << outcome.out << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "E:\\store\\.repman-checksums (")) << outcome.err;
    // Now the checksum file of the first run gives way to a directory too, while the one in the
    // cache's place is still there. That makes two outputs that cannot be written.
    fs::create_directory(storage / "SHA256SUMS.d");
    fs::remove(storage / "SHA256SUMS");
    fs::rename(storage / "SHA256SUMS.d", storage / "SHA256SUMS");
    outcome = Run({"index"});
    EXPECT_EQ(outcome.code, 1);
    // Both are listed in one message, the checksum file first, with a semicolon between them and
    // the reason for each in parentheses.
    EXPECT_TRUE(Contains(outcome.err, "2 files not written: E:\\store\\SHA256SUMS (")) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "; E:\\store\\.repman-checksums (")) << outcome.err;
}

// --rehash reads every file again, also those the cache vouches for.
TEST_F(CliIndex, RehashReadsEveryFileAgain) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "index-checksums", "sha256"});
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // past the window of racy stamps
    EXPECT_TRUE(Contains(Ok({"index"}).out, "Hashed:           3 files")) << "the first run";
    EXPECT_TRUE(Contains(Ok({"index"}).out, "Hashed:           0 files")) << "the cache vouches for all";
    const Outcome again = Ok({"index", "--rehash"});
    EXPECT_TRUE(Contains(again.out, "Hashed:           3 files")) << again.out;
    // The run with --rehash must also leave a good cache behind, or every later run would read the
    // files again.
    EXPECT_TRUE(Contains(Ok({"index"}).out, "Hashed:           0 files")) << "the cache written anew";

    // The watcher hashes afresh at its first run only; later runs trust the cache again.
    Ok({"set", "index-update", "1"});
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "100");
    const Outcome watched = test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, {"watch", "--rehash"}, "timeout -s TERM 1");
    const std::size_t first = watched.err.find("hashed 3 files");
    EXPECT_NE(first, std::string::npos) << watched.err;
    // A second report of 3 hashed files would mean that the option still worked in a later run.
    // The line after it asks for a run with 0, so that a watcher that ran just once does not pass.
    EXPECT_EQ(watched.err.find("hashed 3 files", first + 1), std::string::npos) << watched.err;
    EXPECT_TRUE(Contains(watched.err.substr(first), "hashed 0 files")) << "a later run: " << watched.err;
    const Outcome once = Ok({"watch", "--once", "--rehash", storage.string()});
    EXPECT_TRUE(Contains(once.err, "hashed 3 files")) << once.err;
}

// On a terminal the command draws one progress line on standard error while it hashes and clears
// it at the end; with --quiet it draws none.
TEST_F(CliIndex, AProgressLineOnATerminalClearedAtTheEnd) {
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"set", "index-checksums", "sha256"});
    // The -e option of script hands on the exit code of the command and -c gives the command line.
    // The record that script would keep goes to /dev/null. A terminal has one stream, so standard
    // output and standard error come back mixed in out.
    const auto onTerminal = [&](const std::string& arguments) {
        // script gives the command a terminal and copies what it shows to its own output.
        return test_support::RunProgram(env.Root(), "script",
                                        {"-qec", ShellQuote(REPMAN_CLI_PATH) + " " + arguments, "/dev/null"});
    };
    const Outcome shown = onTerminal("index");
    ASSERT_EQ(shown.code, 0) << shown.out << shown.err;
    // The carriage return in front puts the text at the start of the line, so that each new state
    // overwrites the one before.
    const std::size_t line = shown.out.find("\rhashing: 0 of 3 files");
    ASSERT_NE(line, std::string::npos) << shown.out;
    // Cleared before the command's own lines: a carriage return, blanks, a carriage return.
    const std::size_t clear = shown.out.find("\r ", line + 1);
    ASSERT_NE(clear, std::string::npos) << shown.out;
    // Skips the blanks that wipe the line. The next character has to be the carriage return that
    // brings the cursor back, so that the command's own output starts in the first column.
    const std::size_t back = shown.out.find_first_not_of(' ', clear + 1);
    ASSERT_NE(back, std::string::npos);
    EXPECT_EQ(shown.out[back], '\r');
    EXPECT_LT(back, shown.out.find("index.htm:")) << "cleared before the output";

    // Changes a file so that the quiet run has something to hash. With nothing to hash, a missing
    // progress line would say nothing about the option.
    WriteFile(storage / "NRTH0660.05o", "changed");
    const Outcome quiet = onTerminal("-q index");
    EXPECT_EQ(quiet.code, 0);
    EXPECT_FALSE(Contains(quiet.out, "hashing")) << quiet.out;
}

}  // namespace
}  // namespace repman
