// A report file that exists but cannot be read counts as free, from the listing as from opening
// each name. Root may read any file whatever its permission bits, so as root the probe runs in a
// child process that has given up root for an unprivileged user.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "reports/report_file_name.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The day directory as a path text on drive Z:, which maps to "/".
std::string ZText(const fs::path& host) {
    std::string text = "Z:" + host.string() + "/";
    for (char& c : text) {
        if (c == '/') c = '\\';
    }
    return text;
}

TEST(ReportNamePosix, FileThatCannotBeReadCountsAsFree) {
    test_support::TempEnvironment env;
    env.SetVariable("REPMAN_DRIVE_Z", std::nullopt);
    // A directory that an unprivileged user can reach: the test's own root may not be.
    std::string pattern = "/tmp/repman-unreadable-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path day = pattern;
    ::chmod(day.c_str(), 0755);
    const std::string stem = "Status [North] $";
    for (const char* sequence : {"A", "B", "C"}) {
        const fs::path file = day / (stem + sequence + ".xml");
        test_support::WriteFile(file, "report");
        ::chmod(file.c_str(), std::string(sequence) == "B" ? 0200 : 0644);  // B: written, not read
    }
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(day.c_str(), kNobody, kNobody), 0);
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (asRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(10);
        if (::geteuid() == 0) ::_exit(11);
        CString slowFirst, slowLast, fastFirst, fastLast;
        reports::ProbeSequenceOneByOne(ZText(day), stem, ".xml", slowFirst, slowLast);
        if (!reports::ProbeSequenceFromListing(ZText(day), stem, ".xml", fastFirst, fastLast)) ::_exit(12);
        if (slowFirst != "B" || slowLast != "A") ::_exit(13);
        if (fastFirst != slowFirst || fastLast != slowLast) ::_exit(14);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(day);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: could not give up root, 11: still root, 12: no listing, "
                                         "13: one by one did not find B free, 14: the listing answered otherwise";
}

}  // namespace
}  // namespace repman
