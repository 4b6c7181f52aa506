// Running a program of the build as a person would from a shell, and a body of test code in a child
// process, for the tests that need a process of their own.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace repman::test_support {

struct ProgramOutcome {
    int code = -1;  // the exit code, or -1 when the program did not exit by itself
    std::string out;
    std::string err;
};

// `text` as one word of a POSIX shell.
std::string ShellQuote(const std::string& text);

// Runs `program` with `args` through the shell, standard input from /dev/null, and gives its exit
// code and what it printed. `prefix` goes before the program (a limit, another user); `scratch` is
// the directory that keeps the output while it runs.
ProgramOutcome RunProgram(const std::filesystem::path& scratch, const std::string& program,
                          const std::vector<std::string>& args, const std::string& prefix = {});

// The exit code of a forked child that runs `body`; -1 when it did not exit normally.
template <typename Body>
int InChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace repman::test_support
