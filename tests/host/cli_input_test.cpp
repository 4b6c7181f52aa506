// What the command-line host accepts and refuses before it loads the library.
#include <gtest/gtest.h>

#include <cmath>

#include "host/cli_input.h"

namespace repman::cli {
namespace {

// Plain tables of texts and expected results drive the parsers for times, report types, object
// trees, numbers and drive paths. Parsers that explain a refusal fill a `problem` text, and the
// tests look for a telling part of it rather than the whole message. Times are seconds on the
// calendar as written, with no time zone applied, so the expected numbers hold on any machine.
// Only the test of "now" depends on the clock.
struct TimeCase {
    const char* text;
    double expected;  // seconds since 1970 on the calendar, worked out independently
};

// For example, 2005-03-07 is day 12849 after 1970-01-01, and 12849 * 86400 = 1110153600; ten hours
// add 36000 and give 1110189600.
TEST(ParseLocalTime, ReadsIsoLocalTimesOntoTheLibraryScale) {
    const TimeCase cases[] = {
        {"2005-03-07T10:00:00", 1110189600.0},
        {"2005-03-07", 1110153600.0},
        {"2005-03-07T10:00", 1110189600.0},
        {"2005-03-07 10:00:00", 1110189600.0},
        {"2005-03-07T10:00:00.25", 1110189600.25},
        {"2004-02-29T23:59:59", 1078099199.0},
        {"2100-03-01T00:00:00", 4107542400.0},
        {"1999-12-31T12:30:00", 946643400.0},
        {"1970-01-01T00:00:00", 0.0},
    };
    for (const auto& c : cases) {
        // It starts out filled so that the check for an empty text below proves that success
        // clears it.
        std::string problem = "not cleared";
        const auto time = ParseLocalTime(c.text, problem);
        ASSERT_TRUE(time.has_value()) << c.text << ": " << problem;
        EXPECT_DOUBLE_EQ(*time, c.expected) << c.text;
        EXPECT_EQ(problem, "") << c.text;
    }
}

// Near 1.1e9 seconds neighbouring doubles lie about 2.4e-7 apart, so 59.999999999 would round up
// to the next minute if simply added. The parser must stay below the next whole second instead.
TEST(ParseLocalTime, AFractionNeverCarriesIntoTheNextSecond) {
    // Nine nines of a second are finer than the scale holds this far from 1970.
    for (const char* text : {"2005-03-07T10:00:59.999999999", "2005-12-31T23:59:59.999999999",
                             "0000-01-01T00:00:00.999999999", "9999-12-31T23:59:59.99999999"}) {
        std::string problem;
        const auto time = ParseLocalTime(text, problem);
        ASSERT_TRUE(time.has_value()) << text << ": " << problem;
        // The first 19 characters are the date and time up to the whole seconds, without the
        // fraction.
        EXPECT_EQ(FormatLocalTime(*time), std::string(text).substr(0, 19)) << text;
        // This rules out a parser that just drops the fraction. `floor` also suits the year 0000,
        // whose times are negative, where cutting toward zero would give the wrong second.
        EXPECT_GT(*time - std::floor(*time), 0.99) << text;
    }
}

struct BadTimeCase {
    const char* text;
    const char* problemPart;
};

// The expected part tells which check refused the text: the shape, the month, the day within its
// month, the time of day or a time zone suffix. Second 60 is refused too, so leap seconds cannot
// be entered.
TEST(ParseLocalTime, RefusesWhatIsNoLocalCalendarTime) {
    const BadTimeCase cases[] = {
        {"2005-02-29", "day that exists"},
        {"2100-02-29T00:00:00", "day that exists"},  // not a leap year
        {"2005-04-31", "day that exists"},
        {"2005-00-10", "month from 01 to 12"},
        {"2005-13-01T00:00:00", "month from 01 to 12"},
        {"2005-03-07T24:00:00", "time of day"},
        {"2005-03-07T23:60:00", "time of day"},
        {"2005-03-07T10:00:60", "time of day"},
        {"2005-03-07T10:00:00Z", "without time zone"},
        {"2005-03-07T10:00:00+01:00", "without time zone"},
        {"2005-3-7", "ISO 8601"},
        {"10:00:00", "ISO 8601"},
        {"yesterday", "ISO 8601"},
        {"", "ISO 8601"},
        {"2005-03-07T10", "ISO 8601"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseLocalTime(c.text, problem).has_value()) << c.text;
        EXPECT_NE(problem.find(c.problemPart), std::string::npos) << c.text << " gave: " << problem;
    }
}

TEST(ParseLocalTime, NowIsTheMachinesCalendarTimeInWholeSeconds) {
    std::string problem;
    const auto now = ParseLocalTime("NOW", problem);
    ASSERT_TRUE(now.has_value());
    EXPECT_GT(*now, 1577836800.0) << "after 2020-01-01";
    // The cast cuts off a fraction, so the two sides are equal only for a whole second.
    EXPECT_EQ(*now, static_cast<double>(static_cast<int64_t>(*now)));
}

TEST(FormatLocalTime, ReadsBackAsTheIsoText) {
    EXPECT_EQ(FormatLocalTime(1110189600.0), "2005-03-07T10:00:00");
    EXPECT_EQ(FormatLocalTime(1078099199.0), "2004-02-29T23:59:59");
}

// Names match regardless of case, but the settings-style name "Reporting Alarm" and a bare number
// are refused. The size check ties the list of names to kReportTypeCount, so a type added without
// a name fails here.
TEST(FindReportType, KnowsTheThirteenSwitchesByName) {
    EXPECT_EQ(FindReportType("alarm"), ReportAlarm);
    EXPECT_EQ(FindReportType("Storage-Index"), ReportStorageIndex);
    EXPECT_EQ(FindReportType("storage-00index"), ReportStorage00Index);
    EXPECT_EQ(FindReportType("rtcm"), ReportRtcm);
    EXPECT_EQ(FindReportType("rover-integrity"), ReportRoverIntegrity);
    EXPECT_EQ(ReportTypeNames().size(), static_cast<std::size_t>(kReportTypeCount));
    EXPECT_FALSE(FindReportType("Reporting Alarm"));
    EXPECT_FALSE(FindReportType("12"));
    EXPECT_FALSE(FindReportType(""));
}

// A slash separates objects and a trailing bracket holds the label. No bracket leaves the label
// unset, while "[]" sets it to an empty text; callers can tell the two apart.
TEST(ParseObjectTree, GivesObjectsTopFirstWithInstrumentLabels) {
    std::string problem;
    const auto tree = ParseObjectTree("Network/Receiver 1[North]/Status", problem);
    ASSERT_TRUE(tree.has_value()) << problem;
    ASSERT_EQ(tree->size(), 3u);
    EXPECT_EQ((*tree)[0].name, "Network");
    EXPECT_FALSE((*tree)[0].label.has_value());
    EXPECT_EQ((*tree)[1].name, "Receiver 1");
    EXPECT_EQ((*tree)[1].label, "North");
    EXPECT_EQ((*tree)[2].name, "Status");

    const auto emptyLabel = ParseObjectTree("Receiver[]", problem);
    ASSERT_TRUE(emptyLabel.has_value());
    EXPECT_EQ((*emptyLabel)[0].label, "") << "an instrument with an empty label";

    // Refused are empty names between, before or after slashes, a label without a name, a
    // backslash in a name and a closing bracket that was never opened.
    for (const char* bad : {"", "Network//Status", "/Status", "Status/", "[North]", "Net\\work/Status",
                            "Receiver North]"}) {
        EXPECT_FALSE(ParseObjectTree(bad, problem).has_value()) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
}

// 2147483647 is the largest 32-bit signed value; one more must be refused, not wrapped to a
// negative number. Spaces, a plus sign and hexadecimal are refused as well.
TEST(ParseNumbers, TakeDecimalWholeNumbersWithinTheirRange) {
    EXPECT_EQ(ParseNonNegative("0"), 0);
    EXPECT_EQ(ParseNonNegative("2147483647"), 2147483647);
    for (const char* bad : {"-1", "2147483648", "1.5", " 1", "1 ", "", "0x10", "+3"}) {
        EXPECT_FALSE(ParseNonNegative(bad)) << bad;
    }
    EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
    EXPECT_FALSE(ParseInt32("-2147483649"));
}

// The backslash is required because "D:Reports" would be relative to the current directory of
// drive D. The shortest accepted form is the bare drive root, in either case of letter.
TEST(IsDriveFormPath, WantsLetterColonBackslash) {
    EXPECT_TRUE(IsDriveFormPath("D:\\Reports"));
    EXPECT_TRUE(IsDriveFormPath("z:\\"));
    for (const char* bad : {"D:", "D:Reports", "Reports\\", "\\\\server\\share", "/srv/reports", "1:\\x", ""}) {
        EXPECT_FALSE(IsDriveFormPath(bad)) << bad;
    }
}

}  // namespace
}  // namespace repman::cli
