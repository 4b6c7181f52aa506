// The three listings of a directory whose names are not all UTF-8, as readers take them: iconv
// checks that each is UTF-8, and Python's fsspec lists the directory from the page, served by
// nginx as docs/serving.md says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/index_fixture.h"
#include "tests/storage_index/served_storage_posix.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::TempEnvironment;

// Valid names, a stray byte, a sequence cut short, an overlong form, a control byte beside them.
const std::vector<std::string> kNames = {"plain.24o", "Gr\xC3\xB6\xC3\x9F" "e.24o", "bad\xFF.24o",
                                         "cut\xE6\x97.24o", "\xC0\xAF" "over.24o", "tab\t\xFE.24o"};

class NamesNotUtf8 : public ::testing::Test {
protected:
    void SetUp() override {
        for (const std::string& name : kNames) test_support::WriteFile(dir.Host() / name, "content of " + name);
        CRepMan manager;
        manager.SetIndexPath(dir.Text());
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
        ASSERT_EQ(manager.SetIndexJson(true), 0);
        ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
        ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2024, 1, 1, 12, 0, 0.0), "test"), 0);
    }

    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(NamesNotUtf8, IconvTakesTheThreeListingsAndTheChecksumsKeepTheBytes) {
    for (const char* file : {"index.htm", "00Index", "index.json"}) {
        const auto outcome = RunProgram(env.Root(), "iconv", {"-f", "UTF-8", "-t", "UTF-8", (dir.Host() / file).string()});
        EXPECT_EQ(outcome.code, 0) << file << ": " << outcome.err;
        EXPECT_EQ(outcome.out, ReadFile(dir.Host() / file)) << file;
    }
    // The checksum file keeps each name's bytes, as sha256sum reads them.
    const auto check = RunProgram(env.Root(), "sha256sum", {"--strict", "-c", "SHA256SUMS"},
                                  "cd " + test_support::ShellQuote(dir.Host().string()) + " &&");
    EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), static_cast<long>(kNames.size())) << check.out;
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

TEST_F(NamesNotUtf8, FsspecListsEveryFileFromThePage) {
    const std::string python = "/usr/bin/python3";
    if (RunProgram(env.Root(), python, {"-c", "import fsspec, aiohttp"}).code != 0) {
        GTEST_SKIP() << "python3-fsspec or python3-aiohttp is not installed (tools/run-tests installs them)";
    }
    if (!fs::exists(test_support::kNginx)) GTEST_SKIP() << "nginx is not installed";
    // As docs/serving.md serves it: the page's type with "charset=utf-8", which the client takes
    // at its word.
    test_support::DocumentedServer server(test_support::ServerKind::Nginx, env.Root() / "server", dir.Host());
    ASSERT_TRUE(server.running) << server.config << ReadFile(server.log);
    // Each listed URL's path, percent-decoded to bytes, one per line in hexadecimal.
    const std::string script =
        "import sys, urllib.parse, fsspec\n"
        "for url in fsspec.filesystem('http').ls(sys.argv[1], detail=False):\n"
        "    print(urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(url).path.rsplit('/', 1)[1]).hex())\n";
    const auto outcome =
        RunProgram(env.Root(), python, {"-c", script, server.Url("/")});
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    std::set<std::string> listed;
    std::istringstream lines(outcome.out);
    for (std::string hex; std::getline(lines, hex);) {
        std::string name;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        listed.insert(name);
    }
    std::set<std::string> expected(kNames.begin(), kNames.end());
    expected.insert({"00Index", "index.json", "SHA256SUMS"});  // the page links the run's other outputs
    EXPECT_EQ(listed, expected) << outcome.out;
}

}  // namespace
}  // namespace repman
