// Library time, its calendar fields and texts, and the file-name parts of path texts.
#include <gtest/gtest.h>

#include <ctime>
#include <limits>

#include "platform/platform.h"
#include "reports/ttime.h"
#include "repman/path.h"
#include "repman/time.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

// Checks how mTime and tTime turn seconds since 1970 into calendar fields and text, how
// PathManager splits path texts, and what platform::GetFileStatus reports. The calendar cases
// share one parameterised body, while the other tests mostly loop over small local tables. Only
// the file status test needs a disk, which it gets from a TempEnvironment that must exist before
// the file is written.
struct FieldsCase {
    double time;
    double tolerance;
    int year, month, day, hour, minute;
    double second;
};

class CalendarFields : public ::testing::TestWithParam<FieldsCase> {};

// The tolerance goes to every accessor, because each must round the whole time before picking its
// field. For 2004-12-31 23:59:59.9996 at 0.001 the year has to come out as 2005, although it is
// the second that rounds.
TEST_P(CalendarFields, AccessorsAgreeAfterRounding) {
    const FieldsCase& c = GetParam();
    const mTime t(c.time);
    // The stored double comes back exactly, untouched by any rounding the accessors do.
    EXPECT_EQ(t.get_roguetime(), c.time);
    EXPECT_EQ(t.get_year(c.tolerance), c.year);
    EXPECT_EQ(t.get_month(c.tolerance), c.month);
    EXPECT_EQ(t.get_day(c.tolerance), c.day);
    EXPECT_EQ(t.get_hour(c.tolerance), c.hour);
    EXPECT_EQ(t.get_minute(c.tolerance), c.minute);
    // Near 1.1e9 seconds neighbouring doubles lie about 2.4e-7 apart, so a second such as 59.9996
    // cannot survive exactly; 1e-6 leaves room for that.
    EXPECT_NEAR(t.get_second(c.tolerance), c.second, 1e-6);
}

// 1104969600 is 12789 whole days, which is 2005-01-06. The year 2000 has a 29 February and 2100
// has none, which covers both sides of the century rule. The 1969 case is -3600 seconds, so
// splitting off the day must round down, not toward zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, CalendarFields,
    ::testing::Values(FieldsCase{0.0, 0.001, 1970, 1, 1, 0, 0, 0.0},
                      FieldsCase{1104969600.0, 0.001, 2005, 1, 6, 0, 0, 0.0},
                      // 2005-03-07 10:20:30.25
                      FieldsCase{mTime::FromFields(2005, 3, 7, 10, 20, 30.25), 0.001, 2005, 3, 7, 10, 20, 30.25},
                      // 23:59:59.9996 rounds up to the next day, and every field follows
                      FieldsCase{mTime::FromFields(2004, 12, 31, 23, 59, 59.9996), 0.001, 2005, 1, 1, 0, 0, 0.0},
                      FieldsCase{mTime::FromFields(2004, 12, 31, 23, 59, 59.9996), 0.0, 2004, 12, 31, 23, 59, 59.9996},
                      FieldsCase{mTime::FromFields(2000, 2, 29, 12, 0, 0), 0.001, 2000, 2, 29, 12, 0, 0.0},
                      FieldsCase{mTime::FromFields(2100, 3, 1, 0, 0, 0), 0.001, 2100, 3, 1, 0, 0, 0.0},
                      FieldsCase{mTime::FromFields(1969, 12, 31, 23, 0, 0), 0.001, 1969, 12, 31, 23, 0, 0.0}),
    [](const auto& param) { return "case" + std::to_string(param.index); });

