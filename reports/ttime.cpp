#include "reports/ttime.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Two digits of a field known to lie in 0..99.
char* PutTwo(char* out, int value) {
    out[0] = static_cast<char>('0' + value / 10);
    out[1] = static_cast<char>('0' + value % 10);
    return out + 2;
}

// "YYYY-MM-DD" of a date in the years 0 to 9999.
char* PutDate(char* out, int year, int month, int day) {
    out = PutTwo(PutTwo(out, year / 100), year % 100);
    *out++ = '-';
    out = PutTwo(out, month);
    *out++ = '-';
    return PutTwo(out, day);
}

// "hh:mm:ss".
char* PutTime(char* out, int hour, int minute, int second) {
    out = PutTwo(out, hour);
    *out++ = ':';
    out = PutTwo(out, minute);
    *out++ = ':';
    return PutTwo(out, second);
}

}  // namespace

CString tTime::get_datetime(int /*type*/, double tolerance) const {
    const mTime::CalendarFields f = mTime(m_time).Fields(tolerance);
    const int second = static_cast<int>(f.second);
    char text[64];
    // Index pages show one of these per file: the common case is written digit by digit.
    if (f.year >= 0 && f.year <= 9999) {
        char* out = PutDate(text, f.year, f.month, f.day);
        *out++ = ' ';
        out = PutTime(out, f.hour, f.minute, second);
        return CString(text, static_cast<std::size_t>(out - text));
    }
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, second);
    return text;
}

CString tTime::get_timedate(int type, double tolerance) const {
    return get_datetime(type, tolerance);
}

namespace repman::reports {

namespace {

// The seconds of the years 0 to 9999: 0000-01-01 00:00:00 and 9999-12-31 23:59:59 UTC.
constexpr int64_t kFirstFourDigitSecond = -62167219200;
constexpr int64_t kLastFourDigitSecond = 253402300799;
constexpr int64_t kDaySeconds = 86400;

// "YYYY-MM-DD " of a day since 1970-01-01 in the years 0 to 9999, as the time texts work it out.
void PutDateOfDay(char* out, int64_t day) {
    int year = 0, month = 0, dayOfMonth = 0;
    mTime::CivilFromDays(day, year, month, dayOfMonth);
    *PutDate(out, year, month, dayOfMonth) = ' ';
}

// "hh:mm:ss" of a second of its day.
char* PutTimeOfDay(char* out, int inDay) { return PutTime(out, inDay / 3600, inDay / 60 % 60, inDay % 60); }

}  // namespace

bool CreationTimeTexts::Put(char* out, int64_t utcSeconds) {
    if (!m_made || utcSeconds != m_seconds) {
        // Whole seconds of the four-digit years: the calendar fields straight from the integer, as
        // the time texts work them out from the same second.
        if (utcSeconds < kFirstFourDigitSecond || utcSeconds > kLastFourDigitSecond) return false;
        if (!m_made || utcSeconds < m_dayStart || utcSeconds - m_dayStart >= kDaySeconds) {
            int64_t day = utcSeconds / kDaySeconds;
            if (utcSeconds % kDaySeconds < 0) --day;
            m_dayStart = day * kDaySeconds;
            PutDateOfDay(m_text, day);
        }
        PutTimeOfDay(m_text + 11, static_cast<int>(utcSeconds - m_dayStart));
        m_seconds = utcSeconds;
        m_made = true;
    }
    std::memcpy(out, m_text, kLength);
    return true;
}

void AppendCreationTimeText(std::string& out, int64_t utcSeconds) {
    char text[CreationTimeTexts::kLength];
    if (CreationTimeTexts().Put(text, utcSeconds)) {
        out.append(text, sizeof text);
        return;
    }
    out += CreationTimeText(utcSeconds);
}

CString CreationTimeText(int64_t utcSeconds) {
    // The UTC calendar fields of the creation, shown as they are.
    return tTime::FromUtcSeconds(utcSeconds).get_timedate(tTime::DateTimeSeconds, 0.5);
}

CString GenerationTimeText(double localTime) {
    mTime generated(localTime);
    generated = mTime::LocalTimeToUTC(generated);
    return tTime(generated.get_roguetime()).get_datetime(tTime::DateTimeSeconds, 0.5);
}

void AppendHttpTimeText(std::string& out, int64_t utcSeconds) {
    static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t days = utcSeconds / 86400;
    int64_t rest = utcSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const int weekday = static_cast<int>(((days % 7) + 7) % 7);  // 1970-01-01 was a Thursday
    // The civil date of a day count (Howard Hinnant's days_from_civil, inverted).
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const auto inDay = static_cast<int>(rest);
    if (year >= 0 && year <= 9999) {
        // index.json has two of these per file: the four-digit years are written digit by digit.
        char text[29];
        char* at = text;
        std::memcpy(at, kDays[weekday], 3);
        at += 3;
        *at++ = ',';
        *at++ = ' ';
        at = PutTwo(at, static_cast<int>(day));
        *at++ = ' ';
        std::memcpy(at, kMonths[month - 1], 3);
        at += 3;
        *at++ = ' ';
        at = PutTwo(PutTwo(at, static_cast<int>(year / 100)), static_cast<int>(year % 100));
        *at++ = ' ';
        at = PutTimeOfDay(at, inDay);
        std::memcpy(at, " GMT", 4);
        out.append(text, sizeof text);
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02d:%02d:%02d GMT", kDays[weekday], static_cast<int>(day),
                  kMonths[month - 1], static_cast<long long>(year), inDay / 3600, inDay / 60 % 60, inDay % 60);
    out += text;
}

std::string HttpTimeText(int64_t utcSeconds) {
    std::string text;
    AppendHttpTimeText(text, utcSeconds);
    return text;
}

}  // namespace repman::reports
