// The file a commit replaces: held across the rename only when it is a large regular file, and
// closed after the call, so that freeing its blocks costs the call nothing, yet nothing stays
// open once the releaser has run.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;

// The descriptors of this process, by number, and of those the ones open on the file (dev, ino).
std::vector<int> OpenDescriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    // Without a readable /proc the list comes back empty, and DescriptorsOn then finds nothing.
    if (dir == nullptr) return fds;
    // The listing shows the descriptor opened to read it. It is closed again before the return, so
    // counting it would put one number too many in every answer.
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        // The entries "." and ".." are no numbers: atoi would turn them into 0, a descriptor that
        // may well be open.
        if (e->d_name[0] == '.') continue;
        const int fd = std::atoi(e->d_name);
        if (fd != own) fds.push_back(fd);
    }
    ::closedir(dir);
    return fds;
}

// Gives the whole status of each match rather than its number, so that a caller can also check the
// link count and the blocks of a file that no longer has a name.
std::vector<struct stat> DescriptorsOn(dev_t device, ino_t inode) {
    std::vector<struct stat> found;
    for (const int fd : OpenDescriptors()) {
        struct stat st {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // stat follows the /proc link to the open file itself, which works even after its last
        // name is gone. Device and inode must both match, since an inode number is unique only
        // within one file system.
        if (::stat(link.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode) found.push_back(st);
    }
    return found;
}

// One whole commit; the first step that fails ends it with false.
bool Replace(const std::string& pathText, const std::string& text) {
    ReplacementFile file;
    return file.Open(pathText) && file.Write(text) && file.Commit();
}

// The members are initialised in the order they stand: env must come before dir, which asks it for
// the drive's host directory.
class ReplacedFile : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(dir); }
    // A failed ASSERT leaves the test early, and the hook would then still refer to locals that
    // are gone.
    void TearDown() override { SetCommitHookForTests(nullptr); }

    TempEnvironment env;
    std::filesystem::path dir = env.Drive('D') / "Index";
    std::string target = "D:\\Index\\index.htm";
};

TEST_F(ReplacedFile, OnlyALargeRegularFileIsHeldAcrossTheRenameAndItIsClosedAfterTheCall) {
    const std::string large(3 << 20, 'o');
    // The make functions are plain pointers, so their lambdas can capture nothing; that is why the
    // directory and the large text are passed in.
    const struct {
        const char* what;
        void (*make)(const std::filesystem::path& dir, const std::string& large);
        bool held;
    } cases[] = {
        {"large file", [](const auto& d, const auto& l) { WriteFile(d / "index.htm", l); }, true},
        {"small file", [](const auto& d, const auto&) { WriteFile(d / "index.htm", "old"); }, false},
        {"link to a large file",
         [](const auto& d, const auto& l) {
             WriteFile(d / "elsewhere", l);
             std::filesystem::create_symlink(d / "elsewhere", d / "index.htm");
         },
         false},
        {"named pipe", [](const auto& d, const auto&) { ASSERT_EQ(::mkfifo((d / "index.htm").c_str(), 0600), 0); },
         false},
        {"nothing", [](const auto&, const auto&) {}, false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty directory, so the count of names at the end belongs to
        // that case alone.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        c.make(dir, large);
        struct stat old {};
        // lstat, so that for a link the identity noted is the link's own and not that of the large
        // file behind it.
        const bool existed = ::lstat((dir / "index.htm").c_str(), &old) == 0;

        std::vector<struct stat> heldAtRename;
        SetCommitHookForTests([&](const std::string&, CommitStep step) {
            // At this step the new file has the name already, so a match on the old inode means
            // that the commit kept a descriptor on it.
            if (step == CommitStep::AfterRename && existed) heldAtRename = DescriptorsOn(old.st_dev, old.st_ino);
        });
        ASSERT_TRUE(Replace(target, "new")) << c.what;
        SetCommitHookForTests(nullptr);

        // ASSERT rather than EXPECT, because the lines below read element 0.
        ASSERT_EQ(heldAtRename.size(), c.held ? 1u : 0u) << c.what;
        if (c.held) {
            // Out of the directory, with its blocks still its own until the close.
            EXPECT_EQ(heldAtRename[0].st_nlink, 0u) << c.what;
            // st_blocks counts units of 512 bytes: 3 MiB fill 6144 of them, and half, 3072, is
            // enough to show that the data has not been freed.
            EXPECT_GE(heldAtRename[0].st_blocks * 512, static_cast<off_t>(large.size()) / 2) << c.what;
        }
        // The close may come after Commit has returned; looking for descriptors before this wait
        // would be a race.
        WaitForReleasedFilesForTests();
        if (existed) {
            EXPECT_TRUE(DescriptorsOn(old.st_dev, old.st_ino).empty()) << c.what << ": still open after the releaser ran";
        }
        EXPECT_EQ(ReadFile(dir / "index.htm"), "new") << c.what;
        // symlink_status does not follow links, so a link left in place would fail here even if
        // its target read "new".
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "index.htm"))) << c.what;
        if (std::filesystem::exists(dir / "elsewhere")) {
            EXPECT_EQ(ReadFile(dir / "elsewhere"), large) << c.what << ": the link's file is not the index";
        }
        // A working file left behind by the commit would show as an extra name; only the link case
        // has a second one, "elsewhere".
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names.size(), std::filesystem::exists(dir / "elsewhere") ? 2u : 1u) << c.what;
    }
}

TEST_F(ReplacedFile, ManyCommitsOverLargeFilesLeaveNoDescriptorOpen) {
    const std::size_t before = OpenDescriptors().size();
    for (int i = 0; i < 40; ++i) {
        // The first round finds no file to replace, the other 39 do. Length and letter change with
        // i, so the final content tells which commit came last.
        ASSERT_TRUE(Replace(target, std::string((1 << 20) + i, static_cast<char>('a' + i % 26)))) << i;
    }
    WaitForReleasedFilesForTests();
    EXPECT_EQ(OpenDescriptors().size(), before);
    // The last i is 39, and 39 % 26 = 13 makes the letter 'n'.
    EXPECT_EQ(ReadFile(dir / "index.htm"), std::string((1 << 20) + 39, 'n'));
}

// A child made while the releaser may still be closing has no such thread: its own commits and its
// end must not wait for one.
TEST_F(ReplacedFile, AChildOfForkCommitsAndEndsWithoutTheParentsReleaser) {
    for (int round = 0; round < 5; ++round) {
        // From the second round on this replaces the 2 MiB file the last child left, so the fork
        // comes right after a large file was replaced.
        ASSERT_TRUE(Replace(target, std::string(2 << 20, 'p')));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The first commit replaces the parent's 'p' file and the second the child's own 'c'
            // file, so the parent must find 'd' afterwards.
            const bool ok = Replace(target, std::string(2 << 20, 'c')) && Replace(target, std::string(2 << 20, 'd'));
            std::exit(ok ? 0 : 1);  // runs the static objects' destructors, the releaser's too
        }
        int status = 0;
        // A child stuck on its way out would keep the test waiting here.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << round;
        EXPECT_EQ(ReadFile(dir / "index.htm"), std::string(2 << 20, 'd')) << round;
    }
    WaitForReleasedFilesForTests();
}

}  // namespace
}  // namespace repman::platform
