// A web server of a test's or benchmark's own, run in the foreground as a child process: it listens
// on 127.0.0.1 only, at a port picked free, is stopped by its pid when the object goes, and stops by
// itself when the process that started it dies first.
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
#include <string>
#include <thread>
#include <vector>

namespace repman::test_support {

inline sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A port on 127.0.0.1 that nothing listens on at the moment; -1 when none could be found.
inline int FreeLoopbackPort() {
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

inline bool AcceptsOnLoopback(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    const sockaddr_in address = Loopback(port);
    const bool accepted = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return accepted;
}

class ServerProcess {
public:
    ServerProcess() = default;
    // Runs `argv` (the program's path first) and waits up to 5 s for it to accept on `port`.
    ServerProcess(const std::vector<std::string>& argv, int port) { Start(argv, port); }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    void Start(const std::vector<std::string>& argv, int port) {
        Stop();
        if (argv.empty() || port <= 0) return;
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives its starter
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        for (int i = 0; i < 100 && m_pid > 0; ++i) {
            if (AcceptsOnLoopback(port)) {
                m_running = true;
                return;
            }
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    void Stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        m_running = false;
    }
    bool Running() const { return m_running; }
    // The process started; -1 when none runs.
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    bool m_running = false;
};

}  // namespace repman::test_support
