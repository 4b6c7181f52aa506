// Times that enter the manager: a library time that is not a finite number (NaN, an infinity)
// names no day, and would make directories and records of nonsense dates.
#pragma once

#include <cmath>

#include "platform/platform.h"

namespace repman::manager {

// Whether `time` is a finite library time; when not, the thread's last failure says so, for
// `operation` ("report directory") and the argument's `subject` ("time").
inline bool FiniteTime(double time, const char* operation, const char* subject = "time") {
    if (std::isfinite(time)) return true;
    platform::SetLastFailure(operation, subject,
                             std::isnan(time) ? "not a number (NaN), not a time" : "an infinity, not a time");
    return false;
}

}  // namespace repman::manager
