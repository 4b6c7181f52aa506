// `repman watch`, run as an operator runs it, with minutes made short by the test override: its
// schedule, the settings read afresh for each run, changes of the index directory, the run lock
// shared by watchers of one store, and how it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

extern char** environ;

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::SectionValues;
using test_support::StoreInt;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits until `done` holds, up to `limit`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One run line: "2026-12-23T05:10:00.123 run (timer): index.htm lists 7 files, ...; 0.005 s; done".
struct RunLine {
    double startSeconds = 0;  // of the day
    double durationSeconds = 0;
    std::string trigger;
    bool done = false;
    std::string text;
};

std::vector<RunLine> RunLines(const std::string& err) {
    std::vector<RunLine> runs;
    for (const std::string& line : Lines(err)) {
        if (line.size() < 24 || line.compare(23, 6, " run (") != 0) continue;
        RunLine run;
        run.text = line;
        run.startSeconds = std::stoi(line.substr(11, 2)) * 3600 + std::stoi(line.substr(14, 2)) * 60 +
                           std::stod(line.substr(17, 6));
        run.trigger = line.substr(29, line.find(')') - 29);
        const auto seconds = line.rfind(" s;") != std::string::npos ? line.rfind(" s;") : line.rfind(" s");
        const auto from = line.rfind("; ", seconds);
        run.durationSeconds = std::stod(line.substr(from + 2, seconds - from - 2));
        run.done = line.size() >= 6 && line.compare(line.size() - 6, 6, "; done") == 0;
        runs.push_back(run);
    }
    return runs;
}

