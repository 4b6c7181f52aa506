// A web server of the test's or benchmark's own: Debian's nginx in the foreground as one process,
// with its own configuration, serving a directory on 127.0.0.1 only at a free port. It is stopped by
// its pid when the object goes, and by itself when the process that started it dies first.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace repman::test_support {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

class LocalNginx {
public:
    // `autoindex`: the server's own listing of `root` instead of its files alone.
    LocalNginx(const std::filesystem::path& work, const std::filesystem::path& root, bool autoindex) {
        const std::filesystem::path prefix = work / "nginx";
        std::filesystem::create_directories(prefix / "logs");
        log = prefix / "logs" / "error.log";
        port = FreePort();
        std::ofstream(prefix / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << (prefix / "nginx.pid").string() << ";\n"
            << "error_log " << log.string() << ";\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  include /etc/nginx/mime.types;\n  default_type application/octet-stream;\n"
            << "  access_log off;\n"
            << "  client_body_temp_path " << (prefix / "body").string() << ";\n"
            << "  proxy_temp_path " << (prefix / "proxy").string() << ";\n"
            << "  fastcgi_temp_path " << (prefix / "fastcgi").string() << ";\n"
            << "  uwsgi_temp_path " << (prefix / "uwsgi").string() << ";\n"
            << "  scgi_temp_path " << (prefix / "scgi").string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port << ";\n"
            << "    root " << root.string() << ";\n"
            << (autoindex ? "    location / { index no-index-page; autoindex on; }\n" : "")
            << "  }\n}\n";
        const std::string prefixText = prefix.string() + "/";
        const std::string config = (prefix / "nginx.conf").string();
        const std::string errors = log.string();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives its starter
            ::execl(kNginx, kNginx, "-p", prefixText.c_str(), "-c", config.c_str(), "-e", errors.c_str(),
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
    }
    ~LocalNginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    LocalNginx(const LocalNginx&) = delete;
    LocalNginx& operator=(const LocalNginx&) = delete;

    int port = -1;
    bool running = false;
    std::filesystem::path log;  // the server's error log

private:
    static sockaddr_in Loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    // A port on 127.0.0.1 that nothing listens on at the moment.
    static int FreePort() {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        sockaddr_in address = Loopback(0);
        socklen_t length = sizeof address;
        int found = -1;
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            found = ntohs(address.sin_port);
        }
        ::close(s);
        return found;
    }
    static bool Accepts(int port) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return false;
        const sockaddr_in address = Loopback(port);
        const bool accepted = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        return accepted;
    }

    pid_t m_pid = -1;
};

}  // namespace repman::test_support
