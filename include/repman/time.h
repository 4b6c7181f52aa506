// Library time and the calendar view of it.
//
// A library time is a double: seconds since 1970-01-01 00:00:00 on the host's calendar, without a
// time zone (proleptic Gregorian calendar, no leap seconds). 1104969600.0 is 2005-01-06 00:00:00
// wherever the host runs; mTime::LocalTimeToUTC applies the machine's time-zone rules when a time
// taken as local is wanted in UTC. The same scale serves every time that crosses the interface.
#pragma once

#include <cmath>
#include <cstdint>

#include "repman/types.h"

class mTime {
public:
    mTime() : m_time(0.0) {}
    explicit mTime(double libraryTime) : m_time(libraryTime) {}
    virtual ~mTime() = default;
    mTime(const mTime&) = default;
    mTime& operator=(const mTime&) = default;

    // The calendar accessors round the time to the nearest multiple of `tolerance` seconds first
    // (none when tolerance <= 0), so that every field of one call agrees with the others.
    virtual double get_roguetime() const { return m_time; }
    virtual int get_year(double tolerance) const { return Fields(tolerance).year; }
    virtual int get_month(double tolerance) const { return Fields(tolerance).month; }
    virtual int get_day(double tolerance) const { return Fields(tolerance).day; }
    virtual int get_hour(double tolerance) const { return Fields(tolerance).hour; }
    virtual int get_minute(double tolerance) const { return Fields(tolerance).minute; }
    // Seconds within the minute, with their fraction.
    virtual double get_second(double tolerance) const { return Fields(tolerance).second; }

    // The same instant in UTC, for a time taken as the machine's local time. Provided by the
    // plug-in library for its own use.
    static mTime LocalTimeToUTC(const mTime& local);

    // Library time of calendar fields (month 1..12, day 1..31, fields out of range carry over).
    static double FromFields(int year, int month, int day, int hour, int minute, double second) {
        return static_cast<double>(DaysFromCivil(year, month, day)) * 86400.0 + hour * 3600.0 +
               minute * 60.0 + second;
    }

    struct CalendarFields {
        int year, month, day, hour, minute;
        double second;
    };

    CalendarFields Fields(double tolerance) const {
        double t = m_time;
        if (tolerance > 0) {
            // A tolerance of 1/n seconds (0.001, 0.5) rounds by dividing by n, which is exact for
            // whole seconds; multiplying by the inexact tolerance could land just below them.
            const double perSecond = std::round(1.0 / tolerance);
            if (perSecond >= 1.0 && std::fabs(perSecond * tolerance - 1.0) < 1e-12) {
                t = std::round(t * perSecond) / perSecond;
            } else {
                t = std::round(t / tolerance) * tolerance;
            }
        }
        // A time that is not a number has no day; it reads as the start of the scale.
        if (std::isnan(t)) t = 0.0;
        double dayStart = std::floor(t / 86400.0);
        double inDay = t - dayStart * 86400.0;
        // Beyond this many days the year would not fit its int and the day count not its
        // integer conversion; such times (infinities included) stop at the first moment of the
        // outermost day on their side that still has a calendar.
        constexpr double kLastDay = 7.0e11;  // about 1.9 billion years
        if (dayStart > kLastDay || dayStart < -kLastDay) {
            dayStart = dayStart > 0 ? kLastDay : -kLastDay;
            inDay = 0.0;
        }
        if (inDay < 0) inDay = 0;
        if (inDay >= 86400.0) inDay = 86400.0 - 1e-9;
        CalendarFields f{};
        CivilFromDays(static_cast<int64_t>(dayStart), f.year, f.month, f.day);
        const int whole = static_cast<int>(inDay);  // 0..86399
        f.hour = whole / 3600;
        f.minute = (whole / 60) % 60;
        f.second = inDay - (f.hour * 3600.0 + f.minute * 60.0);
        return f;
    }

    // Days since 1970-01-01 of a Gregorian date, and back (Howard Hinnant's algorithms).
    static int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
        y += (m - 1) / 12;
        m = (m - 1) % 12 + 1;
        if (m <= 0) { m += 12; --y; }
        y -= m <= 2;
        const int64_t era = (y >= 0 ? y : y - 399) / 400;
        const int64_t yoe = y - era * 400;
        const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
        const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }
    static void CivilFromDays(int64_t z, int& year, int& month, int& day) {
        z += 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const int64_t doe = z - era * 146097;
        const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const int64_t mp = (5 * doy + 2) / 153;
        day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        year = static_cast<int>(yoe + era * 400 + (month <= 2));
    }

private:
    double m_time;
};
