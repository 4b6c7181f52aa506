// The failure log (REPMAN_LOG), seen through the command as an operator sees it: each target
// gets one line per failure with the operation, the path and the system's reason; unset, nothing
// is logged; and the log never costs an operation its result.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;

// What one run of the command leaves to check. Standard output is discarded by Run, so only
// standard error is kept; code stays -1 when the shell did not exit normally.
struct Outcome {
    int code = -1;
    bool signalled = false;
    std::string err;
};

using test_support::ShellQuote;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Picks the log's lines out of mixed output by their process tag. The command's own messages start
// with "repman: " and have no bracket after the name, so "repman: GetReportDirectory failed" is
// passed over.
std::vector<std::string> LogLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (Contains(line, "repman[")) lines.push_back(line);
    }
    return lines;
}

// The system log's side of the socket: a datagram socket of the test's own.
class SystemLog {
public:
    explicit SystemLog(const fs::path& path) : m_path(path) {
        // Non-blocking, so that the read loop in Received ends once the queue is empty instead of
        // waiting for another message.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The structure is zeroed and at most one byte less than the field is copied, so the path
        // stays terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    }
    ~SystemLog() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    SystemLog(const SystemLog&) = delete;
    SystemLog& operator=(const SystemLog&) = delete;

    // Every message received so far, one per line.
    std::string Received() {
        // Each recv takes one whole datagram; anything past 4096 bytes of it would be dropped.
        char buffer[4096];
        ssize_t length;
        while ((length = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0) m_received += std::string(buffer, length) + "\n";
        // Returns everything since the socket was bound, not only what this call read, so draining
        // it between runs loses nothing for the final check.
        return m_received;
    }

private:
    fs::path m_path;
    int m_fd = -1;
    std::string m_received;
};

class Log : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        // Cleared before the commands below, so that setting up writes to no log that the outer
        // environment names.
        env.SetVariable("REPMAN_LOG", std::nullopt);
        storage = env.Root() / "storage";
        fs::create_directories(storage);
        env.SetVariable("REPMAN_DRIVE_S", storage.string());
        Run({"set", "index-path", "S:\\"});
        Run({"set", "reporting", "storage-index", "on"});
        Run({"set", "reporting", "storage-00index", "on"});
        // A path through a plain file fails with "Not a directory" for every user, root included,
        // where a permission would not stop root.
        WriteFile(env.Drive('D') / "blocker", "a file where the report root should be");
        Run({"set", "root-path", "D:\\blocker\\"});
    }

    // Runs the command through a shell and waits for it. The prefix goes in unquoted, so it may
    // hold shell code such as "ulimit -f 2; exec ", while the program and its arguments are
    // quoted. Each run overwrites stderr.txt, so it is read before the next one.
    Outcome Run(const std::vector<std::string>& args, const std::string& prefix = "") {
        const fs::path err = env.Root() / "stderr.txt";
        std::string command = prefix + ShellQuote(REPMAN_CLI_PATH);
        for (const auto& arg : args) command += " " + ShellQuote(arg);
        command += " >/dev/null 2>" + ShellQuote(err.string()) + " </dev/null";
        const int status = std::system(("sh -c " + ShellQuote(command)).c_str());
        Outcome outcome;
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // A shell reports a child that signal n ended as 128 + n; SIGXFSZ, 25 on Linux, would give
        // 153.
        outcome.signalled = WIFEXITED(status) && WEXITSTATUS(status) > 128;
        outcome.err = ReadFile(err);
        // Empty unless a test sets it, so the runs in SetUp skip it.
        if (afterEachRun) afterEachRun();
        return outcome;
    }

    // The three failures an operator most needs explained, each with the command's answer.
    std::string ProvokeFailures() {
        // Gathers the standard error of all three runs. With the log on stderr it holds the log
        // lines too; with another target, or none, it must hold no log line.
        std::string err;
        const Outcome dir = Run({"report-dir"});
        EXPECT_EQ(dir.code, 1) << dir.err;
        err += dir.err;
        // A directory where the page belongs makes its write fail with "Is a directory".
        fs::create_directory(storage / "index.htm");
        WriteFile(storage / "a.05o", "data");
        const Outcome index = Run({"index"});
        EXPECT_EQ(index.code, 1) << index.err;
        err += index.err;
        // Blocked last, because the two runs before it need the paths that SetUp put in the store.
        env.BlockStore();
        const Outcome store = Run({"show"});
        EXPECT_EQ(store.code, 1) << store.err;
        err += store.err;
        env.UnblockStore();
        return err;
    }

