#include "accounting/accounting_record.h"

#include <cstdio>
#include <limits>

#include "platform/platform.h"

namespace repman::accounting {
namespace {

CString Text(const char* text) {
    return text ? CString(text) : CString();
}

constexpr std::size_t kShortTextLength = 15;
constexpr std::size_t kCommentFieldLength = 254;

}  // namespace

CString FormatDate(const mTime* time) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", time->get_day(0.001), time->get_month(0.001),
                  time->get_year(0.001));
    return text;
}

CString FormatTime(const mTime* time) {
    // The cast cuts toward zero: a second is never rounded up into the next minute. A value that
    // no int can hold (a host's own time class may deliver one) is bounded first, as the cast
    // would be undefined.
    const double second = time->get_second(0.001);
    int seconds = 0;
    if (second >= 2147483647.0) {
        seconds = std::numeric_limits<int>::max();
    } else if (second <= -2147483648.0) {
        seconds = std::numeric_limits<int>::min();
    } else if (second == second) {
        seconds = static_cast<int>(second);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time->get_hour(0.001), time->get_minute(0.001),
                  seconds);
    return text;
}

void AppendField(CString& line, CString field) {
    if (!line.empty()) line += ';';
    // A field brings no separator and no line end of its own, so a text from outside can neither
    // shift the columns nor start a record that was never written.
    for (char& c : field) {
        if (c == ';') {
            c = ',';
        } else if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    line += field;
}

CString AccountingFileName(const mTime& time) {
    char text[64];
    std::snprintf(text, sizeof text, "Accounting%02d%02d%02d.txt", time.get_year(0.001) % 100,
                  time.get_month(0.001), time.get_day(0.001));
    return text;
}

CString PrepareShortText(CString shortText) {
    const auto first = shortText.find_first_not_of('(');
    shortText.erase(0, first == CString::npos ? shortText.size() : first);
    const auto last = shortText.find_last_not_of(')');
    shortText.erase(last == CString::npos ? 0 : last + 1);
    if (shortText.size() > kShortTextLength) shortText.resize(kShortTextLength);
    return shortText;
}

CString PrepareCommentField(const char* commentPrefix, const CString& comments) {
    CString field;
    if (commentPrefix != nullptr && commentPrefix[0] != '\0') {
        field = CString(commentPrefix) + ", " + comments;
    } else {
        field = comments;
    }
    if (field.size() > kCommentFieldLength) field.resize(kCommentFieldLength);
    return field;
}

CString FormatAccountingLine(const AccountingRecord& record, const AccountingTexts& texts) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(record.number));

    // Each field after the first has its separator by its place, so an empty first text still
    // leaves all 17 columns where a reader of the file expects them.
    const CString fields[] = {FormatDate(record.firstTime),  FormatTime(record.firstTime),
                              FormatDate(record.secondTime), FormatTime(record.secondTime),
                              CString(),                     texts.service,
                              Text(record.secondText),       Text(record.thirdText),
                              Text(record.fourthText),       texts.location,
                              texts.medium,                  CString(),
                              number,                        PrepareShortText(record.shortText),
                              Text(record.fifthText),        PrepareCommentField(record.commentPrefix, texts.comments)};
    CString line;
    AppendField(line, Text(record.firstText));
    for (const CString& field : fields) {
        line += ';';
        CString mapped;
        AppendField(mapped, field);
        line += mapped;
    }
    line += '\n';
    return line;
}

bool WriteAccountingRecord(const CString& dayDirectory, const AccountingRecord& record,
                           const AccountingTexts& texts) {
    if (record.firstTime == nullptr || record.secondTime == nullptr) return false;
    const CString path = dayDirectory + AccountingFileName(*record.secondTime);
    platform::ExclusiveAppendFile file;
    if (!file.Open(path)) {
        const platform::SystemError error = platform::LastSystemError();
        // Said here, where it is known: by the time a caller looked, the other writer may be done.
        if (file.HeldElsewhere()) {
            platform::LogPathFailure("write accounting record", path,
                                     "held by another writer; nothing was written, try again when it is free",
                                     platform::FailureCode::Busy);
        } else {
            platform::LogPathFailure("write accounting record", path, error);
        }
        return false;
    }
    const CString line = FormatAccountingLine(record, texts);
    const bool written = file.AppendWhole(line);
    if (!written) platform::LogPathFailure("write accounting record", path, platform::LastSystemError());
    const bool closed = file.Close();
    return written && closed;
}

}  // namespace repman::accounting
