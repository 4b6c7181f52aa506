// The snapshot's statuses against the system's own stat, and the entries the directory's type
// marks cannot tell apart: links, pipes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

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

// Enough rows that their sort keys are made on several threads, each from its own blocks of
// entries or its own stretch of a pattern's matches: behind another directory's entries, so that
// they begin within a block, and with two patterns in one directory. Every row stands in byte
// order, once, with its own file's status.
TEST(SnapshotPosix, RowsKeyedOnSeveralThreadsStandInOrderWithTheirOwnStatus) {
    TempEnvironment env;
    IndexDirectory dir(env);
    std::filesystem::create_directories(dir.Host() / "sub");
    const auto make = [](const std::filesystem::path& path, int number) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(::ftruncate(fd, number % 977), 0);
        ::close(fd);
    };
    std::vector<std::string> top, sub, sevens;
    for (int i = 0; i < 70000; ++i) {
        const std::string name = std::string(static_cast<std::size_t>(1 + i % 13), static_cast<char>('a' + i % 26)) +
                                 std::to_string(i) + ".dat";
        ASSERT_NO_FATAL_FAILURE(make(dir.Host() / name, i));
        top.push_back(name);
        if (i % 10 == 7) sevens.push_back(name);
    }
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "s" + std::to_string(i) + ".dat";
        ASSERT_NO_FATAL_FAILURE(make(dir.Host() / "sub" / name, i));
        sub.push_back(name);
    }
    for (std::vector<std::string>* names : {&top, &sub, &sevens}) std::sort(names->begin(), names->end());
    const auto check = [](const IndexSnapshot& snapshot, const std::vector<CString>& paths, unsigned threads) {
        ASSERT_EQ(snapshot.Rows(), paths.size()) << threads;
        for (std::size_t i = 0; i < snapshot.Rows(); ++i) {
            const auto& entry = snapshot.Row(i);
            ASSERT_EQ(snapshot.FullPath(entry), paths[i]) << i << " with " << threads << " threads";
            const std::string name(entry.Name());
            const int number = std::stoi(name.substr(name.find_first_of("0123456789")));
            ASSERT_EQ(Copy(entry.status.size), number % 977) << paths[i];
        }
    };
    std::vector<CString> subThenTop, topThenSevens;
    for (const std::string& name : sub) subThenTop.push_back(dir.PathOf("sub\\" + name));
    for (const std::string& name : top) subThenTop.push_back(dir.PathOf(name));
    for (const std::string& name : top) topThenSevens.push_back(dir.PathOf(name));
    for (const std::string& name : sevens) topThenSevens.push_back(dir.PathOf(name));
    for (const unsigned threads : {1u, 2u, 8u}) {
        check(IndexSnapshot::Read(dir.Text(), {"sub\\*.dat", "*.dat"}, threads), subThenTop, threads);
        check(IndexSnapshot::Read(dir.Text(), {"*.dat", "*7.dat"}, threads), topThenSevens, threads);
    }
}

}  // namespace
}  // namespace repman