    // Looks for each failure with its operation, path and reason on one and the same line. Text
    // between the two parts is not compared and further lines are allowed, so one check serves
    // every target. The paths are wanted both in drive form and, in parentheses, as the host sees
    // them.
    void ExpectTheThreeLines(const std::string& log, const std::string& target) {
        const std::string storage_ = storage.string();
        const std::vector<std::pair<std::string, std::string>> wanted = {
            {"make report directory: D:\\blocker\\Reports\\ (" + env.Drive('D').string() + "/blocker/Reports/): ",
             "Not a directory"},
            {"write index: S:\\index.htm (" + storage_ + "/index.htm): ", "Is a directory"},
            {"settings store: " + env.StoreFile().string(), "unable to open database file"},
        };
        for (const auto& [what, why] : wanted) {
            bool found = false;
            for (const std::string& line : LogLines(log)) {
                if (Contains(line, what) && Contains(line, why)) found = true;
            }
            EXPECT_TRUE(found) << target << " lacks \"" << what << "..." << why << "\":\n" << log;
        }
    }

    TempEnvironment env;
    fs::path storage;
    std::function<void()> afterEachRun;
};

TEST_F(Log, StandardErrorGetsOneLinePerFailure) {
    env.SetVariable("REPMAN_LOG", "stderr");
    const std::string err = ProvokeFailures();
    ExpectTheThreeLines(err, "stderr");
    // Each line is stamped with the local time and the process.
    for (const std::string& line : LogLines(err)) {
        // A stamp such as 2005-03-07T10:00:00 has 19 characters, so the first one outside the set
        // is the space at index 19.
        EXPECT_EQ(line.find_first_not_of("0123456789-T:"), 19u) << line;
        EXPECT_TRUE(Contains(line, " repman[")) << line;
    }
}

TEST_F(Log, AFileGetsTheLinesAppended) {
    const fs::path file = env.Root() / "repman.log";
    // Earlier content must still open the file afterwards, which shows that the log is appended to
    // and not truncated.
    WriteFile(file, "kept line\n");
    env.SetVariable("REPMAN_LOG", file.string());
    const std::string err = ProvokeFailures();
    EXPECT_TRUE(LogLines(err).empty()) << err;
    const std::string log = ReadFile(file);
    EXPECT_EQ(log.rfind("kept line\n", 0), 0u) << log;
    ExpectTheThreeLines(log, "the log file");
}

// The leading number of a message is its priority: the user facility, 1 times 8, plus warning, 4,
// gives 12.
TEST_F(Log, TheSystemLogGetsTheLinesWithAPriority) {
    const fs::path socket = env.Root() / "log.socket";
    // Bound before any command runs, since a datagram sent to a path without a socket is refused.
    SystemLog systemLog(socket);
    env.SetVariable("REPMAN_LOG", "syslog");
    env.SetVariable("REPMAN_LOG_SYSLOG_SOCKET", socket.string());
    // Read as a system log reads: a queue left full loses the lines that do not fit.
    afterEachRun = [&] { systemLog.Received(); };
    const std::string err = ProvokeFailures();
    EXPECT_TRUE(LogLines(err).empty()) << err;
    const std::string log = systemLog.Received();
    ExpectTheThreeLines(log, "the system log");
    // LOG_USER | LOG_WARNING; the system log adds its own time.
    for (const std::string& line : LogLines(log)) EXPECT_EQ(line.rfind("<12>repman[", 0), 0u) << line;
}

TEST_F(Log, UnsetNothingIsLogged) {
    const std::string err = ProvokeFailures();
    EXPECT_TRUE(LogLines(err).empty()) << err;
    // The command's own answer does not depend on the log being set.
    EXPECT_TRUE(Contains(err, "repman: GetReportDirectory failed")) << err;
}

TEST_F(Log, ALogFileThatCannotBeOpenedIsNamedAndTheLinesGoToStandardError) {
    // The parent directory does not exist, so opening the file fails for every user.
    env.SetVariable("REPMAN_LOG", (env.Root() / "no such directory" / "repman.log").string());
    const Outcome dir = Run({"report-dir"});
    EXPECT_EQ(dir.code, 1);
    EXPECT_TRUE(Contains(dir.err, "cannot open the log file " + (env.Root() / "no such directory").string()))
        << dir.err;
    EXPECT_TRUE(Contains(dir.err, "make report directory: D:\\blocker\\Reports\\")) << dir.err;
}

