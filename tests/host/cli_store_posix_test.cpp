// The command and the settings store: a value that did not reach the store, or a store that could
// not be read, is a failure the user sees, never a success; and many commands at once lose nothing.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class CliStore : public ::testing::Test {
protected:
    void SetUp() override { env.SetVariable("REPMAN_LIBRARY", std::nullopt); }

    // Runs the command through the shell; `prefix` goes before it (limits, another user).
    Outcome Run(const std::vector<std::string>& args, const std::string& prefix = {}) {
        return test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, args, prefix);
    }

    TempEnvironment env;
};

// A store the command can read but not write: as another user where the tests run as root, who
// may write any file.
std::string ReadOnly(TempEnvironment& env) {
    if (::geteuid() == 0) return "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(env.StoreFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(env.Root(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    return {};
}

struct StoreCase {
    const char* what;
    // Spoils the store (which holds "Storage Data Gap [sec]" = 12); gives the command's prefix.
    std::function<std::string(TempEnvironment&)> spoil;
    bool holdsTheOldValue;  // the store still answers with its values
    const char* says;       // what the message names as the cause
};

void PrintTo(const StoreCase& c, std::ostream* os) { *os << c.what; }

class SetOnASpoiledStore : public CliStore, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(SetOnASpoiledStore, ExitsWithOneNamingTheStoreAndKeepsTheOldValue) {
    ASSERT_EQ(Run({"set", "storage-data-gap", "12"}).code, 0);
    const std::string prefix = GetParam().spoil(env);
    const std::string before = fs::is_regular_file(env.StoreFile()) ? ReadFile(env.StoreFile()) : "";
    const Outcome set = Run({"set", "storage-data-gap", "77"}, prefix);
    EXPECT_EQ(set.code, 1) << set.out << set.err;
    EXPECT_FALSE(Contains(set.out, "77 s")) << set.out;
    EXPECT_TRUE(Contains(set.err, env.StoreFile().string())) << set.err;
    EXPECT_TRUE(Contains(set.err, GetParam().says)) << set.err;
    if (GetParam().holdsTheOldValue) {
        fs::permissions(env.Root(), fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(SectionValues("Reports").at("Storage Data Gap [sec]"), "i:12");
    } else {
        EXPECT_EQ(fs::is_regular_file(env.StoreFile()) ? ReadFile(env.StoreFile()) : "", before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetOnASpoiledStore,
    ::testing::Values(
        StoreCase{"not a database",
                  [](TempEnvironment& env) {
                      WriteFile(env.StoreFile(), "somebody's notes\n");
                      return std::string();
                  },
                  false, "not a settings database"},
        StoreCase{"a directory",
                  [](TempEnvironment& env) {
                      fs::remove(env.StoreFile());
                      fs::create_directory(env.StoreFile());
                      return std::string();
                  },
                  false, "it is a directory"},
        StoreCase{"read only", [](TempEnvironment& env) { return ReadOnly(env); }, true, "read-only"},
        StoreCase{"a full disk", [](TempEnvironment&) { return std::string("trap '' XFSZ; ulimit -f 4;"); }, true,
                  "(ulimit -f)"}),
    [](const auto& param) {
        std::string name = param.param.what;
        for (char& c : name) c = c == ' ' ? '_' : c;
        return name;
    });

TEST_F(CliStore, ShowOnAStoreThatCannotBeOpenedSaysSoAndExitsWithOne) {
    for (const bool directory : {false, true}) {
        fs::remove_all(env.StoreFile());
        if (directory) {
            fs::create_directory(env.StoreFile());
        } else {
            WriteFile(env.StoreFile(), "somebody's notes\n");
        }
        const Outcome show = Run({"show"});
        EXPECT_EQ(show.code, 1) << directory << show.out;
        EXPECT_TRUE(Contains(show.err, env.StoreFile().string())) << show.err;
    }
}

TEST_F(CliStore, OtherCommandsOnAStoreThatCannotBeReadWarnAndNameIt) {
    WriteFile(env.StoreFile(), "somebody's notes\n");
    const Outcome dir = Run({"report-dir", "--time", "2005-03-07T10:00:00"});
    EXPECT_TRUE(Contains(dir.err, "warning: cannot read the settings store " + env.StoreFile().string()))
        << dir.err;
    EXPECT_TRUE(Contains(dir.err, "built-in settings")) << dir.err;
    EXPECT_EQ(ReadFile(env.StoreFile()), "somebody's notes\n");
}

TEST_F(CliStore, ASetOnAStoreHeldByAnotherProcessFailsAndChangesNothing) {
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "300");
    ASSERT_EQ(Run({"set", "index-update", "21"}).code, 0);
    ASSERT_EQ(Run({"set", "root-path", "E:\\Net"}).code, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env.StoreFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Outcome set = Run({"set", "index-update", "30"});
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(set.code, 1) << set.out;
    EXPECT_TRUE(Contains(set.err, env.StoreFile().string()) && Contains(set.err, "busy")) << set.err;
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Index Update [min]"), "i:21");
    EXPECT_EQ(values.at("Root path for directory"), "s:E:\\Net\\");
}

// A store that cannot be read is named as what it is, with what to do about it, by the command and
// by the watcher alike; never with another case's guess (a damaged store blamed on a busy one).
struct ReasonCase {
    const char* what;
    // Spoils the store, which holds a few values; gives the commands' prefix. `held` may keep a
    // connection that holds the store until the case is over.
    std::function<std::string(TempEnvironment&, sqlite3*& held)> spoil;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.what; }

class StoreReason : public CliStore, public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(StoreReason, IsNamedAsWhatItIsWithWhatToDo) {
    for (const char* header : {"1", "2", "3"}) ASSERT_EQ(Run({"set", "index-header", header, "Header"}).code, 0);
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "300");
    sqlite3* held = nullptr;
    const std::string prefix = GetParam().spoil(env, held);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show"}, {"set", "storage-data-gap", "7"}, {"watch", "--once"}}) {
        const Outcome outcome = Run(args, prefix);
        EXPECT_EQ(outcome.code, 1) << args[0] << ": " << outcome.out << outcome.err;
        EXPECT_TRUE(Contains(outcome.err, "cannot read the settings store " + env.StoreFile().string() + ": "))
            << outcome.err;
        for (const std::string& part : GetParam().says) EXPECT_TRUE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
        for (const std::string& part : GetParam().saysNot) EXPECT_FALSE(Contains(outcome.err, part)) << part << "\n" << outcome.err;
    }
    if (held) {
        sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(held);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoreReason,
    ::testing::Values(
        ReasonCase{"damaged",
                   [](TempEnvironment& env, sqlite3*&) {
                       fs::resize_file(env.StoreFile(), 1000);
                       return std::string();
                   },
                   {"damaged", "restore it from a backup", "move the file aside"},
                   {"busy", "full", "read-only"}},
        ReasonCase{"busy",
                   [](TempEnvironment& env, sqlite3*& held) {
                       if (sqlite3_open(env.StoreFile().c_str(), &held) != SQLITE_OK ||
                           sqlite3_exec(held, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                           ADD_FAILURE() << "cannot hold the store";
                       }
                       return std::string();
                   },
                   {"busy", "another process held it", "try again"},
                   {"damaged", "full", "read-only"}},
        ReasonCase{"not a database",
                   [](TempEnvironment& env, sqlite3*&) {
                       WriteFile(env.StoreFile(), std::string(4096, 'x'));
                       return std::string();
                   },
                   {"not a settings database", "move the file aside"},
                   {"busy", "full", "damaged"}},
        ReasonCase{"unreadable",
                   [](TempEnvironment& env, sqlite3*&) {
                       fs::permissions(env.StoreFile(), fs::perms::none);
                       // The watcher's run lock goes where the other user may write.
                       const fs::path runtime = env.Root() / "runtime";
                       fs::create_directory(runtime);
                       fs::permissions(runtime, fs::perms::all, fs::perm_options::replace);
                       // Root reads any file: the command runs as another user then.
                       return "env RUNTIME_DIRECTORY=" + runtime.string() +
                              (::geteuid() == 0 ? " setpriv --reuid=65534 --regid=65534 --clear-groups" : "");
                   },
                   {"cannot be opened", "may read and write"},
                   {"busy", "full", "damaged"}}),
    [](const auto& param) {
        std::string name = param.param.what;
        for (char& c : name) c = c == ' ' ? '_' : c;
        return name;
    });

TEST_F(CliStore, ShowingTheHostPathOfCMakesNoDirectory) {
    const fs::path home = env.Root() / "home";
    fs::create_directory(home);
    env.SetVariable("HOME", home.string());
    env.SetVariable("XDG_DATA_HOME", std::nullopt);
    env.SetVariable("REPMAN_DRIVE_C", std::nullopt);
    const Outcome show = Run({"show"});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Contains(show.out, "C:\\")) << show.out;
    EXPECT_FALSE(fs::exists(home / ".local")) << "showing a path made a directory";
}

// Eight processes, each changing its own setting again and again through the command, at the same
// time: afterwards the store holds every process's last value.
TEST_F(CliStore, EightProcessesChangingTheirOwnSettingsLoseNothing) {
    constexpr int kChanges = 200;
    ASSERT_EQ(Run({"show"}).code, 0);  // the store exists before the race
    const std::vector<std::function<std::vector<std::string>(int)>> changes = {
        [](int i) { return std::vector<std::string>{"set", "storage-data-gap", std::to_string(i)}; },
        [](int i) { return std::vector<std::string>{"set", "index-update", std::to_string(i)}; },
        [](int i) { return std::vector<std::string>{"set", "index-path", "D:\\P" + std::to_string(i) + "\\"}; },
        [](int i) { return std::vector<std::string>{"set", "root-path", "E:\\R" + std::to_string(i) + "\\"}; },
        [](int i) { return std::vector<std::string>{"set", "index-header", "3", "H" + std::to_string(i)}; },
        [](int i) { return std::vector<std::string>{"set", "accounting", "--service", "S" + std::to_string(i)}; },
        [](int i) { return std::vector<std::string>{"set", "index-patterns", "*." + std::to_string(i), "*.obs"}; },
        [](int i) { return std::vector<std::string>{"set", "reporting", "rtcm", i % 2 ? "on" : "off"}; },
    };
    std::vector<pid_t> children;
    for (const auto& change : changes) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kChanges; ++i) {
                const std::vector<std::string> args = change(i);
                const pid_t run = fork();
                if (run == 0) {
                    std::vector<char*> argv{const_cast<char*>(REPMAN_CLI_PATH)};
                    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                    argv.push_back(nullptr);
                    std::freopen("/dev/null", "w", stdout);
                    execv(REPMAN_CLI_PATH, argv.data());
                    _exit(127);
                }
                int status = 0;
                if (run < 0 || waitpid(run, &status, 0) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a command failed: " << status;
    }
    const int last = kChanges - 1;
    const auto values = SectionValues("Reports");
    EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:" + std::to_string(last));
    EXPECT_EQ(values.at("Index Update [min]"), "i:" + std::to_string(last));
    EXPECT_EQ(values.at("Index Path"), "s:D:\\P" + std::to_string(last) + "\\");
    EXPECT_EQ(values.at("Root path for directory"), "s:E:\\R" + std::to_string(last) + "\\");
    EXPECT_EQ(values.at("Index Header 3"), "s:H" + std::to_string(last));
    EXPECT_EQ(values.at("Accounting Service"), "s:S" + std::to_string(last));
    EXPECT_EQ(values.at("Index Extensions"), "i:2");
    EXPECT_EQ(values.at("Index Ext0"), "s:*." + std::to_string(last));
    EXPECT_EQ(values.at("Reporting RTCM"), last % 2 ? "b:1" : "b:0");
}

// Runs the command with the arguments `commands[i](round)` for rounds 0 to `rounds` - 1, one loop
// per entry, all loops at once. "" when every command exited 0, else what failed and how.
std::string RunLoopsAtOnce(const std::vector<std::function<std::vector<std::string>(int)>>& commands, int rounds,
                           const fs::path& scratch) {
    std::vector<pid_t> loops;
    for (std::size_t id = 0; id < commands.size(); ++id) {
        const pid_t pid = fork();
        if (pid < 0) return "cannot fork";
        if (pid == 0) {
            const std::string errors = (scratch / ("loop" + std::to_string(id) + ".err")).string();
            for (int round = 0; round < rounds; ++round) {
                const std::vector<std::string> args = commands[id](round);
                const pid_t run = fork();
                if (run == 0) {
                    std::vector<char*> argv{const_cast<char*>(REPMAN_CLI_PATH)};
                    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                    argv.push_back(nullptr);
                    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen(errors.c_str(), "w", stderr)) _exit(126);
                    execv(REPMAN_CLI_PATH, argv.data());
                    _exit(127);
                }
                int status = 0;
                if (run < 0 || waitpid(run, &status, 0) != run || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                    _exit(1);
                }
            }
            _exit(0);
        }
        loops.push_back(pid);
    }
    std::string failures;
    for (std::size_t id = 0; id < loops.size(); ++id) {
        int status = 0;
        if (waitpid(loops[id], &status, 0) != loops[id] || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::string args;
            for (const auto& a : commands[id](0)) args += " " + a;
            failures += "repman" + args + " (round 0 shown) failed: " +
                        ReadFile(scratch / ("loop" + std::to_string(id) + ".err")) + "\n";
        }
    }
    return failures;
}

// Each command sets one header or one accounting text while the others set theirs: every command
// succeeds, and the store ends with every command's last value.
TEST_F(CliStore, SettingOneValueOfAGroupKeepsTheOthersSetAtTheSameTime) {
    constexpr int kRounds = 15;
    ASSERT_EQ(Run({"show"}).code, 0);
    std::vector<std::function<std::vector<std::string>(int)>> commands;
    for (int n = 1; n <= 5; ++n) {
        commands.push_back([n](int round) {
            return std::vector<std::string>{"set", "index-header", std::to_string(n),
                                            "H" + std::to_string(n) + "." + std::to_string(round)};
        });
    }
    const std::vector<std::string> options = {"--service", "--location", "--medium", "--comments"};
    for (std::size_t i = 0; i < options.size(); ++i) {
        commands.push_back([&options, i](int round) {
            return std::vector<std::string>{"set", "accounting", options[i], "A" + std::to_string(i) + "." + std::to_string(round)};
        });
    }
    EXPECT_EQ(RunLoopsAtOnce(commands, kRounds, env.Root()), "");
    const auto values = SectionValues("Reports");
    const std::string last = "." + std::to_string(kRounds - 1);
    for (int n = 1; n <= 5; ++n) {
        EXPECT_EQ(values.at("Index Header " + std::to_string(n)), "s:H" + std::to_string(n) + last);
    }
    const std::vector<std::string> names = {"Accounting Service", "Accounting Location", "Accounting Medium",
                                            "Accounting Comments"};
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(values.at(names[i]), "s:A" + std::to_string(i) + last);
}

// Several commands setting the same value at once: each one's write reaches the store, and the
// next one replaces it. None of them may report a failure for that: a script that tried again
// would undo the newer value.
TEST_F(CliStore, SetsOfOneValueAtOnceAllSucceedThoughEachReplacesTheLast) {
    constexpr int kWriters = 6;
    constexpr int kRounds = 5;
    ASSERT_EQ(Run({"show"}).code, 0);
    std::vector<std::function<std::vector<std::string>(int)>> commands;
    for (int w = 1; w <= kWriters; ++w) {
        commands.push_back([w](int round) {
            return std::vector<std::string>{"set", "index-update", std::to_string(w * 100 + round)};
        });
    }
    EXPECT_EQ(RunLoopsAtOnce(commands, kRounds, env.Root()), "");
    // The last write of all is some command's last round.
    const std::string stored = SectionValues("Reports").at("Index Update [min]");
    bool someLast = false;
    for (int w = 1; w <= kWriters; ++w) someLast = someLast || stored == "i:" + std::to_string(w * 100 + kRounds - 1);
    EXPECT_TRUE(someLast) << stored;
}

// A command whose write the store refuses (a full disk) while another process stores a third
// value: the store holds neither the old value nor this command's, and the command must say that
// its value did not reach the store. The other process's transaction is open when the command
// loads and commits while the command waits to write, so the command reads the old value, then
// writes after the change and fails at once.
TEST_F(CliStore, ASetWhoseWriteFailsWhileAnotherProcessStoresAThirdValueFails) {
    ASSERT_EQ(Run({"set", "storage-data-gap", "12"}).code, 0);
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "4000");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(env.StoreFile().c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 3000);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(other, "UPDATE settings SET value = 55 WHERE name = 'Storage Data Gap [sec]'",
                           nullptr, nullptr, &error),
              SQLITE_OK)
        << (error ? error : "");
    ASSERT_EQ(sqlite3_changes(other), 1);
    const fs::path out = env.Root() / "set.out";
    const fs::path err = env.Root() / "set.err";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) _exit(126);
        execl("/bin/sh", "sh", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\"", REPMAN_CLI_PATH, "set",
              "storage-data-gap", "77", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Long after the command's load, long before its wait to write ends.
    ::usleep(1500 * 1000);
    const int committed = sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(committed, SQLITE_OK);
    ASSERT_EQ(SectionValues("Reports").at("Storage Data Gap [sec]"), "i:55");
    const std::string said = ReadFile(err);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << ReadFile(out) << said;
    EXPECT_TRUE(Contains(said, "did not reach the settings store")) << said;
    EXPECT_FALSE(Contains(ReadFile(out), "77")) << ReadFile(out);
}

