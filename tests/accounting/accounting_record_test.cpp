// Accounting records: the fields, their preparation and the daily file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "accounting/accounting_record.h"
#include "manager/repman.h"
#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::ReadText;
using test_support::TempEnvironment;
using test_support::WriteFile;

// A time object whose fields are given directly, as a host's own time class may deliver them.
class FieldTime final : public mTime {
public:
    // The base class gets a time value made from the same fields, while the members keep the raw
    // ones for the overrides below.
    FieldTime(int year, int month, int day, int hour, int minute, double second)
        : mTime(mTime::FromFields(year, month, day, hour, minute, second)), m_year(year), m_month(month),
          m_day(day), m_hour(hour), m_minute(minute), m_second(second) {}
    // All six overrides ignore their argument and hand back the stored field, so a second such as
    // 60.5 or NaN reaches the formatter as given instead of being worked out again from a time
    // value.
    int get_year(double) const override { return m_year; }
    int get_month(double) const override { return m_month; }
    int get_day(double) const override { return m_day; }
    int get_hour(double) const override { return m_hour; }
    int get_minute(double) const override { return m_minute; }
    double get_second(double) const override { return m_second; }

private:
    int m_year, m_month, m_day, m_hour, m_minute;
    double m_second;
};

// Fractions are cut, not rounded: 30.7 is shown as 30 and 59.999 as 59. Rounding the latter would
// give 60 and force a carry through minute, hour and date. Every field is padded with zeros, the
// year to four digits, so 999 gives "0999".
TEST(FormatDateTime, FieldsWithTheirWidthsAndSecondsCut) {
    const mTime example(mTime::FromFields(2004, 3, 5, 10, 20, 30.7));
    EXPECT_EQ(accounting::FormatDate(&example), "05.03.2004");
    EXPECT_EQ(accounting::FormatTime(&example), "10:20:30");
    const FieldTime almost(999, 12, 31, 23, 59, 59.999);
    EXPECT_EQ(accounting::FormatDate(&almost), "31.12.0999");
    EXPECT_EQ(accounting::FormatTime(&almost), "23:59:59") << "never carried into the minute";
    const FieldTime early(2004, 1, 2, 3, 4, 5.0);
    EXPECT_EQ(accounting::FormatTime(&early), "03:04:05");
}

TEST(FormatDateTime, SecondsOutsideTheRangeOfAWholeNumberAreBounded) {
    // A host's own time class may deliver any double; cutting one that no int can hold is undefined.
    struct Case {
        double second;
        const char* expected;
    };
    // Values beyond an int end at its limits, and NaN counts as 0. 2147483647.9 lies just above
    // the largest int and must still give 2147483647. -0.5 is cut towards zero and shows no sign.
    // 60.5 gives 60: the bound is the range of int, not the 59 of a clock.
    for (const Case& c : {Case{std::nan(""), "12:34:00"}, Case{1e12, "12:34:2147483647"},
                          Case{-1e12, "12:34:-2147483648"}, Case{2147483647.9, "12:34:2147483647"},
                          Case{-0.5, "12:34:00"}, Case{60.5, "12:34:60"}}) {
        const FieldTime time(2004, 3, 5, 12, 34, c.second);
        EXPECT_EQ(accounting::FormatTime(&time), c.expected) << c.second;
    }
}

TEST(AppendField, SeparatorOnlyAfterANonEmptyLineAndSemicolonsBecomeCommas) {
    CString line;
    // An empty field put on an empty line leaves no trace, so a caller whose first field may be
    // empty cannot leave the first separator to AppendField.
    accounting::AppendField(line, "");
    EXPECT_EQ(line, "") << "an empty line gets no separator";
    accounting::AppendField(line, "a;b");
    EXPECT_EQ(line, "a,b");
    // On a line that holds text, an empty field still adds its separator: "a,b" becomes "a,b;".
    // The next field, ";;", then adds a separator and two commas, which gives "a,b;;,,".
    accounting::AppendField(line, "");
    accounting::AppendField(line, ";;");
    EXPECT_EQ(line, "a,b;;,,");
    // A line end inside a text would start a forged record.
    accounting::AppendField(line, "x\n1;2\r\ny");
    // CR and LF each become one space, so the lone LF after x leaves one space and the CR LF
    // before y leaves two.
    EXPECT_EQ(line, "a,b;;,,;x 1,2  y");
}

