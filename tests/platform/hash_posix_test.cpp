// Hashing never waits on a named pipe or device that stands where a data file stood.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

using test_support::TempEnvironment;
using test_support::WriteFile;

TEST(HashFilePosix, AFifoInTheFilesPlaceIsRefusedWithoutWaiting) {
    TempEnvironment env;
    const auto host = env.Drive('D') / "Data";
    std::filesystem::create_directories(host);
    WriteFile(host / "a.05o", "abc");
    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp("D:\\Data\\a.05o", stamp));
    std::filesystem::remove(host / "a.05o");
    ASSERT_EQ(::mkfifo((host / "a.05o").c_str(), 0644), 0);
    FileStamp fifo;
    EXPECT_FALSE(GetFileStamp("D:\\Data\\a.05o", fifo));
    // No writer ever comes: an open that waited for one would hang the test here.
    FileHashes out;
    EXPECT_FALSE(HashFile("D:\\Data\\a.05o", 1, stamp, out));
    EXPECT_EQ(out.failure, "not a regular file");
    EXPECT_FALSE(HashFile("D:\\Data\\a.05o", 1, fifo, out));
}

}  // namespace
}  // namespace repman::platform
