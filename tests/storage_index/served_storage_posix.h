// A storage directory served as docs/serving.md says: the index files written by the manager, and
// nginx, Apache httpd or lighttpd started from the configuration text of that guide, with only
// the storage directory and the port replaced. Shared by the tests of the servers and of the
// clients that mirror through them.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "manager/repman.h"
#include "repman/time.h"
#include "support/local_nginx_posix.h"
#include "support/local_server_posix.h"
#include "support/run_program_posix.h"
#include "support/temp_environment.h"
#include "tests/storage_index/index_fixture.h"

namespace repman::test_support {

// Names that data files and the files beside them have, and names with each character a link
// reserves or forbids, as people give them to files: every one of them must be reachable.
inline std::vector<std::string> ServedNames() {
    std::string longest;  // 255 bytes, the most a name can hold; 765 bytes of link
    for (int i = 0; i < 85; ++i) longest += "\xE6\x97\xA5";
    return {
        "ABCD0010.24o", "ABCD0010.24d", "ABCD0010.24n", "ABCD0010.24d.Z", "ABCD0010.24o.gz",
        "ABCD00DEU_R_20240010000_01D_30S_MO.crx", "ABCD00DEU_R_20240010000_01D_30S_MO.rnx",
        "two words.24o", " both ends .24o ", "bang!.24o", "quote\".24o", "hash#.24o", "dollar$.24o",
        "percent%.24o", "own%20escape.24o", "amp&amp;.24o", "apostrophe'.24o", "(parens).24o", "star*.24o",
        "plus+.24o", "comma,.24o", "semicolon;.24o", "equals=.24o", "at@.24o", "[brackets].24o", "caret^.24o",
        "back`tick.24o", "{braces}.24o", "pipe|.24o", "question?.24o", "~tilde.24o", "mid~tilde.24o",
        "12:30:00.24o", "Gr\xC3\xB6\xC3\x9F" "e.24o", "\xE6\x97\xA5\xE6\x9C\xAC.24o", longest,
    };
}

// What a file holds: its own name, so that a file that arrives under another name shows, and bytes
// that a conversion of text would change.
inline std::string ServedContent(const std::string& name) {
    return "content of " + name + "\r\n" + std::string(1, '\0') + "\xFF\n";
}

// What an index run writes beside the two index files; nothing by default.
struct StorageOutputs {
    bool json = false;
    const char* checksums = "";
    bool compressed = false;
};

// The directory indexed by the manager as it holds it now.
inline bool IndexStorage(const IndexDirectory& dir, const StorageOutputs& outputs = {}) {
    CRepMan manager;
    manager.SetIndexPath(dir.Text());
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    manager.SetIndexJson(outputs.json);
    manager.SetIndexChecksums(outputs.checksums);
    manager.SetIndexCompressed(outputs.compressed);
    return manager.GenerateIndex(mTime::FromFields(2024, 1, 1, 12, 0, 0.0), "test") == 0;
}

// The files of `names` in the directory, indexed by the manager.
inline bool IndexStorage(const IndexDirectory& dir, const std::vector<std::string>& names,
                         const StorageOutputs& outputs = {}) {
    for (const std::string& name : names) WriteFile(dir.Host() / name, ServedContent(name));
    return IndexStorage(dir, outputs);
}

// The text of the first block of docs/serving.md fenced as ````language`.
inline std::string DocumentedConfig(const std::string& language) {
    std::ifstream in(std::string(REPMAN_SOURCE_DIR) + "/docs/serving.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string guide = text.str();
    const std::string open = "\n```" + language + "\n";
    const std::size_t start = guide.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = guide.find("\n```\n", start + open.size());
    if (end == std::string::npos) return {};
    return guide.substr(start + open.size(), end - start - open.size() + 1);
}

// `text` with every `from` replaced; empty when it holds none, so that a guide that no longer
// says what the test replaces gives a server that does not start rather than a wrong one.
inline std::string ReplacedAll(std::string text, const std::string& from, const std::string& to) {
    if (text.find(from) == std::string::npos) return {};
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

inline constexpr const char* kDocumentedStorage = "/srv/gnss/storage";

enum class ServerKind { Nginx, Apache, Lighttpd };

inline const char* ServerProgram(ServerKind kind) {
    switch (kind) {
        case ServerKind::Nginx: return kNginx;
        case ServerKind::Apache: return "/usr/sbin/apache2";
        case ServerKind::Lighttpd: return "/usr/sbin/lighttpd";
    }
    return "";
}

inline const char* ServerName(ServerKind kind) {
    switch (kind) {
        case ServerKind::Nginx: return "nginx";
        case ServerKind::Apache: return "Apache";
        case ServerKind::Lighttpd: return "lighttpd";
    }
    return "";
}

// For the names of the tests.
inline void PrintTo(ServerKind kind, std::ostream* out) { *out << ServerName(kind); }

// One of the three servers, from the guide's configuration, serving `root` at a port of its own.
class DocumentedServer {
public:
    DocumentedServer(ServerKind kind, const std::filesystem::path& work, const std::filesystem::path& root)
        : port(FreeLoopbackPort()) {
        const std::filesystem::path prefix = work / ServerName(kind);
        std::filesystem::create_directories(prefix);
        log = prefix / "error.log";
        const std::string where = std::to_string(port);
        switch (kind) {
            case ServerKind::Nginx: {
                config = ReplacedAll(ReplacedAll(DocumentedConfig("nginx"), kDocumentedStorage, root.string()),
                                     "listen 80;", "listen 127.0.0.1:" + where + ";");
                if (config.empty()) return;
                // Debian's nginx.conf hands the serving to workers that run as www-data.
                m_nginx = std::make_unique<LocalNginx>(work, config, port, "www-data");
                log = m_nginx->log;
                running = m_nginx->running;
                return;
            }
            case ServerKind::Apache: {
                config = ReplacedAll(ReplacedAll(DocumentedConfig("apache"), kDocumentedStorage, root.string()),
                                     "<VirtualHost *:80>", "<VirtualHost 127.0.0.1:" + where + ">");
                if (config.empty()) return;
                // What Debian's apache2.conf and its default modules give the site: the modules
                // that serving files needs, with Debian's mime.conf.
                const std::string modules = "/usr/lib/apache2/modules/";
                std::ofstream(prefix / "httpd.conf")
                    << "ServerRoot " << prefix.string() << "\nServerName 127.0.0.1\n"
                    << "Listen 127.0.0.1:" << where << "\n"
                    << "PidFile " << (prefix / "httpd.pid").string() << "\nErrorLog " << log.string() << "\n"
                    << "Mutex file:" << prefix.string() << "\nDefaultRuntimeDir " << prefix.string() << "\n"
                    << "LoadModule mpm_event_module " << modules << "mod_mpm_event.so\n"
                    << "LoadModule authz_core_module " << modules << "mod_authz_core.so\n"
                    << "LoadModule mime_module " << modules << "mod_mime.so\n"
                    << "LoadModule dir_module " << modules << "mod_dir.so\n"
                    << "LoadModule rewrite_module " << modules << "mod_rewrite.so\n"
                    << "LoadModule headers_module " << modules << "mod_headers.so\n"
                    << "Include /etc/apache2/mods-available/mime.conf\n"
                    // Apache serves nothing as root: as Debian's apache2.conf says, it takes this
                    // user's rights once it listens.
                    << (::geteuid() == 0 ? "User www-data\nGroup www-data\n" : "") << config;
                m_process.Start({ServerProgram(kind), "-X", "-f", (prefix / "httpd.conf").string()}, port);
                running = m_process.Running();
                return;
            }
            case ServerKind::Lighttpd: {
                // The compression cache and the log, of the server's own user as Debian's package
                // makes them: lighttpd opens its log once it runs as that user.
                const std::filesystem::path cache = prefix / "compress";
                std::filesystem::create_directories(cache);
                if (::geteuid() == 0) {
                    if (const passwd* user = ::getpwnam("www-data")) {
                        for (const std::filesystem::path& own : {prefix, cache}) (void)::chown(own.c_str(), user->pw_uid, user->pw_gid);
                    }
                }
                config = ReplacedAll(ReplacedAll(ReplacedAll(DocumentedConfig("lighttpd"), kDocumentedStorage, root.string()),
                                                 "server.port = 80\n", "server.port = " + where + "\n"),
                                     "/var/cache/lighttpd/compress/", cache.string() + "/");
                if (config.empty()) return;
                std::ofstream(prefix / "lighttpd.conf")
                    << config << "server.bind = \"127.0.0.1\"\nserver.errorlog = \"" << log.string() << "\"\n";
                m_process.Start({ServerProgram(kind), "-D", "-f", (prefix / "lighttpd.conf").string()}, port);
                running = m_process.Running();
                return;
            }
        }
    }

    std::string Url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    // The process started (nginx: its master process).
    pid_t Pid() const { return m_nginx ? m_nginx->Pid() : m_process.Pid(); }

    int port;
    bool running = false;
    std::string config;  // the guide's text as the server got it; empty when the guide lacks it
    std::filesystem::path log;

private:
    std::unique_ptr<LocalNginx> m_nginx;
    ServerProcess m_process;
};

struct Response {
    int status = 0;  // 0 when no answer came
    std::string contentType;
    std::string contentEncoding;  // empty when the answer has none
    std::string body;
};

// The value of the header `name` (lower case) in `headers`, without its line end.
inline std::string HeaderValue(const std::string& headers, const std::string& name) {
    std::istringstream lines(headers);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key != name) continue;
        std::size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        return line.substr(value);
    }
    return {};
}

// One request with `method` to `url`, taken as it is (curl neither globs nor changes it).
// `extra`: more of curl's arguments ("-H", "Accept-Encoding: gzip"; "--compressed").
inline Response Fetch(const std::filesystem::path& scratch, const std::string& url, const std::string& method = "GET",
                      const std::vector<std::string>& extra = {}) {
    std::filesystem::create_directories(scratch);
    const std::filesystem::path body = scratch / "body", headers = scratch / "headers";
    std::filesystem::remove(body);
    std::filesystem::remove(headers);
    std::vector<std::string> args = {"-sS", "--globoff", "--path-as-is", "--max-time", "20", "-o", body.string(),
                                     "-D", headers.string(), "-w", "%{http_code}"};
    if (method == "HEAD") {
        args.push_back("--head");
    } else if (method != "GET") {
        args.insert(args.end(), {"-X", method, "--data", "written by a client"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url);
    const ProgramOutcome outcome = RunProgram(scratch, "curl", args);
    Response response;
    response.status = std::atoi(outcome.out.c_str());
    const std::string head = ReadFile(headers);
    response.contentType = HeaderValue(head, "content-type");
    response.contentEncoding = HeaderValue(head, "content-encoding");
    response.body = ReadFile(body);
    return response;
}

}  // namespace repman::test_support
