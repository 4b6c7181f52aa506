// The storage directory served by nginx, Apache httpd and lighttpd, each started from the
// configuration that docs/serving.md gives for it: the page at "/", "00Index" as text, every file
// through its link, sensible types, no temporary file of the index writers, and nothing but reading.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/storage_index/hostile_names.h"
#include "tests/storage_index/served_storage_posix.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::DocumentedServer;
using test_support::Fetch;
using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::Response;
using test_support::ServedContent;
using test_support::ServerKind;
using test_support::Shown;
using test_support::TempEnvironment;

class DocumentedServing : public ::testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        if (!fs::exists(test_support::ServerProgram(GetParam()))) {
            GTEST_SKIP() << test_support::ServerName(GetParam()) << " is not installed (tools/run-tests installs it)";
        }
        if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
        ASSERT_TRUE(test_support::IndexStorage(dir, test_support::ServedNames()));
        fs::create_directories(env.Root() / "server");
    }
    // The server, started after the test has put what it needs into the directory.
    DocumentedServer& Server() {
        if (!m_server) m_server = std::make_unique<DocumentedServer>(GetParam(), env.Root() / "server", dir.Host());
        return *m_server;
    }
    Response Get(const std::string& path, const std::string& method = "GET") {
        return Fetch(env.Root() / "client", Server().Url(path), method);
    }

    TempEnvironment env;
    IndexDirectory dir{env, "storage"};

private:
    std::unique_ptr<DocumentedServer> m_server;
};

#define ASSERT_SERVING()                                                                                   \
    ASSERT_FALSE(Server().config.empty()) << "docs/serving.md has no configuration of the expected form"; \
    ASSERT_TRUE(Server().running) << Server().config << "\n" << ReadFile(Server().log)

TEST_P(DocumentedServing, ThePageTheListingAndEveryLinkedFile) {
    ASSERT_SERVING();
    const std::string page = ReadFile(dir.Host() / "index.htm");
    const Response root = Get("/");
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.contentType.rfind("text/html", 0), 0u) << root.contentType;
    EXPECT_EQ(root.body, page) << "the directory's own page, not a listing of the server's";

    const Response listing = Get("/00Index");
    EXPECT_EQ(listing.status, 200);
    EXPECT_EQ(listing.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(listing.body, ReadFile(dir.Host() / "00Index"));

    // Each link as it stands in the page, joined to the page's URL.
    std::set<std::string> reached;
    for (const std::string& link : test_support::LinkValues(page)) {
        const std::string name = test_support::PercentDecoded(link);
        const Response file = Get("/" + link);
        EXPECT_EQ(file.status, 200) << Shown(name);
        EXPECT_EQ(file.body, ServedContent(name)) << Shown(name);
        EXPECT_EQ(file.contentEncoding, "") << Shown(name);
        if (file.status == 200 && file.body == ServedContent(name)) reached.insert(name);
    }
    const std::vector<std::string> names = test_support::ServedNames();
    EXPECT_EQ(reached, std::set<std::string>(names.begin(), names.end()));
}

TEST_P(DocumentedServing, TypesFollowTheNames) {
    ASSERT_SERVING();
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/ABCD0010.24o", "text/plain; charset=utf-8"},
        {"/ABCD0010.24d", "text/plain; charset=utf-8"},
        {"/ABCD0010.24n", "text/plain; charset=utf-8"},
        {"/ABCD00DEU_R_20240010000_01D_30S_MO.crx", "text/plain; charset=utf-8"},
        {"/ABCD00DEU_R_20240010000_01D_30S_MO.rnx", "text/plain; charset=utf-8"},
        // Compressed files stay compressed on the way: a type, and no Content-Encoding.
        {"/ABCD0010.24o.gz", "application/gzip"},
        {"/ABCD0010.24d.Z", "application/x-compress"},
        {"/00Index", "text/plain; charset=utf-8"},
        {"/index.htm", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const Response response = Get(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.contentType, c.type) << c.path;
        EXPECT_EQ(response.contentEncoding, "") << c.path;
        const Response head = Get(c.path, "HEAD");
        EXPECT_EQ(head.status, 200) << c.path;
        EXPECT_EQ(head.contentType, c.type) << c.path;
    }
}

TEST_P(DocumentedServing, TheIndexWritersTemporaryFilesAreNeverServed) {
    // Made after the index run, which removes those of runs that are gone, as a running writer
    // has them; with and without a host name between ".~" and ".tmp".
    const std::vector<std::string> temporaries = {"index.htm.~4711-1f2e.tmp", "00Index.~4711-3a.tmp",
                                                  "index.htm.~station-7.example-4711-1f2e.tmp"};
    for (const std::string& name : temporaries) test_support::WriteFile(dir.Host() / name, "half a page");
    ASSERT_SERVING();
    for (const std::string& name : temporaries) {
        // Also asked for in forms that a server decodes back to the same name.
        std::string tilde = name, dot = name;
        tilde.replace(tilde.find('~'), 1, "%7E");
        dot.replace(dot.rfind('.'), 1, "%2E");
        for (const std::string& path : {name, tilde, dot}) {
            const Response response = Get("/" + path);
            EXPECT_TRUE(response.status == 403 || response.status == 404) << path << ": " << response.status;
            EXPECT_EQ(response.body.find("half a page"), std::string::npos) << path;
        }
    }
    // Names that only come near that shape are data and are served.
    for (const std::string name : {"index.htm.tmp", "notes.~txt", "a~b.tmp"}) {
        test_support::WriteFile(dir.Host() / name, "data " + name);
        const Response response = Get("/" + name);
        EXPECT_EQ(response.status, 200) << name;
        EXPECT_EQ(response.body, "data " + name);
    }
}

TEST_P(DocumentedServing, NothingButReadingAndNoListingOfItsOwn) {
    fs::create_directories(dir.Host() / "sub");
    test_support::WriteFile(dir.Host() / "sub" / "hidden-from-listing.24o", "x");
    ASSERT_SERVING();
    for (const char* method : {"PUT", "POST", "DELETE"}) {
        for (const char* path : {"/ABCD0010.24o", "/new.24o", "/index.htm"}) {
            const Response response = Get(path, method);
            EXPECT_GE(response.status, 400) << method << " " << path;
        }
    }
    EXPECT_FALSE(fs::exists(dir.Host() / "new.24o"));
    EXPECT_EQ(ReadFile(dir.Host() / "ABCD0010.24o"), ServedContent("ABCD0010.24o"));
    EXPECT_TRUE(fs::exists(dir.Host() / "index.htm"));

    const Response sub = Get("/sub/");
    EXPECT_TRUE(sub.status == 403 || sub.status == 404) << sub.status;
    EXPECT_EQ(sub.body.find("hidden-from-listing"), std::string::npos) << "a listing of the server's own";
}

INSTANTIATE_TEST_SUITE_P(Servers, DocumentedServing,
                         ::testing::Values(ServerKind::Nginx, ServerKind::Apache, ServerKind::Lighttpd),
                         [](const ::testing::TestParamInfo<ServerKind>& server) {
                             return std::string(test_support::ServerName(server.param));
                         });

}  // namespace
}  // namespace repman