class Watch : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        env.SetVariable("REPMAN_LOG", std::nullopt);
        storage = env.Root() / "storage";
        fs::create_directories(storage);
        env.SetVariable("REPMAN_DRIVE_S", storage.string());
        for (const char* name : {"a.05o", "b.05o", "c.05d"}) WriteFile(storage / name, "data");
        Command({"set", "index-path", "S:\\"});
        Command({"set", "reporting", "storage-index", "on"});
        Command({"set", "reporting", "storage-00index", "on"});
    }

    void TearDown() override {
        for (const pid_t pid : watchers) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Runs the command to its end; its exit code.
    int Command(const std::vector<std::string>& args, std::string* err = nullptr) {
        const fs::path errFile = env.Root() / "command-stderr.txt";
        const pid_t pid = Spawn(args, errFile);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (err) *err = ReadFile(errFile);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Starts the command in the background, its standard error going to `errFile`.
    pid_t Spawn(const std::vector<std::string>& args, const fs::path& errFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> all = {REPMAN_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, REPMAN_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    pid_t StartWatcher(const fs::path& errFile, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"watch"};
        args.insert(args.end(), extra.begin(), extra.end());
        const pid_t pid = Spawn(args, errFile);
        watchers.push_back(pid);
        return pid;
    }

    // Ends a watcher with `signal`; its exit status as waitpid gives it.
    int Stop(pid_t pid, int signal = SIGTERM) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(watchers, pid);
        return status;
    }

    std::size_t Runs(const fs::path& errFile) { return RunLines(ReadFile(errFile)).size(); }

    // Whether some watcher holds the run lock beside the store, that is, is in the middle of a run.
    bool RunLockHeld() {
        const int fd = ::open((env.StoreFile().string() + ".watch-lock").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    // Fills the storage directory, so that a run takes long enough to be caught in the middle.
    void ManyFiles(int count) {
        for (int i = 0; i < count; ++i) WriteFile(storage / ("f" + std::to_string(i) + ".05o"), "x");
    }

    TempEnvironment env;
    fs::path storage;
    std::vector<pid_t> watchers;
};

TEST_F(Watch, RunsOnItsScheduleAndEachRunReadsTheSettingsAsTheyAreNow) {
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "100");
    Command({"set", "index-update", "1"});
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err, {"--settle", "0.2"});
    ASSERT_TRUE(WaitFor([&] { return Runs(err) >= 4; })) << ReadFile(err);
    for (const RunLine& run : RunLines(ReadFile(err))) {
        EXPECT_TRUE(run.done) << run.text;
        EXPECT_TRUE(Contains(run.text, "index.htm lists 3 files, 00Index lists 3 files")) << run.text;
    }
    EXPECT_EQ(RunLines(ReadFile(err))[0].trigger, "start");
    EXPECT_EQ(RunLines(ReadFile(err))[1].trigger, "timer");

    // A setting changed while the watcher runs reaches the next run, and the watcher's own loads
    // and unloads never write the old value back.
    ASSERT_EQ(Command({"set", "index-header", "1", "Changed while watching"}), 0);
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(storage / "index.htm"), "Changed while watching"); }))
        << ReadFile(err);
    // The interval too: 0 leaves only changes to start a run.
    ASSERT_EQ(Command({"set", "index-update", "0"}), 0);
    // The run that reads the 0 may come after the set or, on a slow machine, while the set is still
    // reading its value back; either way the timer runs stop: wait for a quiet spell of three
    // intervals, then no run may follow.
    std::size_t settled = Runs(err);
    ASSERT_TRUE(WaitFor([&] {
        std::this_thread::sleep_for(300ms);
        const std::size_t now = Runs(err);
        const bool quiet = now == settled;
        settled = now;
        return quiet;
    })) << ReadFile(err);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(Runs(err), settled) << ReadFile(err);
    EXPECT_EQ(SectionValues("Reports").at("Index Header 1"), "s:Changed while watching");
    EXPECT_EQ(SectionValues("Reports").at("Index Update [min]"), "i:0");

    const int status = Stop(watcher);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Watch, ANewFileIsIndexedOnceTheDirectoryHasBeenQuietForTheSettleTime) {
    Command({"set", "index-update", "0"});
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err, {"--settle", "0.4"});
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 1; })) << ReadFile(err);

    // A file written in pieces, each within the settle time of the last: no run until it is done.
    for (int piece = 0; piece < 8; ++piece) {
        std::ofstream(storage / "growing.05o", std::ios::app) << "piece " << piece << "\n";
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(Runs(err), 1u) << "a run started while the file was still being written\n" << ReadFile(err);
    }
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 2; }, 3000ms)) << ReadFile(err);
    const RunLine run = RunLines(ReadFile(err))[1];
    EXPECT_EQ(run.trigger, "change");
    EXPECT_TRUE(Contains(run.text, "index.htm lists 4 files")) << run.text;
    EXPECT_TRUE(Contains(ReadFile(storage / "00Index"), "growing")) << ReadFile(storage / "00Index");

    // The index files the run wrote are no change of their own: nothing runs again.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(Runs(err), 2u) << ReadFile(err);

    // A removed file counts too.
    fs::remove(storage / "a.05o");
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 3; }, 3000ms)) << ReadFile(err);
    EXPECT_TRUE(Contains(RunLines(ReadFile(err))[2].text, "index.htm lists 3 files")) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(Stop(watcher, SIGINT)), 0);
}

// `repman watch DIR` keeps the directory named indexed, whatever the switches, and follows its
// changes rather than the stored index path's.
TEST_F(Watch, ANamedDirectoryIsKeptIndexedAndItsChangesAreWatched) {
    Command({"set", "index-update", "0"});
    Command({"set", "reporting", "storage-index", "off"});
    Command({"set", "reporting", "storage-00index", "off"});
    const auto before = SectionValues("Reports");
    const fs::path own = env.Root() / "own";
    fs::create_directories(own);
    WriteFile(own / "x.05o", "data");
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err, {"--settle", "0.2", own.string()});
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 1; })) << ReadFile(err);
    EXPECT_TRUE(Contains(ReadFile(err), "index.htm lists 1 file, 00Index lists 1 file; ")) << ReadFile(err);

    WriteFile(storage / "elsewhere.05o", "a change of the stored index path, not of the directory named");
    WriteFile(own / "y.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 2; }, 3000ms)) << ReadFile(err);
    EXPECT_EQ(RunLines(ReadFile(err))[1].trigger, "change");
    EXPECT_TRUE(Contains(ReadFile(own / "00Index"), "y.05o")) << ReadFile(own / "00Index");
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(Runs(err), 2u) << ReadFile(err);
    EXPECT_FALSE(fs::exists(storage / "index.htm"));
    EXPECT_EQ(WEXITSTATUS(Stop(watcher)), 0);
    EXPECT_EQ(SectionValues("Reports"), before);
}

