// The accounting file against other processes and against a write that fails part way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "platform/platform.h"
#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

using test_support::InChild;

class AccountingFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
        const CString texts[4] = {"S", "L", "M", "K"};
        ASSERT_EQ(manager.SetAccountingInfo(texts), 0);
        // The first record makes the directories and the copy, and clears the stored switch.
        ASSERT_EQ(Write(), 0);
        before = ReadFile(File());
        ASSERT_FALSE(before.empty());
    }

    int32_t Write(const CString& shortText = "(XYZ)") {
        return manager.WriteAccountingRecord(shortText, "A", &first, &second, 42, "B", "C", "D", "E", "");
    }
    fs::path File() const {
        return env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.05" / "Accounting040305.txt";
    }

    TempEnvironment env;
    CRepMan manager;
    const mTime first{mTime::FromFields(2004, 3, 5, 10, 20, 30.7)};
    const mTime second{mTime::FromFields(2004, 3, 5, 11, 0, 0)};
    std::string before;
};

// Another process that takes the file and holds it until released: `take` runs in the child and
// says whether it got hold of the file.
class HolderProcess {
public:
    template <typename Take>
    explicit HolderProcess(Take take) {
        if (::pipe(m_toParent) != 0 || ::pipe(m_toChild) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            const char ready = take() ? 'y' : 'n';
            (void)!::write(m_toParent[1], &ready, 1);
            char release;
            (void)!::read(m_toChild[0], &release, 1);
            ::_exit(0);
        }
    }
    ~HolderProcess() { Release(); }
    HolderProcess(const HolderProcess&) = delete;
    HolderProcess& operator=(const HolderProcess&) = delete;

    // Whether the child is holding the file.
    bool Holding() {
        char ready = 0;
        return m_pid > 0 && ::read(m_toParent[0], &ready, 1) == 1 && ready == 'y';
    }
    // Lets the child end and waits for it; true when it ended normally.
    bool Release() {
        if (m_pid <= 0) return false;
        const bool told = ::write(m_toChild[1], "x", 1) == 1;
        int status = 0;
        const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
        m_pid = -1;
        for (int fd : {m_toParent[0], m_toParent[1], m_toChild[0], m_toChild[1]}) ::close(fd);
        return told && ended;
    }

private:
    int m_toParent[2] = {-1, -1};
    int m_toChild[2] = {-1, -1};
    pid_t m_pid = -1;
};

TEST_F(AccountingFile, HeldByAnotherProcessGivesFailureAndLeavesTheFileUnchanged) {
    const std::string host = File().string();
    // Another program that opens the file and locks it, as the writer itself does.
    HolderProcess holder([&] {
        const int fd = ::open(host.c_str(), O_WRONLY | O_APPEND);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.Holding());

    EXPECT_EQ(Write(), -1);
    EXPECT_EQ(ReadFile(File()), before);

    ASSERT_TRUE(holder.Release());
    EXPECT_EQ(Write(), 0) << "the lock went with the other process";
    EXPECT_EQ(ReadFile(File()), before + before);
}

TEST_F(AccountingFile, WriterInAnotherProcessKeepsTheFileFromThisOne) {
    platform::ExclusiveAppendFile file;
    HolderProcess holder(
        [&] { return file.Open("D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\Accounting040305.txt"); });
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(Write(), -1);
    EXPECT_EQ(ReadFile(File()), before);
    ASSERT_TRUE(holder.Release());
}

// Processes of a host writing their records of one day at the same moment: each waits for the
// others instead of losing its records.
TEST_F(AccountingFile, EightProcessesAtOnceLoseNoRecord) {
    constexpr int kProcesses = 8;
    constexpr int kRecords = 100;
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char go;
            (void)!::read(start[0], &go, 1);  // returns when the parent closes its end
            int refused = 0;
            for (int i = 0; i < kRecords; ++i) {
                const CString name = "P" + std::to_string(p);
                if (manager.WriteAccountingRecord("(XYZ)", name.c_str(), &first, &second, i, "B", "C", "D", "E", "") !=
                    0) {
                    ++refused;
                }
            }
            ::_exit(refused > 100 ? 100 : refused);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    int refused = 0;
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        refused += WEXITSTATUS(status);
    }
    EXPECT_EQ(refused, 0);

    // Each record is one whole line, written once: the file is the first record and then, in some
    // order, every line of every process.
    std::multiset<std::string> expected;
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kRecords; ++i) {
            expected.insert("P" + std::to_string(p) + ";05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;" +
                            std::to_string(i) + ";XYZ;E;K");
        }
    }
    const std::string text = ReadFile(File());
    ASSERT_EQ(text.compare(0, before.size(), before), 0);
    std::multiset<std::string> found;
    std::istringstream lines(text.substr(before.size()));
    for (std::string line; std::getline(lines, line);) found.insert(line);
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_TRUE(found == expected) << "a record is torn, missing or written twice";
}

