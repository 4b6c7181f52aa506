#include "reports/ttime.h"

#include <cstdio>

CString tTime::get_datetime(int /*type*/, double tolerance) const {
    const mTime::CalendarFields f = mTime(m_time).Fields(tolerance);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, static_cast<int>(f.second));
    return text;
}

CString tTime::get_timedate(int type, double tolerance) const {
    return get_datetime(type, tolerance);
}
