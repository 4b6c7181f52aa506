// Times that enter the manager: a library time that is not a finite number (NaN, an infinity)
// names no day, and would make directories and records of nonsense dates. Nor does a finite one
// far from today: the calendar fields stop at a bound, Windows' local-time rules begin with 1601,
// and the records and pages write a year in four digits.
#pragma once

#include <cmath>

#include "platform/platform.h"
#include "repman/time.h"

namespace repman::manager {

// Whether `time` is a finite library time; when not, the thread's last failure says so, for
// `operation` ("report directory") and the argument's `subject` ("time").
inline bool FiniteTime(double time, const char* operation, const char* subject = "time") {
    if (std::isfinite(time)) return true;
    platform::SetLastFailure(operation, subject,
                             std::isnan(time) ? "not a number (NaN), not a time" : "an infinity, not a time");
    return false;
}

// The first and the last moment of the years whose times every conversion of the library handles
// exactly, on both sides: 1601-01-01 00:00:00 to 9999-12-31 23:59:59.999.
inline const double kFirstUsableTime = mTime::FromFields(1601, 1, 1, 0, 0, 0.0);
inline const double kLastUsableTime = mTime::FromFields(9999, 12, 31, 23, 59, 59.999);

// Whether `time` is a finite library time within those years; when not, the thread's last
// failure says why, as FiniteTime does.
inline bool UsableTime(double time, const char* operation, const char* subject = "time") {
    if (!FiniteTime(time, operation, subject)) return false;
    if (time >= kFirstUsableTime && time <= kLastUsableTime) return true;
    platform::SetLastFailure(operation, subject,
                             time < kFirstUsableTime ? "before the year 1601, the first year a time may name"
                                                     : "after the year 9999, the last year a time may name");
    return false;
}

}  // namespace repman::manager