// The storage directory replaced under the watcher: removed and made again, or moved aside and a
// new one made in its place. The watcher follows the path, not the directory it first found there,
// runs no index while the path is gone, and indexes the new directory once it is there.
TEST_F(Watch, FollowsItsDirectoryThroughRemovalMoveAndRecreation) {
    Command({"set", "index-update", "0"});
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err, {"--settle", "0.2"});
    ASSERT_TRUE(WaitFor([&] { return Runs(err) == 1; })) << ReadFile(err);
    const auto lastRunLists = [&](const std::string& listed) {
        const auto runs = RunLines(ReadFile(err));
        return !runs.empty() && runs.back().done && Contains(runs.back().text, listed);
    };

    fs::remove_all(storage);
    // Longer than the settle time: a run now would find no directory.
    std::this_thread::sleep_for(600ms);
    for (const RunLine& run : RunLines(ReadFile(err))) EXPECT_TRUE(run.done) << run.text;
    fs::create_directory(storage);
    WriteFile(storage / "new1.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 1 file,"); })) << ReadFile(err);
    for (const RunLine& run : RunLines(ReadFile(err))) EXPECT_TRUE(run.done) << run.text;

    const fs::path old = env.Root() / "storage.old";
    fs::rename(storage, old);
    fs::create_directory(storage);
    WriteFile(storage / "new2.05o", "data");
    WriteFile(storage / "new3.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 2 files,"); })) << ReadFile(err);

    // The directory moved aside is no longer watched; the new one is.
    std::this_thread::sleep_for(400ms);
    const std::size_t runs = Runs(err);
    WriteFile(old / "elsewhere.05o", "data");
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(Runs(err), runs) << ReadFile(err);
    WriteFile(storage / "new4.05o", "data");
    EXPECT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 3 files,"); })) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(Stop(watcher)), 0);
}

// A file that comes while the first run writes its index, after the run has read the directory,
// is a change like any later one: the watch covers the directory before the run reads it.
// The run writes for a few milliseconds only, so the test learns of the writer's temporary from
// inotify and puts the file in at once; an attempt where the temporary was already gone again
// proves nothing and is made again with a new watcher.
TEST_F(Watch, AFileThatComesWhileTheFirstRunWritesIsIndexedByTheNextRun) {
    ManyFiles(3000);
    Command({"set", "index-update", "0"});
    const fs::path late = storage / "late.05o";
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        fs::remove(late);
        for (const char* name : {"index.htm", "00Index"}) fs::remove(storage / name);
        const int events = ::inotify_init1(IN_CLOEXEC);
        ASSERT_GE(events, 0);
        ASSERT_GE(::inotify_add_watch(events, storage.c_str(), IN_CREATE), 0);
        const fs::path err = env.Root() / ("watch" + std::to_string(attempt) + ".txt");
        const pid_t watcher = StartWatcher(err, {"--settle", "0.2"});
        std::string temporary;
        alignas(inotify_event) char buffer[4096];
        for (const auto end = std::chrono::steady_clock::now() + 30s;
             temporary.empty() && std::chrono::steady_clock::now() < end;) {
            pollfd ready{events, POLLIN, 0};
            if (::poll(&ready, 1, 1000) <= 0) continue;
            const ssize_t got = ::read(events, buffer, sizeof buffer);
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                const std::string name = event->len ? event->name : "";
                if (name.ends_with(".tmp")) temporary = name;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        ::close(events);
        ASSERT_FALSE(temporary.empty()) << "no index was written\n" << ReadFile(err);
        WriteFile(late, "data");
        // Still there: the run had not yet put this file in place when the late one came.
        caught = fs::exists(storage / temporary);
        if (!caught) {
            Stop(watcher);
            continue;
        }
        ASSERT_TRUE(WaitFor([&] { return Runs(err) >= 1; }, 30000ms)) << ReadFile(err);
        EXPECT_TRUE(Contains(RunLines(ReadFile(err))[0].text, "index.htm lists 3003 files")) << ReadFile(err);
        EXPECT_TRUE(WaitFor([&] { return Runs(err) >= 2; }, 30000ms)) << ReadFile(err);
        EXPECT_TRUE(Contains(ReadFile(storage / "00Index"), "late.05o")) << ReadFile(err);
    }
    EXPECT_TRUE(caught) << "no attempt put the file in while the first run was writing";
}

