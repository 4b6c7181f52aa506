// The Windows command under Wine: `repman watch --once` with its run lock, and the failure log's
// Windows targets, a file and the debugger's output (OutputDebugStringA), each receiving the lines
// for a directory that cannot be made, a store that cannot be opened and an index that cannot be
// written.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;

// Runs the repman command as a child process and judges it by its exit code, its standard error
// and what it leaves on disk. One-shot commands go from the fixture through RunCommand, which
// waits for the process to end and fills an Outcome; a long-lived watcher is held by a class that
// ends it on destruction and is observed by polling its error file. Settings are made by earlier
// commands and read back by later ones, so a test must configure first and run afterwards. The two
// failure-log tests share one sequence of provoked failures and one check of the resulting text,
// and differ in where they collect it.
struct Outcome {
    // Keeps this value when the process could not be started; the tests expect 0 or 1, so a failed
    // start cannot pass for an answer of the command.
    DWORD code = 999;
    std::string err;
    std::string debugOutput;  // what the command sent to a debugger, one string after another
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The build gives the command as a path of the build machine; Wine shows that file system as Z:.
std::string CommandPath() {
    std::string path = REPMAN_CLI_PATH;
    // Only a path that begins with a slash gets the drive: /build/repman.exe becomes
    // Z:\build\repman.exe, while a path that already has a drive letter merely has its slashes
    // turned.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Quoted as the C run-time splits a command line: backslashes are doubled where a quote follows them.
std::string Quote(const std::string& argument) {
    std::string quoted = "\"";
    // Backslashes are held back as a count until the next character shows whether they need
    // doubling.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1, the odd one escaping the quote itself: one
        // backslash and a quote turn into three backslashes and a quote. Before any other
        // character they are written as they were.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// Runs the command with standard error in a file; with `debug`, as its debugger, collecting its
// OutputDebugStringA strings.
Outcome RunCommand(const std::vector<std::string>& args, const fs::path& errFile, bool debug = false) {
    std::string line = Quote(CommandPath());
    for (const auto& a : args) line += " " + Quote(a);
    // The TRUE makes the two handles inheritable; without it the child could not use the handles
    // named in its startup data, even though CreateProcessA is told to inherit.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // CREATE_ALWAYS empties the file, so each run's text stands alone although the fixture uses
    // one file name for all its commands.
    HANDLE err = ::CreateFileA(errFile.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Standard input and output both go to the null device: the command reads end of file at once,
    // and what it prints there is dropped.
    HANDLE none = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = none;
    startup.hStdOutput = none;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    // CreateProcessA takes a pointer to non-const characters, so the line is copied to a writable
    // buffer that needs its own terminator.
    std::vector<char> commandLine(line.begin(), line.end());
    commandLine.push_back('\0');
    // The null environment pointer lets the child inherit this process's environment, which is how
    // the REPMAN variables reach it. The debug flag makes this thread the debugger of that one
    // process and not of processes it starts in turn.
    if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, debug ? DEBUG_ONLY_THIS_PROCESS : 0,
                          nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start " << line << ": error " << ::GetLastError();
        ::CloseHandle(err);
        ::CloseHandle(none);
        return outcome;
    }
    if (debug) {
        // The child stands still at each debug event until it is continued, so this loop has to
        // run until the exit event; waiting for the process without serving its events would wait
        // for a stopped process.
        for (bool running = true; running;) {
            DEBUG_EVENT event{};
            // The 30 seconds count anew for each event, not for the whole run.
            if (!::WaitForDebugEvent(&event, 30000)) {
                ADD_FAILURE() << "no debug event for 30 s";
                break;
            }
            DWORD status = DBG_CONTINUE;
            switch (event.dwDebugEventCode) {
                case OUTPUT_DEBUG_STRING_EVENT: {
                    const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
                    // The string lies in the child's memory, so it is copied across by address and
                    // length, then cut to the bytes really read. The length can include the
                    // terminator, which is dropped below so that joined strings hold no zero bytes
                    // between them.
                    std::string text(info.nDebugStringLength, '\0');
                    SIZE_T read = 0;
                    ::ReadProcessMemory(process.hProcess, info.lpDebugStringData, text.data(), text.size(), &read);
                    text.resize(read);
                    if (!text.empty() && text.back() == '\0') text.pop_back();
                    outcome.debugOutput += text;
                    break;
                }
                case CREATE_PROCESS_DEBUG_EVENT:
                    // The debugger owns the file handle that comes with this event and with each
                    // loaded DLL; left open, they would pile up over the runs of a test.
                    if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
                    break;
                case LOAD_DLL_DEBUG_EVENT:
                    if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
                    break;
                case EXCEPTION_DEBUG_EVENT:
                    // The loader's breakpoint is ours to pass over; the command's own exceptions are its own.
                    if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
                        // Hands the exception back to the command's own handlers. Continuing with
                        // DBG_CONTINUE would mark it as handled and hide a crash from the exit
                        // code.
                        status = DBG_EXCEPTION_NOT_HANDLED;
                    }
                    break;
                case EXIT_PROCESS_DEBUG_EVENT:
                    // Ends the loop only after the exit event itself has been continued below,
                    // which the process needs to finish.
                    running = false;
                    break;
                default:
                    break;
            }
            ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        }
    }
    ::WaitForSingleObject(process.hProcess, 60000);
    ::GetExitCodeProcess(process.hProcess, &outcome.code);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(err);
    ::CloseHandle(none);
    // Read once the process has ended and the handle is closed, so the text is complete.
    outcome.err = ReadFile(errFile);
    return outcome;
}

// Gives each test a directory with two data files and both index switches on, configured through
// the command itself, so the settings pass from one process to the next through the store.
class WatchWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        env.SetVariable("REPMAN_LOG", std::nullopt);
        fs::create_directories(storage);
        WriteFile(storage / "a.05o", "data");
        WriteFile(storage / "b.05o", "data");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"set", "index-path", "D:\\storage\\"}, {"set", "reporting", "storage-index", "on"},
              {"set", "reporting", "storage-00index", "on"}}) {
            // The second call is evaluated only if the comparison fails; it repeats the command to
            // show its error text. A fatal failure here keeps the test body from running.
            ASSERT_EQ(Command(args).code, 0u) << Command(args).err;
        }
    }

    Outcome Command(const std::vector<std::string>& args, bool debug = false) {
        return RunCommand(args, env.Drive('E') / "stderr.txt", debug);
    }

    // The lock file every watcher of this store takes for its run.
    static fs::path LockFile() {
        // The lock's name is the settings key with separators and colons flattened to underscores,
        // so a key such as A\B:C gives A_B_C.watch-lock. It must match the name the command forms,
        // otherwise the lock test would hold a file nobody waits for.
        std::string key = std::getenv("REPMAN_SETTINGS");
        for (char& c : key) {
            if (c == '\\' || c == '/' || c == ':') c = '_';
        }
        return fs::path(std::getenv("LOCALAPPDATA")) / "repman" / (key + ".watch-lock");
    }

    TempEnvironment env;
    fs::path storage = fs::path("D:\\storage");
};

