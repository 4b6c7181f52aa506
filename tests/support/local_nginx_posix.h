// Debian's nginx as a server of the test's or benchmark's own (see local_server_posix.h), with a
// configuration of its own around one server block.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "local_server_posix.h"

namespace repman::test_support {

inline constexpr const char* kNginx = "/usr/sbin/nginx";

class LocalNginx {
public:
    // `autoindex`: the server's own listing of `root` instead of its files alone.
    LocalNginx(const std::filesystem::path& work, const std::filesystem::path& root, bool autoindex) {
        const int free = FreeLoopbackPort();
        Start(work,
              "  server {\n    listen 127.0.0.1:" + std::to_string(free) + ";\n    root " + root.string() + ";\n" +
                  (autoindex ? "    location / { index no-index-page; autoindex on; }\n" : "") + "  }\n",
              free);
    }
    // `server`: a whole server block that listens on 127.0.0.1:`listening`. With `user`, started
    // as root, the master process hands the serving to worker processes that run as that user
    // (and its group of the same name), as Debian's nginx.conf does with www-data.
    LocalNginx(const std::filesystem::path& work, const std::string& server, int listening, const std::string& user = {}) {
        Start(work, server, listening, user);
    }

    int port = -1;
    bool running = false;
    std::filesystem::path log;  // the server's error log
    pid_t Pid() const { return m_process.Pid(); }

private:
    void Start(const std::filesystem::path& work, const std::string& server, int listening,
               const std::string& user = {}) {
        port = listening;
        const std::filesystem::path prefix = work / "nginx";
        std::filesystem::create_directories(prefix / "logs");
        log = prefix / "logs" / "error.log";
        // The http block of Debian's nginx.conf, as far as serving files goes.
        std::ofstream(prefix / "nginx.conf")
            << "daemon off;\n"
            << (user.empty() || ::geteuid() != 0 ? "master_process off;\n" : "user " + user + " " + user + ";\n")
            << "worker_processes 1;\n"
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
            << server << "\n}\n";
        m_process.Start({kNginx, "-p", prefix.string() + "/", "-c", (prefix / "nginx.conf").string(), "-e",
                         log.string()},
                        port);
        running = m_process.Running();
    }

    ServerProcess m_process;
};

}  // namespace repman::test_support