// Whether `pid` ended within `limit`; its status then goes to `status`.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    return WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
}

// A run that cannot go on (here: the settings store held by another process for a long wait)
// does not keep a stopped watcher alive.
TEST_F(Watch, EndsSoonAfterSigtermEvenInTheMiddleOfARunThatCannotFinish) {
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "60000");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(env.StoreFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const bool once : {false, true}) {
        const fs::path err = env.Root() / "watch.txt";
        const pid_t watcher = once ? StartWatcher(err, {"--once"}) : StartWatcher(err);
        // Signalled only once it holds the run lock: then it is inside the run, and a slow start
        // (a loaded machine, the sanitizers) cannot let the signal come before its handler.
        ASSERT_TRUE(WaitFor([&] { return RunLockHeld(); }, 30000ms)) << "no run began, once=" << once;
        ::kill(watcher, SIGTERM);
        int status = 0;
        const bool ended = EndsWithin(watcher, 5000ms, status);
        EXPECT_TRUE(ended) << "still running 5 s after SIGTERM, once=" << once << "\n" << ReadFile(err);
        if (!ended) {
            Stop(watcher, SIGKILL);
            continue;
        }
        std::erase(watchers, watcher);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(Contains(ReadFile(err), "stopped during a run")) << ReadFile(err);
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Anyone who may write to the storage directory can put a named pipe where an index file was
// written. Nothing that reads the index files back waits for a writer of that pipe.
TEST_F(Watch, ANamedPipeInPlaceOfAnIndexFileHangsNoRun) {
    std::atomic<bool> done{false};
    std::thread planter([&] {
        const fs::path pipe = storage / "planted.pipe";
        while (!done) {
            ::mkfifo(pipe.c_str(), 0666);
            ::rename(pipe.c_str(), (storage / (std::rand() % 2 ? "index.htm" : "00Index")).c_str());
        }
    });
    int hung = 0;
    std::string last;
    for (int round = 0; round < 12; ++round) {
        const std::vector<std::string> args = round % 2 ? std::vector<std::string>{"index"}
                                                        : std::vector<std::string>{"watch", "--once"};
        // The pipe may also stand there when the run starts: either answer is right then.
        const test_support::ProgramOutcome outcome =
            test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, args, "timeout -s KILL 10");
        if (outcome.code == 137) ++hung;
        EXPECT_TRUE(outcome.code == 0 || outcome.code == 137) << outcome.code << outcome.out << outcome.err;
        last = outcome.out + outcome.err;
    }
    done = true;
    planter.join();
    EXPECT_EQ(hung, 0) << last;
}