// A host may hand over any double; times that are not numbers or lie beyond every calendar must
// still give fields within their ranges rather than whatever an out-of-range conversion yields.
TEST(LibraryTime, TimesWithoutACalendarDayGiveFieldsInRange) {
    struct Case {
        double time;
        int yearSign;  // -1, 0 for 1970 exactly, +1
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Even -1e25 is far beyond a 64-bit count of seconds, so none of these values can simply be
    // converted to an integer. Only the value that is not a number is tied to one exact year.
    for (const Case& c : {Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{inf, 1}, Case{-inf, -1},
                          Case{1e300, 1}, Case{-1e300, -1}, Case{std::numeric_limits<double>::max(), 1},
                          Case{-1e25, -1}}) {
        // Tolerance 0.0 leaves the time unrounded, as the 59.9996 case above shows, so both the
        // rounded and the unrounded way are covered.
        for (double tolerance : {0.0, 0.001, 0.5}) {
            const mTime::CalendarFields f = mTime(c.time).Fields(tolerance);
            const auto where = ::testing::Message() << c.time << " at " << tolerance;
            if (c.yearSign == 0) {
                EXPECT_EQ(f.year, 1970) << where;
            } else {
                // A year of 1970 counts as -1 here, so a huge positive time must land later than
                // 1970 and may not fall back to it.
                EXPECT_EQ(f.year > 1970 ? 1 : -1, c.yearSign) << where;
            }
            EXPECT_GE(f.month, 1) << where;
            EXPECT_LE(f.month, 12) << where;
            EXPECT_GE(f.day, 1) << where;
            EXPECT_LE(f.day, 31) << where;
            EXPECT_GE(f.hour, 0) << where;
            EXPECT_LE(f.hour, 23) << where;
            EXPECT_GE(f.minute, 0) << where;
            EXPECT_LE(f.minute, 59) << where;
            EXPECT_GE(f.second, 0.0) << where;
            // The bound excludes 60: a second that rounds up to it has to carry into the minute.
            EXPECT_LT(f.second, 60.0) << where;
        }
    }
    // A text of such a time is one line of the usual form, not a run of garbage.
    EXPECT_EQ(tTime(std::numeric_limits<double>::quiet_NaN()).get_timedate(3, 0.5), "1970-01-01 00:00:00");
}

TEST(LibraryTime, FromFieldsCarriesOverFieldsOutOfRange) {
    // Month 13 of 2005 is January 2006, day 0 of March is the last day of February, the 28th in
    // 2005, and hour 25 is one o'clock on the next day.
    EXPECT_EQ(mTime::FromFields(2005, 13, 1, 0, 0, 0), mTime::FromFields(2006, 1, 1, 0, 0, 0));
    EXPECT_EQ(mTime::FromFields(2005, 3, 0, 0, 0, 0), mTime::FromFields(2005, 2, 28, 0, 0, 0));
    EXPECT_EQ(mTime::FromFields(2005, 1, 1, 25, 0, 0), mTime::FromFields(2005, 1, 2, 1, 0, 0));
}

TEST(TimeText, DateAndTimeOfDayInOneLine) {
    struct Case {
        double time;
        const char* text;
    };
    // With 0.5 the second first goes to the nearest half and is then cut, not rounded again: 30.4
    // and 30.6 both become 30.5 and show 30, while 30.8 becomes 31.0. 59.8 becomes 60.0 and
    // carries all the way into the year.
    for (const Case& c : {Case{mTime::FromFields(2004, 3, 5, 10, 20, 30), "2004-03-05 10:20:30"},
                          Case{mTime::FromFields(2004, 3, 5, 10, 20, 30.4), "2004-03-05 10:20:30"},
                          // rounded to the nearest half second, then shown in whole seconds
                          Case{mTime::FromFields(2004, 3, 5, 10, 20, 30.6), "2004-03-05 10:20:30"},
                          Case{mTime::FromFields(2004, 3, 5, 10, 20, 30.8), "2004-03-05 10:20:31"},
                          Case{mTime::FromFields(1999, 12, 31, 23, 59, 59.8), "2000-01-01 00:00:00"},
                          Case{0.0, "1970-01-01 00:00:00"}}) {
        const tTime t(c.time);
        EXPECT_EQ(t.get_timedate(3, 0.5), c.text);
        // Both methods must give the same text for the same arguments.
        EXPECT_EQ(t.get_datetime(3, 0.5), c.text);
    }
    EXPECT_EQ(tTime().GetType(), 3);
    EXPECT_EQ(tTime::FromUtcSeconds(1104969600).get_timedate(3, 0.5), "2005-01-06 00:00:00");
}

TEST(PathParts, NameAndExtension) {
    struct Case {
        const char* path;
        const char* name;
        const char* extension;
    };
    // The name starts after the last slash or backslash, or after the colon of a drive prefix as
    // in "D:name.dat"; the colon inside "12:30.log" does not split it. The extension is what
    // follows the last dot of the name alone, so "D:\a.b\c" has none and "archive.tar.gz" gives
    // "gz".
    for (const Case& c : {Case{"D:\\Data\\abcd0650.05o", "abcd0650.05o", "05o"},
                          Case{"D:\\Data\\archive.tar.gz", "archive.tar.gz", "gz"},
                          Case{"D:/Data/x.obs", "x.obs", "obs"}, Case{"D:name.dat", "name.dat", "dat"},
                          Case{"D:\\Data\\README", "README", ""}, Case{"D:\\Data\\", "", ""},
                          Case{"plain.zip", "plain.zip", "zip"}, Case{"D:\\a.b\\c", "c", ""},
                          Case{"D:\\Data\\with space.24o", "with space.24o", "24o"},
                          Case{"D:\\Data\\12:30.log", "12:30.log", "log"}}) {
        EXPECT_EQ(PathManager::GetName(c.path), c.name) << c.path;
        EXPECT_EQ(PathManager::GetExtension(c.path), c.extension) << c.path;
    }
    PathManager held("D:\\x");
    EXPECT_EQ(held.GetPath(), "D:\\x");
}

TEST(FileStatus, SizeAndCreationTimeOfAFile) {
    test_support::TempEnvironment env;
    // 1025 is one more than 1024, so a size counted in whole kilobytes would not pass.
    test_support::WriteFile(env.Drive('D') / "status.05o", std::string(1025, 'x'));
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    platform::FileStatus status;
    ASSERT_TRUE(platform::GetFileStatus("D:\\status.05o", status));
    EXPECT_EQ(status.size, 1025);
    // The clock is read after the file is written, so the two times may differ a little; five
    // seconds absorbs a slow machine.
    EXPECT_LE(std::llabs(status.creationTime - now), 5) << "seconds since 1970 UTC, made just now";
    // Failure is told by the return value alone; what status holds afterwards is not checked.
    EXPECT_FALSE(platform::GetFileStatus("D:\\missing.05o", status));
    EXPECT_FALSE(platform::GetFileStatus("Q:\\unmapped\\drive.05o", status));
}

}  // namespace
}  // namespace repman