// The counts of 2 come from the two files made in SetUp. The second half turns both switches off
// and expects the refusal to show in the exit code as well as in the text.
TEST_F(WatchWin32, OnceMakesTheIndexAndAnswersWithItsResult) {
    const Outcome once = Command({"watch", "--once"});
    EXPECT_EQ(once.code, 0u) << once.err;
    EXPECT_TRUE(Contains(once.err, " run (start): index.htm lists 2 files, 00Index lists 2 files; ")) << once.err;
    EXPECT_TRUE(Contains(once.err, "; done")) << once.err;
    EXPECT_TRUE(fs::exists(storage / "00Index"));

    ASSERT_EQ(Command({"set", "reporting", "storage-index", "off"}).code, 0u);
    ASSERT_EQ(Command({"set", "reporting", "storage-00index", "off"}).code, 0u);
    const Outcome failed = Command({"watch", "--once"});
    EXPECT_EQ(failed.code, 1u) << failed.err;
    EXPECT_TRUE(Contains(failed.err, "failed: both index switches are off")) << failed.err;
}

TEST_F(WatchWin32, ARunWaitsForTheRunLockOfAnotherWatcher) {
    fs::create_directories(LockFile().parent_path());
    // Share mode 0 makes any other open of the file fail while this handle lives, which is what
    // holds the command back. OPEN_ALWAYS creates the file if no watcher has run yet.
    HANDLE held = ::CreateFileA(LockFile().string().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << LockFile();
    // Clears the way for both checks: the file must be absent while the lock is held and present
    // afterwards.
    fs::remove(storage / "00Index");
    // The main thread is blocked inside Command, so a second thread has to let go of the lock, or
    // the two would wait for each other.
    std::thread release([held] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        // The index is not made while the lock is held.
        EXPECT_FALSE(fs::exists(fs::path("D:\\storage") / "00Index"));
        ::CloseHandle(held);
    });
    const Outcome once = Command({"watch", "--once"});
    // Joined before the checks, since destroying a thread that is still joinable ends the test
    // program.
    release.join();
    EXPECT_EQ(once.code, 0u) << once.err;
    EXPECT_TRUE(fs::exists(storage / "00Index"));
}

