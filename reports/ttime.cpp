#include "reports/ttime.h"

#include <cstdio>

namespace {

// Two digits of a field known to lie in 0..99.
char* PutTwo(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

}  // namespace

CString tTime::get_datetime(int /*type*/, double tolerance) const {
    const mTime::CalendarFields f = mTime(m_time).Fields(tolerance);
    const int second = static_cast<int>(f.second);
    char text[64];
    // Index pages show one of these per file: the common case is written digit by digit.
    if (f.year >= 0 && f.year <= 9999) {
        char* out = PutTwo(PutTwo(text, f.year / 100), f.year % 100);
        *out++ = '-';
        out = PutTwo(out, f.month);
        *out++ = '-';
        out = PutTwo(out, f.day);
        *out++ = ' ';
        out = PutTwo(out, f.hour);
        *out++ = ':';
        out = PutTwo(out, f.minute);
        *out++ = ':';
        out = PutTwo(out, second);
        return CString(text, static_cast<std::size_t>(out - text));
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, second);
    return text;
}

CString tTime::get_timedate(int type, double tolerance) const {
    return get_datetime(type, tolerance);
}
