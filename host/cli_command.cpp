// The checks every command group's arguments pass while parsing, and the texts the groups share.
#include "host/cli_command.h"

#include <iostream>

#include "host/cli_input.h"
#include "host/library_loader.h"

namespace repman::cli {

// Wraps tests and parsers of argument text as CLI11 validators, so that a bad value stops the
// parse with a message of one shape, and builds the error texts and map examples that the command
// groups share. The validators below go through Expecting, whose callback answers an empty string
// for a good value and otherwise a phrase for what was wanted. The value is left as typed, so it
// has to be converted again after parsing. A failed manager call travels as an OperationFailed
// thrown by Check, with the library's reason or a missing directory as its hint, and
// ReportOperationFailed turns it into a message and an exit code.
CLI::Validator Expecting(std::function<std::string(const std::string&)> problem) {
    return CLI::Validator(
        [problem = std::move(problem)](std::string& value) {
            const std::string p = problem(value);
            return p.empty() ? std::string() : "expected " + p + ", not '" + value + "'";
        },
        std::string());
}

CLI::Validator TimeValidator() {
    return Expecting([](const std::string& v) {
        std::string problem;
        // The parsed time is dropped; only the text the parser leaves in problem decides whether
        // the value passes.
        ParseLocalTime(v, problem);
        return problem;
    });
}

CLI::Validator SwitchValidator() {
    return Expecting([](const std::string& v) { return ParseSwitch(v) ? "" : "on or off"; });
}

CLI::Validator DrivePathValidator(const char* example) {
    return Expecting([example](const std::string& v) {
        // An absolute host path is taken in the drive form of the drive that holds it, later.
        if (IsDriveFormPath(v) || IsAbsoluteHostPath(v)) return std::string();
        return std::string("a path in drive form: a drive letter, a colon and a backslash, e.g. ") + example +
               (HostPathsDiffer() ? ", or an absolute host path below a mapped drive" : "");
    });
}

CLI::Validator NonNegativeValidator() {
    return Expecting([](const std::string& v) {
        return ParseNonNegative(v) ? "" : "a whole number from 0 to 2147483647";
    });
}

CLI::Validator Int32Validator() {
    return Expecting([](const std::string& v) {
        return ParseInt32(v) ? "" : "a whole number from -2147483648 to 2147483647";
    });
}

CLI::Validator OneLineValidator() {
    return Expecting([](const std::string& v) { return HasLineBreak(v) ? "a text on one line" : ""; });
}

CLI::Validator FileNamePartValidator() {
    return Expecting([](const std::string& v) {
        return HasPathSeparator(v) ? "a text without \\ or /" : "";
    });
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string out;
    // The separator goes before a name, and only once out holds something, so one name comes out
    // bare and an empty list gives an empty text.
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out;
}

std::string HostPathNote(const std::string& path) {
    if (!HostPathsDiffer()) return {};
    const std::string shown = ShownHostPath(path);
    // A path that maps nowhere is already said in parentheses.
    return shown.front() == '(' ? " " + shown : " (" + shown + ")";
}

namespace {

// Why an operation that needs the day directory of `time` failed, when that directory is missing:
// the manager hands out its text even then.
std::string MissingReportDirectory(IXRepMan& m, double time, const std::string& reason) {
    CString directory;
    // Zero means the directory is there, so the failure has another cause and the caller keeps its
    // own reason.
    if (m.GetReportDirectory(time, directory) == 0) return {};
    return "the report directory " + directory + HostPathNote(directory) + " does not exist and could not be made" +
           (reason.empty() ? std::string() : " (" + reason + ")") + "; check the root path ('repman set root-path')";
}

}  // namespace

void CheckInReportDirectory(int32_t status, const char* operation, IXRepMan& m, double time) {
    if (status == 0) return;
    // Taken before the manager is asked anything else: the next call clears it.
    const std::string reason = LibraryLastFailure();
    const std::string missing = MissingReportDirectory(m, time, reason);
    // The text about the missing directory already carries the reason in parentheses, so it
    // replaces the bare reason and is not joined to it.
    Check(status, operation, missing.empty() ? reason : missing);
}

// Pass a capital letter: SetDriveLine raises the case by itself, but the variable name takes the
// letter as given.
std::string DriveMapAdvice(char letter) {
    const std::string drive(1, letter);
    return "map it to the host directory that " + drive + ": stands for, e.g. '" + SetDriveLine(letter, "/srv/gnss") +
           "' (or REPMAN_DRIVE_" + drive + "=/srv/gnss in the environment)";
}

std::string MapExample(const std::string& hostPath, bool withPath) {
    char letter = 'X';
    // C and Z are not offered. The first letter whose root maps to nothing is taken, and X stays
    // when none of these is free.
    for (const char candidate : std::string("XYWVUTSRQPONMLKJIHGFEDBA")) {
        if (HostPath(std::string(1, candidate) + ":\\").empty()) {
            letter = candidate;
            break;
        }
    }
    const auto cut = hostPath.find('/', 1);
    const std::string top = cut == std::string::npos ? hostPath : hostPath.substr(0, cut);
    std::string rest = cut == std::string::npos ? std::string() : hostPath.substr(cut + 1);
    for (char& c : rest) c = c == '/' ? '\\' : c;
    if (!rest.empty() && rest.back() != '\\') rest += '\\';
    const std::string drive(1, letter);
    return "'" + SetDriveLine(letter, top) + "' (or REPMAN_DRIVE_" + drive + "=" + top + " in the environment)" +
           (withPath ? " and give " + drive + ":\\" + rest : std::string());
}

int ReportOperationFailed(const OperationFailed& failed) {
    std::cerr << "repman: " << failed.operation << " failed (the report manager answered -1)"
              << (failed.hint.empty() ? "" : ": " + failed.hint) << "\n";
    return kExitOperationFailed;
}

}  // namespace repman::cli