// A watcher run as a service may see the store's directory read-only: the run lock then lies in
// the service's runtime directory, or the user's.
TEST_F(Watch, TakesItsLockInARuntimeDirectoryWhenItCannotWriteBesideTheStore) {
    // The store's directory does not take new files from the watcher; the storage directory does.
    std::string asWatcher;
    if (::geteuid() == 0) {
        asWatcher = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    } else {
        fs::permissions(env.Root(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    }
    fs::permissions(storage, fs::perms::all, fs::perm_options::replace);
    const fs::path runtime = storage / ".." / "runtime";
    std::error_code ignored;
    fs::create_directory(runtime, ignored);
    fs::permissions(runtime, fs::perms::all, fs::perm_options::replace, ignored);
    const fs::path scratch = storage / ".." / "scratch";  // for the command's output
    fs::create_directory(scratch, ignored);
    fs::permissions(scratch, fs::perms::all, fs::perm_options::replace, ignored);

    const auto once = [&](const std::string& variables) {
        return test_support::RunProgram(scratch, REPMAN_CLI_PATH, {"watch", "--once"},
                                        "env -u RUNTIME_DIRECTORY -u XDG_RUNTIME_DIR " + variables + " " + asWatcher);
    };
    const auto lockFiles = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(runtime)) names.push_back(entry.path().filename().string());
        return names;
    };
    ASSERT_FALSE(fs::exists(env.StoreFile().string() + ".watch-lock"));

    const test_support::ProgramOutcome nowhere = once("");
    EXPECT_EQ(nowhere.code, 1) << nowhere.err;
    EXPECT_TRUE(Contains(nowhere.err, "cannot open the run lock")) << nowhere.err;
    EXPECT_TRUE(Contains(nowhere.err, "RuntimeDirectory=")) << nowhere.err;

    // The unit's RUNTIME_DIRECTORY may name several directories; the first is taken.
    for (const std::string& variables :
         {"RUNTIME_DIRECTORY=" + runtime.string() + ":/nonexistent", "XDG_RUNTIME_DIR=" + runtime.string()}) {
        const test_support::ProgramOutcome run = once(variables);
        EXPECT_EQ(run.code, 0) << variables << "\n" << run.err;
        EXPECT_TRUE(Contains(run.err, "index.htm lists 3 files")) << run.err;
        const std::vector<std::string> locks = lockFiles();
        ASSERT_EQ(locks.size(), 1u) << variables;
        EXPECT_TRUE(Contains(locks[0], "settings.sqlite") && Contains(locks[0], ".watch-lock")) << locks[0];
    }
    EXPECT_FALSE(fs::exists(env.StoreFile().string() + ".watch-lock"));
    fs::permissions(env.Root(), fs::perms::owner_all, fs::perm_options::add);

    // Where the watcher may write beside the store, the lock stays there, so that every watcher
    // of the store meets it whatever its environment.
    fs::remove_all(runtime);
    fs::create_directory(runtime);
    const test_support::ProgramOutcome beside =
        test_support::RunProgram(scratch, REPMAN_CLI_PATH, {"watch", "--once"}, "env XDG_RUNTIME_DIR=" + runtime.string());
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_TRUE(fs::exists(env.StoreFile().string() + ".watch-lock"));
    EXPECT_TRUE(lockFiles().empty());
}

