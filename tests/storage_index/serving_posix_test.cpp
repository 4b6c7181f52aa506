// The storage directory served by nginx, Apache httpd and lighttpd, each started from the
// configuration that docs/serving.md gives for it: the page at "/", "00Index" as text, every file
// through its link, sensible types, no temporary file of the index writers, and nothing but reading;
// links by their owners, the files beside the index with their types and compressed copies, and
// no process that serves as root.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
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
    Response Get(const std::string& path, const std::string& method = "GET", const std::vector<std::string>& extra = {}) {
        return Fetch(env.Root() / "client", Server().Url(path), method, extra);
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

// ---- Links, the files beside the index, and who serves them ----------------------------------

// The storage directory as a station's users leave it: links inside it and out of it, of the
// target's owner and of another user, a dotfile, and every output of the index turned on.
class ServedOutputs : public DocumentedServing {
protected:
    void SetUp() override {
        DocumentedServing::SetUp();
        if (IsSkipped()) return;
        fs::create_directories(env.Root() / "outside");
        test_support::WriteFile(env.Root() / "outside" / "private.24o", "private bytes");
        fs::permissions(env.Root() / "outside" / "private.24o", fs::perms::owner_read | fs::perms::owner_write |
                                                                    fs::perms::group_read | fs::perms::others_read);
        fs::create_symlink("ABCD0010.24o", dir.Host() / "inside-link.24o");
        fs::create_symlink(env.Root() / "outside" / "private.24o", dir.Host() / "outside-own.24o");
        test_support::WriteFile(dir.Host() / ".dotfile.24o", ServedContent(".dotfile.24o"));
        // A link that another user made to a file that is not theirs: only as root can the test
        // give the link another owner than its target.
        if (::geteuid() == 0) {
            fs::create_symlink(env.Root() / "outside" / "private.24o", dir.Host() / "outside-other.24o");
            const passwd* other = ::getpwnam("nobody");
            ASSERT_NE(other, nullptr);
            ASSERT_EQ(::lchown((dir.Host() / "outside-other.24o").c_str(), other->pw_uid, other->pw_gid), 0);
        }
        ASSERT_TRUE(test_support::IndexStorage(dir, {true, "sha256", true}));
    }
    bool FollowsOwnLinks() const { return GetParam() != ServerKind::Lighttpd; }
};

TEST_P(ServedOutputs, EveryLinkOfThePageGivesItsFileOrIsTheRefusedKind) {
    ASSERT_SERVING();
    const std::string page = ReadFile(dir.Host() / "index.htm");
    std::set<std::string> linked;
    for (const std::string& link : test_support::LinkValues(page)) {
        const std::string name = test_support::PercentDecoded(link);
        linked.insert(name);
        const Response file = Get("/" + link);
        const bool isLink = fs::is_symlink(dir.Host() / name);
        // Refused: a link of another user than its target's, and on lighttpd every link.
        const bool refused = isLink && (name == "outside-other.24o" || !FollowsOwnLinks());
        if (refused) {
            EXPECT_TRUE(file.status == 403 || file.status == 404) << Shown(name) << ": " << file.status;
            EXPECT_EQ(file.body.find("private bytes"), std::string::npos) << Shown(name);
            continue;
        }
        EXPECT_EQ(file.status, 200) << Shown(name);
        EXPECT_EQ(file.body, ReadFile(dir.Host() / name)) << Shown(name);
    }
    // The page lists both kinds of link, the dotfile and the files beside it.
    for (const char* name : {"inside-link.24o", "outside-own.24o", ".dotfile.24o", "index.json", "SHA256SUMS", "00Index"}) {
        EXPECT_EQ(linked.count(name), 1u) << name;
    }
    if (::geteuid() == 0) {
        EXPECT_EQ(linked.count("outside-other.24o"), 1u);
    }
    if (FollowsOwnLinks()) {
        EXPECT_EQ(Get("/outside-own.24o").body, "private bytes") << "a link of its target's owner";
    }
}

TEST_P(ServedOutputs, TheChecksumCacheAndEveryWritersTemporaryAreNeverServed) {
    ASSERT_TRUE(fs::exists(dir.Host() / ".repman-checksums"));
    const std::vector<std::string> temporaries = {
        "index.json.~4711-1f2e.tmp", "SHA256SUMS.~station-7~4711-2a.tmp", ".repman-checksums.~4711-3b.tmp",
        "index.htm.gz.~4711-4c.tmp", "00Index.gz.~station-7~4711-5d.tmp", "index.json.gz.~4711-6e.tmp"};
    for (const std::string& name : temporaries) test_support::WriteFile(dir.Host() / name, "half a file");
    ASSERT_SERVING();
    for (const std::string& path : {std::string(".repman-checksums"), std::string("%2Erepman-checksums"),
                                    std::string(".repman%2Dchecksums")}) {
        const Response response = Get("/" + path);
        EXPECT_TRUE(response.status == 403 || response.status == 404) << path << ": " << response.status;
        EXPECT_EQ(response.body.find("repman checksum cache"), std::string::npos) << path;
    }
    for (const std::string& name : temporaries) {
        const Response response = Get("/" + name);
        EXPECT_TRUE(response.status == 403 || response.status == 404) << name << ": " << response.status;
        EXPECT_EQ(response.body.find("half a file"), std::string::npos) << name;
    }
}

TEST_P(ServedOutputs, TheFilesBesideTheIndexHaveTheirTypes) {
    ASSERT_SERVING();
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.json", "application/json"},
        {"/SHA256SUMS", "text/plain; charset=utf-8"},
        {"/00Index", "text/plain; charset=utf-8"},
        {"/index.htm", "text/html; charset=utf-8"},
    };
    for (const auto& c : cases) {
        const Response response = Get(c.path);
        EXPECT_EQ(response.status, 200) << c.path;
        EXPECT_EQ(response.contentType, c.type) << c.path;
        EXPECT_EQ(response.contentEncoding, "") << c.path;
        EXPECT_TRUE(response.body == ReadFile(dir.Host() / (c.path + 1))) << c.path;
    }
}