TEST_F(AccountingFile, PipeInPlaceOfTheDayFileIsRefusedWithoutWaiting) {
    // Opening a named pipe for writing waits for a reader; the writer answers at once instead.
    const mTime nextDay(mTime::FromFields(2004, 3, 6, 11, 0, 0));
    const fs::path pipe = File().parent_path().parent_path() / "Day.06" / "Accounting040306.txt";
    fs::create_directories(pipe.parent_path());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(manager.WriteAccountingRecord("(XYZ)", "A", &first, &nextDay, 42, "B", "C", "D", "E", ""), -1);
    EXPECT_TRUE(fs::is_fifo(pipe));
}

TEST_F(AccountingFile, WriteCutShortByAFileSizeLimitLeavesTheFileAsItWas) {
    // Room for a few more bytes, not for another line: the write comes up short, then fails.
    const rlim_t limit = static_cast<rlim_t>(before.size() + 10);
    const int answer = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 100;
        return Write() == -1 ? 1 : 0;
    });
    EXPECT_EQ(answer, 1) << "the record is reported as not written";
    EXPECT_EQ(ReadFile(File()), before) << "no part of the line is left behind";

    EXPECT_EQ(Write(), 0) << "the next record after the failure is whole";
    EXPECT_EQ(ReadFile(File()), before + before);
}

TEST_F(AccountingFile, FileSizeLimitGivesFailureNotTheEndOfTheHost) {
    // The host's own handling of SIGXFSZ, the default one, ends the process: the library holds the
    // signal back while it writes and answers -1.
    const rlim_t limit = static_cast<rlim_t>(before.size() + 10);
    const int answer = InChild([&] {
        ::signal(SIGXFSZ, SIG_DFL);
        struct rlimit r {limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 100;
        const bool refused = Write() == -1;
        // Nothing raised by the refused write is left pending for the host to meet later.
        sigset_t pending;
        sigpending(&pending);
        return refused && !sigismember(&pending, SIGXFSZ) ? 1 : 0;
    });
    EXPECT_EQ(answer, 1) << "-1 from the writer, and the process lives on";
    EXPECT_EQ(ReadFile(File()), before);
}

TEST_F(AccountingFile, FirstRecordOfADayThatCannotBeWrittenLeavesNoFile) {
    const mTime nextDay{mTime::FromFields(2004, 3, 6, 11, 0, 0)};
    const fs::path day = env.Drive('D') / "Data" / "Reports" / "Year.04" / "Month.Mar" / "Day.06";
    const int answer = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r {0, 0};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 100;
        return manager.WriteAccountingRecord("x", "A", &first, &nextDay, 1, "B", "C", "D", "E", "") == -1 ? 1 : 0;
    });
    EXPECT_EQ(answer, 1) << "the record is reported as not written";
    EXPECT_TRUE(fs::is_directory(day)) << "the day directory stays";
    EXPECT_FALSE(fs::exists(day / "Accounting040306.txt")) << "no empty day file is left behind";
    EXPECT_EQ(ReadFile(File()), before) << "the other day's file is untouched";
}

TEST_F(AccountingFile, AppendWholeCutsBackOnAFailedWrite) {
    WriteFile(env.Drive('D') / "plain.txt", "012345678\n");
    const int answer = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit r {12, 12};
        if (::setrlimit(RLIMIT_FSIZE, &r) != 0) return 100;
        platform::ExclusiveAppendFile file;
        if (!file.Open("D:\\plain.txt")) return 101;
        const bool shortWrite = file.AppendWhole("abcdef\n");
        const bool fits = file.AppendWhole("x");
        return (!shortWrite && fits && file.Close()) ? 1 : 0;
    });
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(ReadFile(env.Drive('D') / "plain.txt"), "012345678\nx");
}

}  // namespace
}  // namespace repman
