// The failure log: builds one line per failure and hands it to the side's sink, and keeps the text
// as the thread's last-failure record. The log is off unless REPMAN_LOG asks for it; the record is
// kept either way, since failures are rare and the callers need their reason.
#include <cstdio>
#include <cstring>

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

// A plain array, not a std::string: the record must outlive the thread-local destructors, since the
// library's own unload at process exit still saves, and may fail, after they have run.
constexpr std::size_t kMaxRecord = 2048;
thread_local char lastFailure[kMaxRecord];

void Keep(std::string_view text) {
    std::size_t length = text.size();
    if (length >= kMaxRecord) {
        length = kMaxRecord - 4;
        // Cut before a UTF-8 sequence, never inside one.
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(lastFailure, text.data(), length);
    if (length < text.size()) std::memcpy(lastFailure + length, "...", 3), length += 3;
    lastFailure[length] = '\0';
}

// "<operation>: <subject> (<host path>): <reason>", control bytes shown: the record, and the log
// line after its prefix.
std::string FailureText(std::string_view operation, std::string_view subject, std::string_view hostPath,
                        std::string_view reason) {
    std::string text;
    AppendShown(text, operation);
    text += ": ";
    AppendShown(text, subject);
    if (!hostPath.empty()) {
        text += " (";
        AppendShown(text, hostPath);
        text += ")";
    }
    text += ": ";
    AppendShown(text, reason);
    return text;
}

// Records the failure on this thread and, when the log is on, writes its line. Not even a lack of
// memory for the text may fail the operation.
void Report(std::string_view operation, std::string_view subject, const std::string& pathText, bool isPath,
            std::string_view reason) noexcept {
    try {
        std::string text =
            FailureText(operation, subject, isPath ? log_detail::ShownHostPath(pathText) : std::string(), reason);
        if (Enabled()) {
            std::string line;
            if (!log_detail::SinkIsSystemLog()) line = log_detail::LocalTimeNow() + " ";
            line += "repman[" + std::to_string(log_detail::ProcessId()) + "]: ";
            line += text;
            const std::string end = log_detail::LineEnd();
            if (line.size() + end.size() > kMaxLine) line.resize(kMaxLine - end.size() - 3), line += "...";
            log_detail::WriteLine(line + end);
        }
        Keep(text);
    } catch (...) {
    }
}

}  // namespace

void ClearLastFailure() { lastFailure[0] = '\0'; }

void SetLastFailure(std::string_view operation, std::string_view subject, std::string_view reason) {
    try {
        Keep(FailureText(operation, subject, {}, reason));
    } catch (...) {
    }
}

void SetLastFailure(std::string_view operation, std::string_view reason) {
    try {
        std::string text;
        AppendShown(text, operation);
        text += ": ";
        AppendShown(text, reason);
        Keep(text);
    } catch (...) {
    }
}

const char* LastFailure() { return lastFailure; }

bool LogEnabled() { return Enabled(); }

void LogFailure(std::string_view operation, std::string_view subject, std::string_view reason) {
    Report(operation, subject, {}, false, reason);
}

void LogFailure(std::string_view operation, std::string_view subject, SystemError error) {
    std::string reason;
    try {
        reason = log_detail::ErrorText(error);
    } catch (...) {
    }
    Report(operation, subject, {}, false, reason);
}

void LogPathFailure(std::string_view operation, const std::string& pathText, std::string_view reason) {
    Report(operation, pathText, pathText, true, reason);
}

void LogPathFailure(std::string_view operation, const std::string& pathText, SystemError error) {
    std::string reason;
    try {
        reason = log_detail::ErrorText(error);
    } catch (...) {
    }
    Report(operation, pathText, pathText, true, reason);
}

}  // namespace repman::platform
