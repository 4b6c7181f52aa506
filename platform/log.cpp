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
thread_local FailureCode lastCode = FailureCode::Ok;

void Keep(FailureCode code, std::string_view text) {
    // FailureText keeps within the room; this only guards it.
    const std::size_t length = text.size() < kMaxRecord ? text.size() : kMaxRecord - 1;
    std::memcpy(lastFailure, text.data(), length);
    lastFailure[length] = '\0';
    lastCode = code;
}

// A text as the record and the log show it: valid UTF-8 where the texts are UTF-8 (POSIX; on
// Windows they are in the ANSI code page), control bytes as \xHH.
std::string Shown(std::string_view text) {
    std::string shown;
    if (log_detail::TextsAreUtf8()) {
        std::string valid;
        AppendValidUtf8(valid, text);
        AppendShown(shown, valid);
    } else {
        AppendShown(shown, text);
    }
    return shown;
}

// The length of `text` cut to at most `room` bytes, never inside a UTF-8 sequence; `fromEnd`
// counts from the text's end.
std::size_t CutAt(std::string_view text, std::size_t room, bool fromEnd) {
    if (room >= text.size()) return text.size();
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    if (!fromEnd) {
        std::size_t length = room;
        while (length > 0 && continuation(length)) --length;
        return length;
    }
    std::size_t start = text.size() - room;
    while (start < text.size() && continuation(start)) ++start;
    return text.size() - start;
}

// "<operation>: <subject> (<host path>): <reason>", shown as above, in at most `room` bytes. The
// subject and the host path are what was asked for, echoed; the operation and the reason are the
// explanation. When it is too long, the echoed part is shortened in its middle (its start and its
// end, where a path names the file, stay), and only an explanation that alone is too long is cut.
std::string FailureText(std::string_view operation, std::string_view subject, bool hasSubject,
                        std::string_view hostPath, std::string_view reason, std::size_t room) {
    const std::string head = Shown(operation) + ": ";
    const std::string tail = (hasSubject ? ": " : "") + Shown(reason);
    std::string echoed;
    if (hasSubject) {
        echoed = Shown(subject);
        if (!hostPath.empty()) echoed += " (" + Shown(hostPath) + ")";
    }
    constexpr std::string_view kElided = "...";
    if (head.size() + echoed.size() + tail.size() > room) {
        const std::size_t fixed = head.size() + tail.size() + kElided.size();
        const std::size_t keep = fixed < room ? room - fixed : 0;
        if (echoed.size() > keep) {
            const std::size_t front = CutAt(echoed, keep - keep / 2, false);
            const std::size_t back = CutAt(echoed, keep / 2, true);
            echoed = echoed.substr(0, front) + std::string(kElided) + echoed.substr(echoed.size() - back);
        }
    }
    std::string text = head + echoed + tail;
    if (text.size() > room) {
        const std::size_t length = CutAt(text, room > kElided.size() ? room - kElided.size() : 0, false);
        text = text.substr(0, length) + std::string(kElided);
    }
    return text;
}

// Records the failure on this thread and, when the log is on, writes its line. Not even a lack of
// memory for the text may fail the operation.
void Report(FailureCode code, std::string_view operation, std::string_view subject, const std::string& pathText,
            bool isPath, std::string_view reason) noexcept {
    try {
        const std::string hostPath = isPath ? log_detail::ShownHostPath(pathText) : std::string();
        if (Enabled()) {
            std::string line;
            if (!log_detail::SinkIsSystemLog()) line = log_detail::LocalTimeNow() + " ";
            line += "repman[" + std::to_string(log_detail::ProcessId()) + "]: ";
            const std::string end = log_detail::LineEnd();
            const std::size_t used = line.size() + end.size();
            line += FailureText(operation, subject, true, hostPath, reason, used < kMaxLine ? kMaxLine - used : 0);
            log_detail::WriteLine(line + end);
        }
        Keep(code, FailureText(operation, subject, true, hostPath, reason, kMaxRecord - 1));
    } catch (...) {
    }
}

}  // namespace

void ClearLastFailure() {
    lastFailure[0] = '\0';
    lastCode = FailureCode::Ok;
}

void SetLastFailure(FailureCode code, std::string_view operation, std::string_view subject, std::string_view reason) {
    try {
        Keep(code, FailureText(operation, subject, true, {}, reason, kMaxRecord - 1));
    } catch (...) {
    }
}

void SetLastFailure(FailureCode code, std::string_view operation, std::string_view reason) {
    try {
        Keep(code, FailureText(operation, {}, false, {}, reason, kMaxRecord - 1));
    } catch (...) {
    }
}

void SetLastFailure(std::string_view operation, std::string_view subject, std::string_view reason) {
    SetLastFailure(FailureCode::InvalidArgument, operation, subject, reason);
}

void SetLastFailure(std::string_view operation, std::string_view reason) {
    SetLastFailure(FailureCode::InvalidArgument, operation, reason);
}

const char* LastFailure() { return lastFailure; }

FailureCode LastFailureCode() { return lastCode; }

bool LogEnabled() { return Enabled(); }

void LogFailure(std::string_view operation, std::string_view subject, std::string_view reason, FailureCode code) {
    Report(code, operation, subject, {}, false, reason);
}

void LogFailure(std::string_view operation, std::string_view subject, SystemError error) {
    std::string reason;
    try {
        reason = log_detail::ErrorText(error);
    } catch (...) {
    }
    Report(CodeOfSystemError(error), operation, subject, {}, false, reason);
}

void LogPathFailure(std::string_view operation, const std::string& pathText, std::string_view reason,
                    FailureCode code) {
    Report(code, operation, pathText, pathText, true, reason);
}

void LogPathFailure(std::string_view operation, const std::string& pathText, SystemError error) {
    std::string reason;
    try {
        reason = log_detail::ErrorText(error);
    } catch (...) {
    }
    Report(CodeOfSystemError(error), operation, pathText, pathText, true, reason);
}

}  // namespace repman::platform
