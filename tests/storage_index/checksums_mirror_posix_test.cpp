// The checksum files as a user checks a mirror: the directory served by nginx as docs/serving.md
// says, mirrored with wget or lftp through the page's links alone, and sha256sum -c run in the
// mirror. The page links the checksum files, the listing and index.json, so they come along.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/index_fixture.h"
#include "tests/storage_index/served_storage_posix.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::ShellQuote;
using test_support::TempEnvironment;

// The parameter is the client's command name. It is looked up on the machine, picks the fetch
// command below and becomes the last part of the test's name.
class ChecksumsMirrored : public ::testing::TestWithParam<const char*> {};

TEST_P(ChecksumsMirrored, TheMirrorBringsItsChecksumsAndSha256sumChecksIt) {
    const std::string client = GetParam();
    if (!fs::exists(test_support::kNginx)) GTEST_SKIP() << "nginx is not installed (tools/run-tests installs nginx-light)";
    if (std::system(("command -v " + client + " >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << client << " is not installed";
    TempEnvironment env;
    IndexDirectory dir(env);
    // A space, non-ASCII letters, a plus, an ampersand and brackets: each has to survive the
    // page's link, the server and the client's choice of file name. The literal is split before
    // "e" because a hex escape takes in as many hex digits as follow it.
    const std::vector<std::string> names = {"NRTH0660.05o", "NRTH0660.05n", "two words.05o",
                                            "Gr\xC3\xBC\xC3\x9F" "e.05o", "plus+and&amp.05o", "[brackets].05o"};
    for (const std::string& name : names) test_support::WriteFile(dir.Host() / name, "content of " + name);

    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256,sha512"), 0);
    ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2005, 3, 7, 12, 0, 0.0), "test"), 0);

    test_support::DocumentedServer server(test_support::ServerKind::Nginx, env.Root() / "server", dir.Host());
    ASSERT_TRUE(server.running) << server.config << ReadFile(server.log);
    const fs::path mirror = env.Root() / "mirror";
    fs::create_directories(mirror);
    // wget follows the page's links one level deep, and -nd puts the files straight into the
    // mirror, where the checks below look for them. Without nocontrol it would escape bytes from
    // 0x80 to 0x9F, such as the second byte of the sharp s (C3 9F), and the saved name would no
    // longer match its checksum line. For lftp, cmd:fail-exit turns a failed mirror into a failing
    // exit code.
    const std::string fetch =
        client == "wget" ? "timeout 120 wget -q -r -l1 -np -nd --restrict-file-names=nocontrol " + server.Url("/")
                         : "timeout 120 lftp -c " + ShellQuote("set cmd:fail-exit yes; set net:max-retries 1; mirror " +
                                                               server.Url("/") + " .");
    const auto fetched = RunProgram(env.Root(), "sh", {"-c", "cd " + ShellQuote(mirror.string()) + " && " + fetch});
    EXPECT_EQ(fetched.code, 0) << fetched.out << fetched.err;
    for (const char* own : {"SHA256SUMS", "SHA512SUMS", "index.json", "00Index"}) {
        EXPECT_EQ(ReadFile(mirror / own), ReadFile(dir.Host() / own)) << own << " did not arrive as it is";
    }
    EXPECT_FALSE(fs::exists(mirror / ".repman-checksums"));
    // sha256sum opens each name relative to the mirror, so a file saved under another name fails
    // here, and --strict makes a malformed line fail too.
    const auto check = RunProgram(env.Root(), "sh", {"-c", "cd " + ShellQuote(mirror.string()) + " && sha256sum --strict -c SHA256SUMS"});
    EXPECT_EQ(check.code, 0) << check.out << check.err;
    // The exit code speaks for the lines that are there; a name left out of SHA256SUMS shows up
    // here.
    for (const std::string& name : names) EXPECT_NE(check.out.find(name + ": OK"), std::string::npos) << name << "\n" << check.out;
}

// The generator names the instances wget and lftp instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Clients, ChecksumsMirrored, ::testing::Values("wget", "lftp"),
                         [](const ::testing::TestParamInfo<const char*>& client) { return std::string(client.param); });

}  // namespace
}  // namespace repman
