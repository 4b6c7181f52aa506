// What each side of the platform gives the failure log: where the lines go, and the texts only
// the system has. The portable part (log.cpp) builds the lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace repman::platform::log_detail {

// Opens the target REPMAN_LOG names; false when it names none (unset or empty).
bool OpenSink();
// Writes one whole line, line end included, without waiting; every error is swallowed.
void WriteLine(const std::string& line);
// Whether lines go to the system log, which keeps its own time and process id.
bool SinkIsSystemLog();
// Whether the texts of the report manager are UTF-8 (POSIX: bytes, shown as UTF-8) or in the
// ANSI code page (Windows), for the record's replacement of ill-formed bytes.
bool TextsAreUtf8();
// The platform's line end, and the system's own text of an error.
const char* LineEnd();
std::string ErrorText(SystemError error);
// The local time now, "2026-12-23T05:10:00", and this process's id.
std::string LocalTimeNow();
unsigned long ProcessId();
// The host path a path text stands for, when it differs from the text; empty otherwise.
std::string ShownHostPath(const std::string& pathText);

}  // namespace repman::platform::log_detail
