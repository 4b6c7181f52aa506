// The page as a real client uses it: a static web server serves the storage directory, and a
// mirroring client follows the page's links and saves each file under its own name.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "support/local_nginx_posix.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::Shown;
using test_support::TempEnvironment;
using test_support::WriteFile;

// The longest name wget saves a file under; it cuts longer ones (NAME_MAX less room for a suffix).
constexpr std::size_t kWgetLongestName = 236;

TEST(IndexPageMirrored, EveryListedFileArrivesUnderItsOwnName) {
    if (!fs::exists(test_support::kNginx)) GTEST_SKIP() << "nginx is not installed (tools/run-tests installs nginx-light)";
    if (std::system("command -v wget >/dev/null 2>&1") != 0) GTEST_SKIP() << "wget is not installed";
    TempEnvironment env;
    IndexDirectory dir(env);
    std::vector<std::string> names = test_support::HostileNames();
    for (const std::string& name : names) test_support::WriteFile(dir.Host() / name, "content of " + name);

    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2005, 3, 7, 12, 0, 0.0), "test"), 0);

    test_support::LocalNginx server(env.Root(), dir.Host(), /*autoindex=*/false);
    ASSERT_TRUE(server.running) << ReadFile(server.log);

    const fs::path mirror = env.Root() / "mirror";
    fs::create_directories(mirror);
    // wget escapes control bytes in the names it saves unless told to keep them; every other
    // byte of the name comes from the link alone.
    const std::string command = "cd '" + mirror.string() +
                                "' && timeout 120 wget -q -r -l1 -np -nd --restrict-file-names=nocontrol "
                                "http://127.0.0.1:" + std::to_string(server.port) + "/index.htm 2>'" +
                                (env.Root() / "wget.log").string() + "'";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wget: " << ReadFile(env.Root() / "wget.log") << "\nnginx: " << ReadFile(server.log);

    for (const std::string& name : names) {
        // A name that is not UTF-8 has no one spelling in a URL that every client agrees on.
        if (!test_support::IsUtf8(name)) continue;
        if (name.size() > kWgetLongestName) {
            // wget shortens longer names itself, to leave room for the ".1" of a second copy:
            // the file arrives, under the start of its name.
            const std::string start = name.substr(0, kWgetLongestName);
            EXPECT_TRUE(fs::is_regular_file(mirror / start)) << "not mirrored: " << Shown(name);
            if (fs::is_regular_file(mirror / start)) {
                EXPECT_EQ(ReadFile(mirror / start), "content of " + name);
            }
            continue;
        }
        EXPECT_TRUE(fs::is_regular_file(mirror / name)) << "not mirrored: " << Shown(name);
        if (fs::is_regular_file(mirror / name)) {
            EXPECT_EQ(ReadFile(mirror / name), "content of " + name) << Shown(name);
        }
    }
    EXPECT_FALSE(fs::exists(mirror / "index.html")) << "a link was saved as a directory page";
    if (HasFailure()) {
        std::string arrived;
        for (const auto& entry : fs::directory_iterator(mirror)) arrived += "[" + Shown(entry.path().filename().string()) + "] ";
        ADD_FAILURE() << "arrived: " << arrived;
    }
}

}  // namespace
}  // namespace repman
