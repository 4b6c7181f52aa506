// The checksum files as a user checks a mirror: the directory served by a web server, mirrored
// with wget through the page's links, the checksum file fetched beside it, and sha512sum -c run in
// the mirror.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "support/local_nginx_posix.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::TempEnvironment;

TEST(ChecksumsMirrored, Sha512sumChecksTheMirrorOfTheDirectory) {
    if (!fs::exists(test_support::kNginx)) GTEST_SKIP() << "nginx is not installed (tools/run-tests installs nginx-light)";
    if (std::system("command -v wget >/dev/null 2>&1") != 0) GTEST_SKIP() << "wget is not installed";
    TempEnvironment env;
    IndexDirectory dir(env);
    const std::vector<std::string> names = {"NRTH0660.05o", "NRTH0660.05n", "two words.05o",
                                            "Gr\xC3\xBC\xC3\x9F" "e.05o", "plus+and&amp.05o"};
    for (const std::string& name : names) test_support::WriteFile(dir.Host() / name, "content of " + name);

    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    ASSERT_EQ(manager.SetIndexChecksums("sha512"), 0);
    ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2005, 3, 7, 12, 0, 0.0), "test"), 0);

    test_support::LocalNginx server(env.Root(), dir.Host(), /*autoindex=*/false);
    ASSERT_TRUE(server.running) << ReadFile(server.log);
    const fs::path mirror = env.Root() / "mirror";
    fs::create_directories(mirror);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/";
    const std::string command = "cd '" + mirror.string() + "' && timeout 120 wget -q -r -l1 -np -nd " + url +
                                "index.htm && timeout 60 wget -q " + url + "SHA512SUMS && sha512sum --strict -c SHA512SUMS >'" +
                                (env.Root() / "check.log").string() + "' 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << ReadFile(env.Root() / "check.log") << "\nnginx: " << ReadFile(server.log);
    const std::string check = ReadFile(env.Root() / "check.log");
    for (const std::string& name : names) EXPECT_NE(check.find(name + ": OK"), std::string::npos) << name << "\n" << check;
}

}  // namespace
}  // namespace repman