TEST_F(Watch, TwoWatchersOfOneStoreNeverRunAtOnceAndAKilledOneHoldsNothing) {
    ManyFiles(1500);
    // With a run due every two and a half runs' time, each watcher's next run falls due while the
    // other one runs: both want the lock nearly all the time. The interval follows what a run
    // takes on this machine now (some 25 ms alone, ten times that under the sanitizers on a
    // loaded machine): were it shorter than a run, the watcher that just let go would take the
    // lock straight back and the other would hardly ever get it.
    std::string once;
    ASSERT_EQ(Command({"watch", "--once"}, &once), 0) << once;
    ASSERT_EQ(RunLines(once).size(), 1u) << once;
    const long minuteMs = std::max(30L, std::lround(RunLines(once)[0].durationSeconds * 2500));
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", std::to_string(minuteMs));
    Command({"set", "index-update", "1"});
    const fs::path errA = env.Root() / "a.txt";
    const fs::path errB = env.Root() / "b.txt";
    const pid_t a = StartWatcher(errA);
    const pid_t b = StartWatcher(errB);
    ASSERT_TRUE(WaitFor([&] { return Runs(errA) >= 6 && Runs(errB) >= 6; }, 90000ms))
        << "a run due every " << minuteMs << " ms\n" << ReadFile(errA) << ReadFile(errB);
    Stop(a);
    Stop(b);

    std::vector<RunLine> all = RunLines(ReadFile(errA));
    for (const RunLine& run : RunLines(ReadFile(errB))) all.push_back(run);
    std::sort(all.begin(), all.end(), [](const RunLine& x, const RunLine& y) { return x.startSeconds < y.startSeconds; });
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        // Times are shown to the millisecond: two runs in turn may seem to touch by one.
        EXPECT_GE(all[i + 1].startSeconds, all[i].startSeconds + all[i].durationSeconds - 0.002)
            << "runs overlap:\n" << all[i].text << "\n" << all[i + 1].text;
        EXPECT_TRUE(all[i].done) << all[i].text;
    }

    // A watcher killed in the middle of a run leaves no lock held: the other one goes on.
    const fs::path errC = env.Root() / "c.txt";
    const fs::path errD = env.Root() / "d.txt";
    const pid_t c = StartWatcher(errC);
    ASSERT_TRUE(WaitFor([&] { return Runs(errC) >= 1; }, 30000ms)) << ReadFile(errC);
    // Killed while it holds the lock, as the only watcher there is yet, with the other one started.
    ASSERT_TRUE(WaitFor([&] { return RunLockHeld(); }, 30000ms)) << ReadFile(errC);
    const pid_t d = StartWatcher(errD);
    Stop(c, SIGKILL);
    const std::size_t runsOfD = Runs(errD);
    EXPECT_TRUE(WaitFor([&] { return Runs(errD) >= runsOfD + 3; }, 30000ms)) << ReadFile(errD);
    Stop(d);
}

class WatchStops : public Watch, public ::testing::WithParamInterface<int> {};

TEST_P(WatchStops, AfterTheRunInProgressWithExitCodeZero) {
    ManyFiles(1500);
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "1");
    Command({"set", "index-update", "1"});
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err);
    ASSERT_TRUE(WaitFor([&] { return Runs(err) >= 2; })) << ReadFile(err);
    const auto asked = std::chrono::steady_clock::now();
    const int status = Stop(watcher, GetParam());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last run was finished: its line is there whole, the page is whole, no temporary is left.
    const std::vector<std::string> lines = Lines(ReadFile(err));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Contains(lines.back(), "; done")) << lines.back();
    const std::string page = ReadFile(storage / "index.htm");
    EXPECT_TRUE(Contains(page, "</HTML>")) << page.substr(page.size() > 200 ? page.size() - 200 : 0);
    for (const auto& entry : fs::directory_iterator(storage)) {
        EXPECT_FALSE(Contains(entry.path().filename().string(), ".tmp")) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, WatchStops, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == SIGTERM ? "SIGTERM" : "SIGINT"; });