// A reader finds fields by position, so the number of separators must not depend on the texts. The
// members left unset here give empty texts and the number 0 in the fourteenth field.
TEST(FormatAccountingLine, SeventeenFieldsWhateverTheTextsHold) {
    const mTime first(mTime::FromFields(2004, 3, 5, 10, 20, 30.7));
    const mTime second(mTime::FromFields(2004, 3, 5, 11, 0, 0));
    const accounting::AccountingTexts texts{"", "", "", ""};
    struct Case {
        const char* firstText;
        const char* expected;
    };
    // A null and an empty first text give the same line, which starts with a separator although
    // AppendField puts none on an empty line. A first text of ";" turns into a comma, so it adds
    // no field.
    for (const Case& c : {Case{nullptr, ";05.03.2004;10:20:30;05.03.2004;11:00:00;;;;;;;;;0;;;\n"},
                          Case{"", ";05.03.2004;10:20:30;05.03.2004;11:00:00;;;;;;;;;0;;;\n"},
                          Case{";", ",;05.03.2004;10:20:30;05.03.2004;11:00:00;;;;;;;;;0;;;\n"},
                          Case{"A", "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;;;;;;;;0;;;\n"}}) {
        accounting::AccountingRecord record;
        record.firstText = c.firstText;
        record.firstTime = &first;
        record.secondTime = &second;
        const CString line = accounting::FormatAccountingLine(record, texts);
        EXPECT_EQ(line, c.expected) << (c.firstText ? c.firstText : "(null)");
        // Sixteen separators make seventeen fields. Counting them by themselves catches a
        // semicolon that slipped through from a text.
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 16) << line;
    }
}

// The year is taken modulo 100 and padded to two digits: 2004 gives 04, 2100 gives 00, 1999 gives
// 99. Names therefore repeat after a century, and only the directory keeps such days apart.
TEST(AccountingFileName, YearModuloOneHundred) {
    EXPECT_EQ(accounting::AccountingFileName(mTime(mTime::FromFields(2004, 3, 5, 0, 0, 0))), "Accounting040305.txt");
    EXPECT_EQ(accounting::AccountingFileName(mTime(mTime::FromFields(2100, 3, 5, 0, 0, 0))), "Accounting000305.txt");
    EXPECT_EQ(accounting::AccountingFileName(mTime(mTime::FromFields(1999, 12, 31, 0, 0, 0))),
              "Accounting991231.txt");
}

