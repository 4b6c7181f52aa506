// The page as the people who fetch the data use it: nginx, Apache httpd and lighttpd each serve the
// storage directory with the configuration of docs/serving.md, and wget, lftp and a curl loop over
// the page's links each mirror it. Where a client falls short by a limit of its own, the same client is run against
// nginx's own listing of the same directory, which must meet that limit in the same way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/local_nginx_posix.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/served_storage_posix.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::DocumentedServer;
using test_support::IndexDirectory;
using test_support::ProgramOutcome;
using test_support::ReadFile;
using test_support::RunProgram;
using test_support::ServedContent;
using test_support::ServerKind;
using test_support::Shown;
using test_support::TempEnvironment;

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// The files in `directory` (and below it) by their names, with what they hold.
std::map<std::string, std::string> Arrived(const fs::path& directory) {
    std::map<std::string, std::string> files;
    if (!fs::is_directory(directory)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(directory)) {
        if (entry.is_regular_file()) files[fs::relative(entry.path(), directory).string()] = ReadFile(entry.path());
    }
    return files;
}

std::string Describe(const std::map<std::string, std::string>& files) {
    std::string text;
    for (const auto& [name, content] : files) text += "[" + Shown(name) + "] ";
    return text;
}

class MirroringClients : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        for (const ServerKind kind : {GetParam(), ServerKind::Nginx}) {
            if (!fs::exists(test_support::ServerProgram(kind))) {
                GTEST_SKIP() << test_support::ServerName(kind) << " is not installed (tools/run-tests installs it)";
            }
        }
        ASSERT_TRUE(test_support::IndexStorage(dir, test_support::ServedNames()));
    }

    // The page's server, from the guide.
    const DocumentedServer& Page() {
        if (!m_page) {
            m_page = std::make_unique<DocumentedServer>(GetParam(), env.Root() / "page-server", dir.Host());
        }
        return *m_page;
    }
    // nginx's own listing of the same directory.
    const test_support::LocalNginx& Listing() {
        if (!m_listing) m_listing = std::make_unique<test_support::LocalNginx>(env.Root() / "listing-server", dir.Host(), true);
        return *m_listing;
    }
    std::string ListingUrl() { return "http://127.0.0.1:" + std::to_string(Listing().port) + "/"; }

    // Runs `command` (a shell command line) in a fresh directory `into` below the test's root.
    ProgramOutcome RunIn(const std::string& into, const std::string& command) {
        const fs::path where = env.Root() / into;
        fs::create_directories(where / "files");
        return RunProgram(where, "sh", {"-c", "cd " + test_support::ShellQuote((where / "files").string()) + " && " + command});
    }
    std::map<std::string, std::string> ArrivedIn(const std::string& into) { return Arrived(env.Root() / into / "files"); }

    TempEnvironment env;
    IndexDirectory dir{env, "storage"};
    std::vector<std::string> names = test_support::ServedNames();

private:
    std::unique_ptr<DocumentedServer> m_page;
    std::unique_ptr<test_support::LocalNginx> m_listing;
};

TEST_P(MirroringClients, Wget) {
    if (!Installed("wget")) GTEST_SKIP() << "wget is not installed";
    ASSERT_TRUE(Page().running) << ReadFile(Page().log);
    ASSERT_TRUE(Listing().running) << ReadFile(Listing().log);
    // wget writes names in the locale's form unless told to keep their bytes as they are.
    const std::string wget = "timeout 120 wget -q -r -l1 -nd -np --restrict-file-names=nocontrol ";
    const ProgramOutcome page = RunIn("wget-page", wget + Page().Url("/"));
    EXPECT_EQ(page.code, 0) << page.err;
    const ProgramOutcome listing = RunIn("wget-listing", wget + ListingUrl());
    EXPECT_EQ(listing.code, 0) << listing.err;
    std::map<std::string, std::string> fromPage = ArrivedIn("wget-page");
    std::map<std::string, std::string> fromListing = ArrivedIn("wget-listing");
    // Each saves the page it started from as index.html.
    EXPECT_EQ(fromPage["index.html"], ReadFile(dir.Host() / "index.htm"));
    fromPage.erase("index.html");
    // nginx's listing also leads to the index files themselves.
    for (const char* own : {"index.html", "index.htm", "00Index"}) fromListing.erase(own);

    // wget's own limits: it shortens a name that leaves no room for a ".1" of its own, and it
    // decodes a "%20" that the name itself holds once more.
    constexpr std::size_t kWgetLongestName = 236;
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) {
        std::string saved = name.substr(0, kWgetLongestName);
        for (std::size_t at = saved.find("%20"); at != std::string::npos; at = saved.find("%20")) saved.replace(at, 3, " ");
        expected[saved] = ServedContent(name);
    }
    EXPECT_EQ(fromPage, expected) << "arrived: " << Describe(fromPage);
    EXPECT_EQ(fromListing, expected) << "nginx's own listing meets the same limits; arrived: " << Describe(fromListing);
}

