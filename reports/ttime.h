// Time texts.
#pragma once

#include <cstdint>

#include "repman/time.h"

// Formats a library time. The text of get_timedate and get_datetime is the date and time of day
// in one line, "YYYY-MM-DD hh:mm:ss" (2004-03-05 10:20:30), after rounding the time to the nearest
// multiple of `tolerance` seconds; `type` 3, the only kind in use, selects that text.
class tTime {
public:
    enum Type : int { DateTimeSeconds = 3 };

    tTime() = default;
    explicit tTime(double libraryTime) : m_time(libraryTime) {}
    // From seconds since 1970-01-01 00:00:00 UTC: the text shows the UTC calendar fields.
    static tTime FromUtcSeconds(int64_t utcSeconds) { return tTime(static_cast<double>(utcSeconds)); }

    CString get_timedate(int type, double tolerance) const;
    CString get_datetime(int type, double tolerance) const;

    Type GetType() const { return m_type; }

private:
    double m_time = 0.0;
    Type m_type = DateTimeSeconds;
};