// Only opening brackets at the start and closing brackets at the end are taken off, however many
// there are, so ")(" and "A (B) C" stay whole and "A(B)" loses just its last character. Trimming
// comes before the cut to 15: the 17 letters in brackets keep A to O, where cutting first would
// spend one place on the bracket and end at N.
TEST(PrepareShortText, TrimmedAndCut) {
    const std::pair<const char*, const char*> table[] = {
        {"((ABC))", "ABC"},   {"A(B)", "A(B"}, {"()", ""}, {"(ABCDEFGHIJKLMNOPQ)", "ABCDEFGHIJKLMNO"},
        {"(XYZ)", "XYZ"},     {")(", ")("},    {"", ""},   {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO"},
        {"((((", ""},        {"A (B) C", "A (B) C"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(accounting::PrepareShortText(in), out) << in;
}

// A prefix that is not empty is followed by a comma and a space even when nothing comes after it,
// so "X" alone gives "X, ". Without a prefix there is no joining text.
TEST(PrepareCommentField, PrefixCommentsAndTheCutTo254) {
    EXPECT_EQ(accounting::PrepareCommentField("X", ""), "X, ");
    EXPECT_EQ(accounting::PrepareCommentField("X", "K"), "X, K");
    EXPECT_EQ(accounting::PrepareCommentField("", "K"), "K");
    EXPECT_EQ(accounting::PrepareCommentField(nullptr, "K"), "K") << "a null prefix counts as empty";
    const CString c254(254, 'c');
    EXPECT_EQ(accounting::PrepareCommentField("", c254), c254);
    EXPECT_EQ(accounting::PrepareCommentField("", c254 + "d"), c254);
    EXPECT_EQ(accounting::PrepareCommentField("", CString(400, 'e')), CString(254, 'e'));
    // The prefix counts toward the length.
    EXPECT_EQ(accounting::PrepareCommentField("P", CString(252, 'k')), "P, " + CString(251, 'k'));
}

// A manager on root D:\Data\ with the accounting texts S, L, M, K.
class AccountingRecord : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
        const CString texts[4] = {"S", "L", "M", "K"};
        ASSERT_EQ(manager.SetAccountingInfo(texts), 0);
    }

    // Only puts the path together and creates nothing. It names, on the test's own file system,
    // the file that the manager knows under D:\Data\Reports\.
    fs::path DayFile(const char* year, const char* month, const char* day, const char* name) const {
        return env.Drive('D') / "Data" / "Reports" / year / month / day / name;
    }

    // `dayTime` is passed as the second time, so it decides which day's file gets the record. The
    // first time and the number 42 are fixed. The answer is the manager's: 0 when written, -1 on
    // failure.
    int32_t WriteExample(const mTime& dayTime, const char* commentPrefix = "", const char* firstText = "A",
                         CString shortText = "(XYZ)", const char* secondText = "B") {
        return manager.WriteAccountingRecord(shortText, firstText, &first, &dayTime, 42, secondText, "C", "D", "E",
                                             commentPrefix);
    }

    // Declared before the manager, so the environment is set up before the manager is built and
    // goes away only after it.
    TempEnvironment env;
    CRepMan manager;
    const mTime first{mTime::FromFields(2004, 3, 5, 10, 20, 30.7)};
    const mTime second{mTime::FromFields(2004, 3, 5, 11, 0, 0)};
};

TEST_F(AccountingRecord, WorkedExampleByteForByte) {
    ASSERT_EQ(WriteExample(second), 0);
    // The fixture's texts stand among those of the call: S is field 7, L and M are fields 11 and
    // 12, and K ends the line as the comment. Fields 6 and 13 stay empty. The short text has lost
    // its brackets.
    EXPECT_EQ(ReadText(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")),
              "A;05.03.2004;10:20:30;05.03.2004;11:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n");
}

TEST_F(AccountingRecord, LaterRecordsOfTheDayAreAddedAtTheEnd) {
    const fs::path file = DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt");
    ASSERT_EQ(WriteExample(second), 0);
    const std::string firstLine = ReadText(file);
    const mTime later(mTime::FromFields(2004, 3, 5, 23, 59, 59.999));
    ASSERT_EQ(WriteExample(later, "X", "", "((Q))", "a;b"), 0);
    // The second line shows each preparation at once: the empty first text leaves a leading
    // separator, "((Q))" becomes Q, "a;b" becomes "a,b", and the prefix X is joined to K as "X,
    // K".
    EXPECT_EQ(ReadText(file), firstLine + ";05.03.2004;10:20:30;05.03.2004;23:59:59;;S;a,b;C;D;L;M;;42;Q;E;X, K\n");
}

TEST_F(AccountingRecord, SemicolonsInEveryTextAreWrittenAsCommas) {
    const CString texts[4] = {"s;1", "l;2", "m;3", "k;4"};
    ASSERT_EQ(manager.SetAccountingInfo(texts), 0);
    ASSERT_EQ(manager.WriteAccountingRecord("(x;y)", "f;1", &first, &second, -7, "b;2", "c;3", "d;4", "e;5", "p;6"),
              0);
    // In the last field the prefix and the comment are joined by ", " and both lose their
    // semicolons, so "p;6" and "k;4" end as "p,6, k,4". The negative number is written with its
    // sign.
    EXPECT_EQ(ReadText(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")),
              "f,1;05.03.2004;10:20:30;05.03.2004;11:00:00;;s,1;b,2;c,3;d,4;l,2;m,3;;-7;x,y;e,5;p,6, k,4\n");
}

TEST_F(AccountingRecord, NullTextsGiveEmptyFields) {
    ASSERT_EQ(manager.WriteAccountingRecord("", nullptr, &first, &second, 0, nullptr, nullptr, nullptr, nullptr,
                                            nullptr),
              0);
    // A null prefix brings no ", " before K. The texts set in the manager still appear, since only
    // those of the call are null.
    EXPECT_EQ(ReadText(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")),
              ";05.03.2004;10:20:30;05.03.2004;11:00:00;;S;;;;L;M;;0;;;K\n");
}

TEST_F(AccountingRecord, TheSecondTimeChoosesDirectoryAndFile) {
    const mTime in2100(mTime::FromFields(2100, 3, 5, 8, 0, 0));
    ASSERT_EQ(WriteExample(in2100), 0);
    // The directory counts the year from 2000 without a limit of two digits, so 2100 gives
    // Year.100, while the file name keeps 00. The first time, in 2004, shows only in fields 2 and
    // 3.
    const fs::path file = DayFile("Year.100", "Month.Mar", "Day.05", "Accounting000305.txt");
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(ReadText(file), "A;05.03.2004;10:20:30;05.03.2100;08:00:00;;S;B;C;D;L;M;;42;XYZ;E;K\n");
}

TEST_F(AccountingRecord, MissingTimeOrUnopenableFileAnswersFailure) {
    EXPECT_EQ(manager.WriteAccountingRecord("x", "A", nullptr, &second, 1, "B", "C", "D", "E", ""), -1);
    EXPECT_EQ(manager.WriteAccountingRecord("x", "A", &first, nullptr, 1, "B", "C", "D", "E", ""), -1);
    // A directory in place of the day's file.
    fs::create_directories(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt"));
    EXPECT_EQ(WriteExample(second), -1);
    // A path that cannot be opened at all must not be reported as a file in use, or the user would
    // wait for a writer that does not exist.
    EXPECT_EQ(std::string(platform::LastFailure()).find("held by another writer"), std::string::npos)
        << platform::LastFailure();
    EXPECT_TRUE(fs::is_empty(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")));
}

TEST_F(AccountingRecord, SecondOpenerInThisProcessIsRefusedAndTheFileStaysAsItWas) {
    const fs::path file = DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt");
    ASSERT_EQ(WriteExample(second), 0);
    const std::string before = ReadText(file);
    platform::ExclusiveAppendFile holder;
    ASSERT_TRUE(holder.Open("D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\Accounting040305.txt"));
    // The holder belongs to this very thread, so it cannot be released during the call: the writer
    // has to give up and answer -1. The lock must therefore also exclude openers within one
    // process.
    EXPECT_EQ(WriteExample(second), -1);
    // The refusal says why itself, so nobody has to look at the lock afterwards, when it may be free.
    const std::string reason = platform::LastFailure();
    EXPECT_NE(reason.find("Accounting040305.txt"), std::string::npos) << reason;
    EXPECT_NE(reason.find("held by another writer"), std::string::npos) << reason;
    // Read once the holder is gone: on Windows nobody else may even read the held file.
    ASSERT_TRUE(holder.Close());
    EXPECT_EQ(ReadText(file), before);
    EXPECT_EQ(WriteExample(second), 0) << "free again once closed";
    EXPECT_EQ(ReadText(file), before + before);
}

// A writer that died part way through a record left a line without its end. The next record must
// still be a whole line of its own: the torn remains are ended first, as a line that a reader can
// tell by its field count, and no record is ever glued onto them.
TEST_F(AccountingRecord, RecordAfterATornLineStartsALineOfItsOwn) {
    const fs::path file = DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt");
    ASSERT_EQ(WriteExample(second), 0);
    const std::string whole = ReadFile(file);  // one record with the line end of this side
    // What follows the last byte that is neither CR nor LF: "\r\n" or "\n", depending on the
    // platform. ReadFile is needed for it, because ReadText gives line ends as "\n".
    const std::string lineEnd = whole.substr(whole.find_last_not_of("\r\n") + 1);
    ASSERT_FALSE(lineEnd.empty());
    const std::string record = ReadText(file);
    const struct {
        const char* what;
        std::string torn;      // what the dead writer left after the whole record
        std::string expected;  // the file afterwards, line ends read as "\n"
    } cases[] = {
        {"a part of a record", "KILLED;07.03", record + "KILLED;07.03\n" + record},
        {"a record cut between CR and LF", "KILLED;07.03\r", record + "KILLED;07.03\n" + record},
        {"nothing torn", "", record + record},
    };
    for (const auto& c : cases) {
        // Where lines end in "\n" alone, a writer cannot die between CR and LF, so the case has no
        // meaning there.
        if (c.torn.size() > 1 && c.torn.back() == '\r' && lineEnd == "\n") continue;  // no CR on this side
        // Each case starts again from one whole record plus its remains, so that nothing carries
        // over from the case before.
        WriteFile(file, whole + c.torn);
        ASSERT_EQ(WriteExample(second), 0) << c.what;
        EXPECT_EQ(ReadText(file), c.expected) << c.what;
    }
}

// A writer holds the file only for the moment of its record; a second writer then waits for it
// instead of losing its record.
TEST_F(AccountingRecord, RecordWaitsForAWriterThatHoldsTheFileBriefly) {
    const fs::path file = DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt");
    ASSERT_EQ(WriteExample(second), 0);
    const std::string before = ReadText(file);
    platform::ExclusiveAppendFile holder;
    ASSERT_TRUE(holder.Open("D:\\Data\\Reports\\Year.04\\Month.Mar\\Day.05\\Accounting040305.txt"));
    // The holder is opened before this thread starts, so the writer is sure to find the file held.
    // The pause of 300 ms has to stay shorter than the time a writer is willing to wait.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Close();
    });
    const int32_t status = WriteExample(second);
    // Joined before anything is checked, since the thread uses `holder` by reference and a thread
    // still joinable when destroyed ends the program.
    releaser.join();
    EXPECT_EQ(status, 0) << platform::LastFailure();
    EXPECT_EQ(ReadText(file), before + before);
}

// Several writers of one day at once, each record its own line: none is refused, none is torn,
// none is lost or written twice.
TEST_F(AccountingRecord, ManyWritersAtOnceKeepEveryRecordWholeAndOnce) {
    constexpr int kWriters = 8;
    constexpr int kRecords = 100;
    CString directory;
    ASSERT_EQ(manager.GetReportDirectory(second.get_roguetime(), directory), 0);
    const accounting::AccountingTexts texts{"S", "L", "M", "K"};
    // The record keeps a pointer into `writer`, so the string passed in must outlive the record.
    // Writer name and number together make each line different, which lets the count below tell a
    // lost record from a repeated one.
    const auto record = [&](const std::string& writer, int number) {
        accounting::AccountingRecord r;
        r.shortText = "(XYZ)";
        r.firstText = writer.c_str();
        r.firstTime = &first;
        r.secondTime = &second;
        r.number = number;
        r.secondText = "B";
        r.thirdText = "C";
        r.fourthText = "D";
        r.fifthText = "E";
        r.commentPrefix = "";
        return r;
    };
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // `w` is copied because the loop goes on changing it; everything else is shared by
        // reference and outlives the threads.
        writers.emplace_back([&, w] {
            const std::string name = "writer" + std::to_string(w);
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRecords; ++i) {
                if (!accounting::WriteAccountingRecord(directory, record(name, i), texts)) ++refused;
            }
        });
    }
    // The writers spin until this point, so that they start together and really compete for the
    // file instead of running one after another as they are created.
    go = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(refused, 0);

    std::map<std::string, int> expected;
    for (int w = 0; w < kWriters; ++w) {
        const std::string name = "writer" + std::to_string(w);
        // 8 writers with 100 records each give 800 different lines, each expected once.
        for (int i = 0; i < kRecords; ++i) ++expected[accounting::FormatAccountingLine(record(name, i), texts)];
    }
    int foreign = 0;  // torn, glued or not a record of these writers
    std::istringstream lines(ReadText(DayFile("Year.04", "Month.Mar", "Day.05", "Accounting040305.txt")));
    for (std::string line; std::getline(lines, line);) {
        // getline drops the line end that the formatted records carry, so it is put back for the
        // lookup.
        const auto known = expected.find(line + "\n");
        if (known == expected.end()) {
            ++foreign;
        } else {
            // Counts down from 1: 0 means written once, 1 left over means lost, and -1 means
            // written twice.
            --known->second;
        }
    }
    int missing = 0, twice = 0;
    for (const auto& [line, left] : expected) {
        if (left > 0) ++missing;
        if (left < 0) ++twice;
    }
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(twice, 0);
}

}  // namespace
}  // namespace repman
