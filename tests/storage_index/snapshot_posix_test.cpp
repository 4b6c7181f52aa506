// The snapshot's statuses against the system's own stat, and the entries the directory's type
// marks cannot tell apart: links, pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

#include "storage_index/snapshot.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using storage_index::IndexSnapshot;
using test_support::Copy;
using test_support::IndexDirectory;
using test_support::TempEnvironment;

TEST(SnapshotPosix, EachEntryCarriesItsFilesIdentityTimesAndSize) {
    TempEnvironment env;
    IndexDirectory dir(env);
    dir.Add("a.04o", 4097);
    std::filesystem::create_directories(dir.Host() / "sub");
    std::filesystem::create_directory_symlink("sub", dir.Host() / "to-sub");
    std::filesystem::create_symlink("a.04o", dir.Host() / "to-a");
    std::filesystem::create_symlink("nowhere", dir.Host() / "dangling");
    ASSERT_EQ(::mkfifo((dir.Host() / "pipe").c_str(), 0600), 0);

    const IndexSnapshot snapshot = IndexSnapshot::Read(dir.Text(), {"*.*"});
    // A link to a directory and one to nothing are left out; a link to a file stands with the
    // file's status; a pipe is listed without being opened.
    ASSERT_EQ(snapshot.Rows(), 3u);
    EXPECT_EQ(snapshot.Row(0).Name(), "a.04o");
    EXPECT_EQ(snapshot.Row(1).Name(), "pipe");
    EXPECT_EQ(snapshot.Row(2).Name(), "to-a");
    EXPECT_EQ(snapshot.Listed(), 5u);

    struct stat st {};
    ASSERT_EQ(::stat((dir.Host() / "a.04o").c_str(), &st), 0);
    for (const std::size_t row : {0u, 2u}) {
        const platform::EntryStatus& status = snapshot.Row(row).status;
        EXPECT_EQ(Copy(status.size), 4097);
        EXPECT_EQ(Copy(status.fileId), static_cast<uint64_t>(st.st_ino));
        EXPECT_EQ(Copy(status.device), (static_cast<uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev));
        EXPECT_EQ(Copy(status.modification.seconds), st.st_mtim.tv_sec);
        EXPECT_EQ(Copy(status.modification.nanoseconds), static_cast<uint32_t>(st.st_mtim.tv_nsec));
        EXPECT_EQ(Copy(status.statusChange.seconds), st.st_ctim.tv_sec);
        EXPECT_EQ(Copy(status.statusChange.nanoseconds), static_cast<uint32_t>(st.st_ctim.tv_nsec));
        EXPECT_LE(Copy(status.creation.seconds), Copy(status.modification.seconds));
    }
}

}  // namespace
}  // namespace repman