TEST_P(MirroringClients, Lftp) {
    if (!Installed("lftp")) GTEST_SKIP() << "lftp is not installed";
    ASSERT_TRUE(Page().running) << ReadFile(Page().log);
    ASSERT_TRUE(Listing().running) << ReadFile(Listing().log);
    const auto lftp = [](const std::string& url) {
        return "timeout 120 lftp -c " + test_support::ShellQuote("set cmd:fail-exit yes; set net:max-retries 1; mirror " + url + " .");
    };
    const ProgramOutcome page = RunIn("lftp-page", lftp(Page().Url("/")));
    EXPECT_EQ(page.code, 0) << page.out << page.err;
    const ProgramOutcome listing = RunIn("lftp-listing", lftp(ListingUrl()));
    EXPECT_EQ(listing.code, 0) << listing.out << listing.err;

    // lftp's own limit: it passes over every link that starts with "~".
    std::map<std::string, std::string> expected;
    for (const std::string& name : names) {
        if (name[0] != '~') expected[name] = ServedContent(name);
    }
    const std::map<std::string, std::string> fromPage = ArrivedIn("lftp-page");
    EXPECT_EQ(fromPage, expected) << "arrived: " << Describe(fromPage);
    std::map<std::string, std::string> fromListing = ArrivedIn("lftp-listing");
    for (const char* own : {"index.htm", "00Index"}) fromListing.erase(own);
    EXPECT_EQ(fromListing, expected) << "nginx's own listing meets the same limit; arrived: " << Describe(fromListing);
}

// A script's loop: each href value taken from the page as it stands, no entity decoded, joined to
// the page's URL and fetched with curl.
TEST_P(MirroringClients, CurlLoopOverTheRawLinks) {
    if (!Installed("curl")) GTEST_SKIP() << "curl is not installed";
    ASSERT_TRUE(Page().running) << ReadFile(Page().log);
    const std::string base = Page().Url("/");
    const ProgramOutcome loop = RunIn(
        "curl", "n=0; curl -sSf " + base +
                    " | grep -o '<A HREF=\"[^\"]*\"' | sed 's/^<A HREF=\"//; s/\"$//' | { while IFS= read -r href; do "
                    "n=$((n+1)); curl -sSf --max-time 20 -o \"link$n\" \"" + base + "$href\" || exit 1; done; "
                    "[ \"$n\" -gt 0 ]; }");
    EXPECT_EQ(loop.code, 0) << loop.err;
    // Both links of each row lead to the file; nothing else came.
    std::multiset<std::string> contents, expected;
    for (const auto& [file, content] : ArrivedIn("curl")) contents.insert(content);
    for (const std::string& name : names) expected.insert({ServedContent(name), ServedContent(name)});
    EXPECT_EQ(contents, expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, MirroringClients,
                         ::testing::Values(ServerKind::Nginx, ServerKind::Apache, ServerKind::Lighttpd),
                         [](const ::testing::TestParamInfo<ServerKind>& server) {
                             return std::string(test_support::ServerName(server.param));
                         });

TEST(IndexPageChecked, TidyFindsNoFaultInAnyLink) {
    if (!Installed("tidy")) GTEST_SKIP() << "tidy is not installed";
    TempEnvironment env;
    IndexDirectory dir{env, "storage"};
    ASSERT_TRUE(test_support::IndexStorage(dir, test_support::ServedNames()));
    const ProgramOutcome tidy = RunProgram(env.Root(), "tidy", {"-q", "-e", (dir.Host() / "index.htm").string()});
    // 0 and 1 are no errors and warnings only; 2 would be errors.
    EXPECT_TRUE(tidy.code == 0 || tidy.code == 1) << tidy.code << tidy.err;
    EXPECT_EQ(tidy.err.find("URI"), std::string::npos) << tidy.err;
    EXPECT_EQ(tidy.err.find("<a>"), std::string::npos) << tidy.err;
}

}  // namespace
}  // namespace repman