// Sixteen commands that set different values on a store that does not exist yet: none of them is
// undone by another's defaults.
TEST_F(CliStore, SixteenSetsAtOnceOnAFreshStoreAreAllKept) {
    constexpr int kFreshRounds = 10;
    const std::vector<std::string> switches = {
        "alarm",           "satellite-status",  "analysis",          "storage",           "storage-text",
        "storage-index",   "storage-00index",   "rtcm",              "accounting",        "connection-status",
        "network-processor", "coordinate-monitor", "rover-integrity"};
    std::vector<std::function<std::vector<std::string>(int)>> commands;
    for (const auto& name : switches) {
        commands.push_back([name](int) { return std::vector<std::string>{"set", "reporting", name, "on"}; });
    }
    commands.push_back([](int) { return std::vector<std::string>{"set", "index-update", "77"}; });
    commands.push_back([](int) { return std::vector<std::string>{"set", "storage-data-gap", "99"}; });
    commands.push_back([](int) { return std::vector<std::string>{"set", "root-path", "R:\\x"}; });
    for (int round = 0; round < kFreshRounds; ++round) {
        fs::remove(env.StoreFile());
        EXPECT_EQ(RunLoopsAtOnce(commands, 1, env.Root()), "") << "round " << round;
        const auto values = SectionValues("Reports");
        for (const char* name : {"Reporting Alarm", "Reporting Satellite Status", "Reporting Analysis",
                                 "Reporting Storage", "Reporting Storage Text", "Reporting Storage Index",
                                 "Reporting Storage 00Index", "Reporting RTCM", "Reporting Accounting",
                                 "Reporting Connection Status", "Reporting Network Processor",
                                 "Reporting Coordinate Monitor", "Reporting Rover Integrity"}) {
            EXPECT_EQ(values.at(name), "b:1") << name << " lost in round " << round;
        }
        EXPECT_EQ(values.at("Index Update [min]"), "i:77") << round;
        EXPECT_EQ(values.at("Storage Data Gap [sec]"), "i:99") << round;
        EXPECT_EQ(values.at("Root path for directory"), "s:R:\\x\\") << round;
    }
}

}  // namespace
}  // namespace repman