// A watcher running in the background, its standard error in a file; ended when the test is done.
class Watcher {
public:
    // Starts the process and returns at once. If the start fails, m_process stays zeroed, so
    // Running answers false and the destructor has no process to end.
    Watcher(const std::vector<std::string>& args, const fs::path& errFile) {
        std::string line = Quote(CommandPath());
        for (const auto& a : args) line += " " + Quote(a);
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        m_err = ::CreateFileA(errFile.string().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        m_none = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = m_none;
        startup.hStdOutput = m_none;
        startup.hStdError = m_err;
        std::vector<char> commandLine(line.begin(), line.end());
        commandLine.push_back('\0');
        if (!::CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                              &m_process)) {
            ADD_FAILURE() << "cannot start " << line << ": error " << ::GetLastError();
        }
    }
    // TerminateProcess only requests the end; the wait lets the process go before its handles are
    // closed and the test's directories are cleared away.
    ~Watcher() {
        if (m_process.hProcess) {
            ::TerminateProcess(m_process.hProcess, 0);
            ::WaitForSingleObject(m_process.hProcess, 10000);
            ::CloseHandle(m_process.hProcess);
            ::CloseHandle(m_process.hThread);
        }
        ::CloseHandle(m_err);
        ::CloseHandle(m_none);
    }
    // A copy would close the same handles a second time.
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // A wait of zero milliseconds is a poll: a timeout means the process has not ended.
    bool Running() const { return m_process.hProcess && ::WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT; }

private:
    PROCESS_INFORMATION m_process{};
    HANDLE m_err = INVALID_HANDLE_VALUE;
    HANDLE m_none = INVALID_HANDLE_VALUE;
};

// Polls every 50 ms and asks once more after the deadline, so a condition met during the last
// sleep still counts. The condition is asked at least once, even with a limit of zero.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// The run lines of a watcher's standard error.
std::vector<std::string> RunLines(const std::string& err) {
    std::vector<std::string> runs;
    std::size_t start = 0;
    while (start < err.size()) {
        const auto end = err.find('\n', start);
        const std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a newline is taken too, so a line still being written can appear;
        // callers that need a whole run also look for its closing "; done".
        if (Contains(line, " run (")) runs.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return runs;
}

// Changes of the index directory start a run, also after the directory was removed and made
// again, or moved aside with a new one in its place; a removed directory is not kept from going.
TEST_F(WatchWin32, FollowsItsDirectoryThroughChangesRemovalMoveAndRecreation) {
    ASSERT_EQ(Command({"set", "index-update", "0"}).code, 0u);
    const fs::path errFile = env.Drive('E') / "watch.txt";
    Watcher watcher({"watch", "--settle", "0.2"}, errFile);
    // Looks at the newest run line only. The awaited counts go 2, 3, 1, 2, each unlike the one
    // before, so an old line cannot satisfy the next step.
    const auto lastRunLists = [&](const std::string& listed) {
        const auto runs = RunLines(ReadFile(errFile));
        return !runs.empty() && Contains(runs.back(), listed) && Contains(runs.back(), "; done");
    };
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 2 files"); })) << ReadFile(errFile);
    ASSERT_TRUE(watcher.Running()) << ReadFile(errFile);

    WriteFile(storage / "c.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 3 files"); })) << ReadFile(errFile);

    fs::remove_all(storage);
    // The name is free again once the watcher has let go of the removed directory.
    ASSERT_TRUE(WaitFor([&] {
        // Until the old directory is really gone, creation fails; the error code turns that into
        // false and another poll instead of an exception.
        std::error_code error;
        return fs::create_directory(storage, error);
    })) << ReadFile(errFile);
    WriteFile(storage / "new1.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 1 file,"); })) << ReadFile(errFile);

    // The moved directory keeps one data file while the new one gets two, so a watcher still
    // following the moved one could not report 2.
    fs::rename(storage, fs::path("D:\\storage.old"));
    fs::create_directory(storage);
    WriteFile(storage / "new2.05o", "data");
    WriteFile(storage / "new3.05o", "data");
    ASSERT_TRUE(WaitFor([&] { return lastRunLists("index.htm lists 2 files"); })) << ReadFile(errFile);
    for (const std::string& run : RunLines(ReadFile(errFile))) EXPECT_TRUE(Contains(run, "; done")) << run;
    EXPECT_TRUE(watcher.Running());
}

