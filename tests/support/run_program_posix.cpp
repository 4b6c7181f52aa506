/*
 * Builds one shell command line from quoted words, runs it with both output streams sent to files
 * in the scratch directory, then reads those files back into the outcome.
 */
#include "support/run_program_posix.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_environment.h"

namespace repman::test_support {

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes only the quote itself is special, so each one closes the word, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

ProgramOutcome RunProgram(const std::filesystem::path& scratch, const std::string& program,
                          const std::vector<std::string>& args, const std::string& prefix) {
    const std::filesystem::path out = scratch / "stdout.txt";
    const std::filesystem::path err = scratch / "stderr.txt";
    // `prefix` stays unquoted so that the shell splits it into words.
    std::string command = prefix.empty() ? ShellQuote(program) : prefix + " " + ShellQuote(program);
    for (const auto& arg : args) command += " " + ShellQuote(arg);
    command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
    const int status = std::system(command.c_str());
    ProgramOutcome outcome;
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = ReadFile(out);
    outcome.err = ReadFile(err);
    return outcome;
}

}  // namespace repman::test_support