// A client that takes gzip gets the index files compressed (nginx and Apache: the copies the
// library wrote, byte for byte), every other client the files as they are, and no data file is
// ever sent with an encoding.
TEST_P(ServedOutputs, TheIndexFilesGoCompressedOnlyToClientsThatAskAndDataNever) {
    ASSERT_SERVING();
    const std::vector<std::string> gzip = {"-H", "Accept-Encoding: gzip"};
    for (const std::string path : {"/", "/index.htm", "/00Index", "/index.json"}) {
        const std::string name = path == "/" ? "index.htm" : path.substr(1);
        const std::string plain = ReadFile(dir.Host() / name);
        const Response asIs = Get(path);
        EXPECT_EQ(asIs.contentEncoding, "") << path;
        EXPECT_TRUE(asIs.body == plain) << path;

        const Response packed = Get(path, "GET", gzip);
        EXPECT_EQ(packed.status, 200) << path;
        EXPECT_EQ(packed.contentEncoding, "gzip") << path;
        EXPECT_EQ(packed.contentType, asIs.contentType) << path;
        std::string unpacked;
        EXPECT_TRUE(platform::Gunzip(packed.body, std::size_t{1} << 30, unpacked)) << path;
        EXPECT_TRUE(unpacked == plain) << path;
        if (GetParam() != ServerKind::Lighttpd) {
            EXPECT_TRUE(packed.body == ReadFile(dir.Host() / (name + ".gz"))) << path << ": not the library's copy";
        }
        const Response compressed = Get(path, "GET", {"--compressed"});
        EXPECT_TRUE(compressed.body == plain) << path;
    }
    for (const std::string path : {"/ABCD0010.24o", "/ABCD0010.24o.gz", "/ABCD0010.24d.Z", "/SHA256SUMS"}) {
        const Response response = Get(path, "GET", gzip);
        EXPECT_EQ(response.status, 200) << path;
        EXPECT_EQ(response.contentEncoding, "") << path;
        EXPECT_EQ(response.body, ReadFile(dir.Host() / path.substr(1))) << path;
    }
}

// The processes of a server that serve requests: its workers, or itself when it has none.
std::vector<pid_t> ServingProcesses(pid_t server) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream stat(ReadFile(entry.path() / "stat"));
        std::string pid, command, state;
        long parent = 0;
        // "pid (command) state ppid ..."; the command holds no space for these servers.
        if (stat >> pid >> command >> state >> parent && parent == server) children.push_back(std::stoi(name));
    }
    return children.empty() ? std::vector<pid_t>{server} : children;
}

// The effective user of a process, -1 when it cannot be read.
long EffectiveUser(pid_t pid) {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream ids(line.substr(4));
        long real = -1, effective = -1;
        ids >> real >> effective;
        return effective;
    }
    return -1;
}

TEST_P(ServedOutputs, NoProcessThatServesRunsAsRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "started by another user than root, no server can serve as root";
    ASSERT_SERVING();
    ASSERT_EQ(Get("/").status, 200);  // the server has taken its user's rights by the first answer
    for (const pid_t pid : ServingProcesses(Server().Pid())) {
        EXPECT_GT(EffectiveUser(pid), 0) << "process " << pid << " of " << test_support::ServerName(GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServedOutputs,
                         ::testing::Values(ServerKind::Nginx, ServerKind::Apache, ServerKind::Lighttpd),
                         [](const ::testing::TestParamInfo<ServerKind>& server) {
                             return std::string(test_support::ServerName(server.param));
                         });

INSTANTIATE_TEST_SUITE_P(Servers, DocumentedServing,
                         ::testing::Values(ServerKind::Nginx, ServerKind::Apache, ServerKind::Lighttpd),
                         [](const ::testing::TestParamInfo<ServerKind>& server) {
                             return std::string(test_support::ServerName(server.param));
                         });

}  // namespace
}  // namespace repman