// The three failures, each with the command's answer; what `collect` gives back after each.
std::string ProvokeFailures(TempEnvironment& env, const fs::path& storage,
                            const std::function<std::string(const std::vector<std::string>&, DWORD)>& run) {
    std::string log;
    // A plain file stands where a directory is needed, so nothing can be created below it. Setting
    // the path still succeeds; report-dir is the step that fails.
    WriteFile("D:\\blocker", "a file where the report root should be");
    log += run({"set", "root-path", "D:\\blocker\\"}, 0);
    log += run({"report-dir"}, 1);
    // A directory bearing the index's name cannot be opened as a file for writing.
    fs::create_directory(storage / "index.htm");
    log += run({"index"}, 1);
    // Comes last because the earlier steps need the store for their settings; it is unblocked
    // again before returning.
    env.BlockStore();
    log += run({"show"}, 1);
    env.UnblockStore();
    return log;
}

// Each expected text stops at the colon before the reason, so the wording of the system's message
// does not matter.
void ExpectTheThreeLines(const std::string& log, const std::string& target) {
    for (const char* what : {"make report directory: D:\\blocker\\Reports\\: ", "write index: D:\\storage\\index.htm: ",
                             "open settings store: HKEY_CURRENT_USER\\"}) {
        EXPECT_TRUE(Contains(log, what)) << target << " lacks \"" << what << "\":\n" << log;
    }
    // Lines end as Windows text lines do.
    EXPECT_TRUE(Contains(log, "\r\n")) << log;
}

TEST_F(WatchWin32, TheLogFileGetsOneLinePerFailure) {
    const fs::path file = "E:\\repman.log";
    env.SetVariable("REPMAN_LOG", file.string());
    ProvokeFailures(env, storage, [&](const std::vector<std::string>& args, DWORD code) {
        const Outcome outcome = Command(args);
        EXPECT_EQ(outcome.code, code) << outcome.err;
        // The evidence is in the log file, so nothing is collected per command.
        return std::string();
    });
    ExpectTheThreeLines(ReadFile(file), "the log file");
}

TEST_F(WatchWin32, TheDebuggerGetsOneStringPerFailure) {
    env.SetVariable("REPMAN_LOG", "debug");
    const std::string log = ProvokeFailures(env, storage, [&](const std::vector<std::string>& args, DWORD code) {
        // Each command runs under the debugger, so its strings arrive in the Outcome and are
        // joined in the order of the failures.
        const Outcome outcome = Command(args, true);
        EXPECT_EQ(outcome.code, code) << outcome.err;
        EXPECT_FALSE(Contains(outcome.err, "repman[")) << outcome.err;
        return outcome.debugOutput;
    });
    ExpectTheThreeLines(log, "the debugger's output");
}

}  // namespace
}  // namespace repman
