// Running a program of the build as a person would from a shell, for the tests of commands.
#pragma once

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

}  // namespace repman::test_support