TEST_F(Watch, GoesOnWhenNobodyReadsItsLinesAnyMore) {
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "50");
    Command({"set", "index-update", "1"});
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    std::string program = REPMAN_CLI_PATH, command = "watch";
    char* argv[] = {program.data(), command.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, REPMAN_CLI_PATH, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    watchers.push_back(pid);
    ::close(pipe[1]);
    char first[64];
    ASSERT_GT(::read(pipe[0], first, sizeof first), 0);
    // The reader goes away, as a restarted journal does; the runs go on.
    ::close(pipe[0]);
    ASSERT_EQ(Command({"set", "index-header", "1", "Made after the reader left"}), 0);
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(storage / "index.htm"), "Made after the reader left"); }));
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "the watcher ended";
    status = Stop(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Watch, OnceRunsOneCycleAndAnswersWithItsResult) {
    std::string err;
    EXPECT_EQ(Command({"watch", "--once"}, &err), 0) << err;
    ASSERT_EQ(RunLines(err).size(), 1u) << err;
    EXPECT_TRUE(RunLines(err)[0].done) << err;
    EXPECT_TRUE(Contains(err, "index.htm lists 3 files, 00Index lists 3 files")) << err;
    EXPECT_TRUE(fs::exists(storage / "00Index"));

    // A run that fails says why and answers 1.
    Command({"set", "reporting", "storage-index", "off"});
    Command({"set", "reporting", "storage-00index", "off"});
    EXPECT_EQ(Command({"watch", "--once"}, &err), 1) << err;
    EXPECT_TRUE(Contains(err, "failed: both index switches are off")) << err;
}

TEST_F(Watch, ARunWritesTheListingAndChecksumFilesAndSaysWhatItHashed) {
    Command({"set", "index-json", "on"});
    Command({"set", "index-checksums", "sha256"});
    std::string err;
    EXPECT_EQ(Command({"watch", "--once"}, &err), 0) << err;
    ASSERT_EQ(RunLines(err).size(), 1u) << err;
    EXPECT_TRUE(Contains(err, "index.json lists 3 files, SHA256SUMS lists 3 files, hashed 3 files (")) << err;
    EXPECT_TRUE(fs::exists(storage / "SHA256SUMS"));
    // The listings leave those outputs out, as they leave out the index files.
    EXPECT_EQ(ReadFile(storage / "00Index").find("SUMS"), std::string::npos);
}

TEST_F(Watch, AFailedRunIsLoggedAndTheNextOneStillHappens) {
    for (const auto& entry : fs::directory_iterator(storage)) fs::remove(entry.path());
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "100");
    Command({"set", "index-update", "1"});
    const fs::path err = env.Root() / "watch.txt";
    const pid_t watcher = StartWatcher(err);
    ASSERT_TRUE(WaitFor([&] { return Runs(err) >= 2; })) << ReadFile(err);
    EXPECT_FALSE(RunLines(ReadFile(err))[0].done);
    EXPECT_TRUE(Contains(ReadFile(err), "failed: GenerateIndex answered -1: generate index: S:\\")) << ReadFile(err);
    EXPECT_TRUE(Contains(ReadFile(err), ": no data file matches the patterns ")) << ReadFile(err);
    WriteFile(storage / "late.05o", "data");
    EXPECT_TRUE(WaitFor([&] {
        const auto runs = RunLines(ReadFile(err));
        return !runs.empty() && runs.back().done && Contains(runs.back().text, "index.htm lists 1 file,");
    })) << ReadFile(err);
    EXPECT_EQ(WEXITSTATUS(Stop(watcher)), 0);
}

TEST_F(Watch, BadInputIsRefusedWithExitCodeTwo) {
    std::string err;
    // A negative interval, as a host may store it: nothing runs.
    StoreInt("Reports", "Index Update [min]", -5);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"watch"}, {"watch", "--once"}}) {
        EXPECT_EQ(Command(args, &err), 2) << err;
        EXPECT_TRUE(Contains(err, "\"Index Update [min]\" is -5: expected 0 or more minutes")) << err;
    }
    StoreInt("Reports", "Index Update [min]", 1);
    for (const char* settle : {"-1", "x", "3601", ""}) {
        EXPECT_EQ(Command({"watch", "--settle", settle}, &err), 2) << settle << ": " << err;
        EXPECT_TRUE(Contains(err, "--settle")) << err;
    }
}

}  // namespace
}  // namespace repman
