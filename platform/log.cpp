// The failure log: builds one line per failure and hands it to the side's sink. Off unless
// REPMAN_LOG asks for it; off, every entry returns after testing one flag.
#include <cstdio>

#include "platform/log_sink.h"

namespace repman::platform {
namespace {

// Short enough for one atomic write to a pipe (PIPE_BUF is 4096 on Linux), so lines from
// several processes never mix.
constexpr std::size_t kMaxLine = 2048;

bool Enabled() {
    static const bool enabled = log_detail::OpenSink();
    return enabled;
}

// Control bytes as \xHH: a file name holding a line end cannot start a line of its own.
void AppendShown(std::string& line, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
}

void Write(std::string_view operation, std::string_view subject, std::string_view hostPath, std::string_view reason) {
    std::string line;
    if (!log_detail::SinkIsSystemLog()) line = log_detail::LocalTimeNow() + " ";
    line += "repman[" + std::to_string(log_detail::ProcessId()) + "]: ";
    AppendShown(line, operation);
    line += ": ";
    AppendShown(line, subject);
    if (!hostPath.empty()) {
        line += " (";
        AppendShown(line, hostPath);
        line += ")";
    }
    line += ": ";
    AppendShown(line, reason);
    const std::string end = log_detail::LineEnd();
    if (line.size() + end.size() > kMaxLine) line.resize(kMaxLine - end.size() - 3), line += "...";
    log_detail::WriteLine(line + end);
}

}  // namespace

bool LogEnabled() { return Enabled(); }

void LogFailure(std::string_view operation, std::string_view subject, std::string_view reason) {
    if (!Enabled()) return;
    try {
        Write(operation, subject, {}, reason);
    } catch (...) {
        // Not even a lack of memory for the line may fail the operation.
    }
}

void LogFailure(std::string_view operation, std::string_view subject, SystemError error) {
    if (!Enabled()) return;
    try {
        Write(operation, subject, {}, log_detail::ErrorText(error));
    } catch (...) {
    }
}

void LogPathFailure(std::string_view operation, const std::string& pathText, std::string_view reason) {
    if (!Enabled()) return;
    try {
        Write(operation, pathText, log_detail::ShownHostPath(pathText), reason);
    } catch (...) {
    }
}

void LogPathFailure(std::string_view operation, const std::string& pathText, SystemError error) {
    if (!Enabled()) return;
    try {
        Write(operation, pathText, log_detail::ShownHostPath(pathText), log_detail::ErrorText(error));
    } catch (...) {
    }
}

}  // namespace repman::platform
