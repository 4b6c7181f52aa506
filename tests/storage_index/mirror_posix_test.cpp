// The page as a real client uses it: a static web server serves the storage directory, and a
// mirroring client follows the page's links and saves each file under its own name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

constexpr const char* kNginx = "/usr/sbin/nginx";
// The longest name wget saves a file under; it cuts longer ones (NAME_MAX less room for a suffix).
constexpr std::size_t kWgetLongestName = 236;

// A port on 127.0.0.1 that nothing listens on at the moment.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// nginx in the foreground, one process, serving `root` on 127.0.0.1 only; stopped by its pid
// when the test ends, and by itself when the test process dies first.
class StaticServer {
public:
    StaticServer(const fs::path& work, const fs::path& root) {
        port = FreePort();
        const fs::path prefix = work / "nginx";
        fs::create_directories(prefix / "logs");
        const std::string config = "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                                   "pid " + (prefix / "nginx.pid").string() + ";\n"
                                   "error_log " + (prefix / "logs" / "error.log").string() + ";\n"
                                   "events { worker_connections 64; }\n"
                                   "http {\n"
                                   "  include /etc/nginx/mime.types;\n"
                                   "  default_type application/octet-stream;\n"
                                   "  access_log off;\n"
                                   "  client_body_temp_path " + (prefix / "body").string() + ";\n"
                                   "  proxy_temp_path " + (prefix / "proxy").string() + ";\n"
                                   "  fastcgi_temp_path " + (prefix / "fastcgi").string() + ";\n"
                                   "  uwsgi_temp_path " + (prefix / "uwsgi").string() + ";\n"
                                   "  scgi_temp_path " + (prefix / "scgi").string() + ";\n"
                                   "  server {\n"
                                   "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
                                   "    root " + root.string() + ";\n"
                                   "  }\n"
                                   "}\n";
        WriteFile(prefix / "nginx.conf", config);
        const std::string prefixText = prefix.string() + "/";
        const std::string configText = (prefix / "nginx.conf").string();
        const std::string errorText = (prefix / "logs" / "error.log").string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::execl(kNginx, kNginx, "-p", prefixText.c_str(), "-c", configText.c_str(), "-e", errorText.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 100 && m_pid > 0; ++i) {
            if (Accepts(port)) {
                running = true;
                break;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        log = prefix / "logs" / "error.log";
    }
    ~StaticServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

    int port = -1;
    bool running = false;
    fs::path log;

private:
    pid_t m_pid = -1;
};

TEST(IndexPageMirrored, EveryListedFileArrivesUnderItsOwnName) {
    if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed (tools/run-tests installs nginx-light)";
    if (std::system("command -v wget >/dev/null 2>&1") != 0) GTEST_SKIP() << "wget is not installed";
    TempEnvironment env;
    IndexDirectory dir(env);
    std::vector<std::string> names = test_support::HostileNames();
    for (const std::string& name : names) test_support::WriteFile(dir.Host() / name, "content of " + name);

    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    ASSERT_EQ(manager.GenerateIndex(mTime::FromFields(2005, 3, 7, 12, 0, 0.0), "test"), 0);

    StaticServer server(env.Root(), dir.Host());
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