TEST_F(Log, AFullDiskUnderTheLogCostsTheLineAndNothingElse) {
    // The store and the day of the report directory exist already; the log file is past the size
    // limit, so its write fails, and with SIGXFSZ left at its default it would end the command.
    Run({"report-dir"});
    const fs::path file = env.Root() / "full.log";
    WriteFile(file, std::string(4096, 'x'));
    env.SetVariable("REPMAN_LOG", file.string());
    // The limit counts blocks of 512 or 1024 bytes, depending on the shell, so it is at most 2048
    // bytes and the 4096-byte file is already past it. exec lets the command take the shell's
    // place with the limit in force.
    const Outcome dir = Run({"report-dir"}, "ulimit -f 2; exec ");
    EXPECT_FALSE(dir.signalled) << dir.code;
    EXPECT_EQ(dir.code, 1) << dir.err;
    EXPECT_TRUE(Contains(dir.err, "repman: GetReportDirectory failed")) << dir.err;
    // An unchanged size shows that no part of the line was written.
    EXPECT_EQ(fs::file_size(file), 4096u);
}

TEST_F(Log, ASaveThatDidNotReachTheStoreIsLogged) {
    env.SetVariable("REPMAN_LOG", "stderr");
    // The store cannot grow past 4 KiB, so a long header cannot be written (SIGXFSZ ignored: the
    // write fails, as on a full disk).
    const Outcome set = Run({"set", "index-header", "1", std::string(20000, 'h')}, "trap '' XFSZ; ulimit -f 4; exec ");
    EXPECT_EQ(set.code, 1) << set.err;
    bool found = false;
    for (const std::string& line : LogLines(set.err)) {
        if (Contains(line, "settings store: " + env.StoreFile().string() + " [Reports]: ")) found = true;
    }
    EXPECT_TRUE(found) << set.err;
}

TEST_F(Log, ARefusedAccountingRecordAndANameLeftOutAreLoggedAndNoNameForgesALine) {
    env.SetVariable("REPMAN_LOG", "stderr");
    // Replaces the blocked root from SetUp, so that the report directory can be made this time.
    Run({"set", "root-path", "D:\\reports\\"});
    // The fixed time settles the path used below: 2005-03-07 gives Year.05, Month.Mar, Day.07 and
    // the file name Accounting050307.txt.
    const Outcome dir = Run({"report-dir", "--time", "2005-03-07T10:00:00"});
    ASSERT_EQ(dir.code, 0) << dir.err;
    const fs::path day = env.Drive('D') / "reports/Reports/Year.05/Month.Mar/Day.07";
    // A directory under the record's own name makes the write fail.
    fs::create_directories(day / "Accounting050307.txt");
    const Outcome record = Run({"accounting", "--second-time", "2005-03-07T10:00:00"});
    EXPECT_EQ(record.code, 1);
    EXPECT_TRUE(Contains(record.err, "write accounting record: D:\\reports\\Reports\\Year.05\\Month.Mar\\Day.07\\"
                                     "Accounting050307.txt"))
        << record.err;
    EXPECT_TRUE(Contains(record.err, "Is a directory")) << record.err;

    WriteFile(storage / "a.05o", "data");
    // The backslash gets the name left out of the index; the newline would put "repman[1]: forged"
    // at the start of a line of its own if it were logged as it is.
    WriteFile(storage / "evil\\name\nrepman[1]: forged", "data");
    const Outcome index = Run({"index"});
    // Leaving a name out is logged but does not fail the run.
    EXPECT_EQ(index.code, 0) << index.err;
    const std::vector<std::string> lines = LogLines(index.err);
    // A raw newline would split the entry into two lines that both hold "repman[", and the count
    // would be 2. ASSERT, because lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u) << index.err;
    // The newline must come out as the four characters \x0A, while the backslash in the name stays
    // as it is.
    EXPECT_TRUE(Contains(lines[0], "list directory: S:\\evil\\name\\x0Arepman[1]: forged")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "left out: the name holds a backslash")) << lines[0];
}

}  // namespace
}  // namespace repman
