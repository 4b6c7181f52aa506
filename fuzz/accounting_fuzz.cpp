// The fields of an accounting record: dates, times of day and the ";"-separated line.
//
// Input: eight bytes of a library time, then texts separated by NUL bytes. A host's own time
// class may deliver any calendar values, so a second time object answers with values taken from
// the input as they come.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "accounting/accounting_record.h"
#include "fuzz/property.h"

namespace {

using namespace repman;

// A host time object whose accessors answer whatever the input says.
class RawTime final : public mTime {
public:
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    int get_year(double) const override { return year; }
    int get_month(double) const override { return month; }
    int get_day(double) const override { return day; }
    int get_hour(double) const override { return hour; }
    int get_minute(double) const override { return minute; }
    double get_second(double) const override { return second; }
};

template <typename T>
T Take(const uint8_t*& data, std::size_t& size) {
    T value{};
    const std::size_t n = size < sizeof value ? size : sizeof value;
    std::memcpy(&value, data, n);
    data += n;
    size -= n;
    return value;
}

bool Digits(const std::string& text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

int Number(const std::string& text, std::size_t from) {
    return (text[from] - '0') * 10 + (text[from + 1] - '0');
}

// A time of the library's own class: fields in their ranges, the seconds cut.
void CheckCalendarTime(double libraryTime) {
    const mTime time(libraryTime);
    const std::string date = accounting::FormatDate(&time);
    REPMAN_PROPERTY(date.size() >= 10 && Digits(date, 0, 2) && date[2] == '.' && Digits(date, 3, 2) && date[5] == '.',
                    {"date", date});
    REPMAN_PROPERTY(Number(date, 0) == time.get_day(0.001) && Number(date, 0) >= 1 && Number(date, 0) <= 31 &&
                        Number(date, 3) == time.get_month(0.001) && Number(date, 3) >= 1 && Number(date, 3) <= 12,
                    {"date", date});
    char year[16];
    std::snprintf(year, sizeof year, "%04d", time.get_year(0.001));
    REPMAN_PROPERTY(date.substr(6) == year, {"date", date}, {"year", year});

    const std::string text = accounting::FormatTime(&time);
    REPMAN_PROPERTY(text.size() == 8 && Digits(text, 0, 2) && text[2] == ':' && Digits(text, 3, 2) &&
                        text[5] == ':' && Digits(text, 6, 2),
                    {"time", text});
    REPMAN_PROPERTY(Number(text, 0) <= 23 && Number(text, 3) <= 59 && Number(text, 6) <= 59, {"time", text});
    const double second = time.get_second(0.001);
    REPMAN_PROPERTY(Number(text, 6) == static_cast<int>(second), {"time", text});
}

// A host's time object with values out of every range: the texts stay bounded and show the
// values as given, the seconds cut toward zero.
void CheckRawTime(const RawTime& time) {
    const std::string date = accounting::FormatDate(&time);
    REPMAN_PROPERTY(date == std::string(date.c_str()) && date.size() <= 3 * 11 + 2, {"date", date});
    const std::string text = accounting::FormatTime(&time);
    REPMAN_PROPERTY(text.size() <= 3 * 11 + 2 && text.find(':') != std::string::npos, {"time", text});
    const double s = time.second;
    if (s > -2147483648.0 && s < 2147483647.0) {
        const std::string seconds = text.substr(text.rfind(':') + 1);
        const int whole = static_cast<int>(s);
        char expected[16];
        std::snprintf(expected, sizeof expected, "%02d", whole);
        REPMAN_PROPERTY(seconds == expected, {"time", text}, {"expected", expected});
    }
}

void CheckFields(const fuzz::Pieces& texts) {
    // AppendField: the separator only between fields, and no field brings one of its own.
    std::string line;
    std::size_t separators = 0;
    for (std::size_t i = 0; i < texts.Count(); ++i) {
        const std::string before = line;
        accounting::AppendField(line, texts[i]);
        const std::string added = line.substr(before.size());
        const std::string field = before.empty() ? added : added.substr(1);
        REPMAN_PROPERTY(line.compare(0, before.size(), before) == 0, {"line", line});
        REPMAN_PROPERTY(before.empty() || added[0] == ';', {"line", line});
        REPMAN_PROPERTY(field.size() == texts[i].size() && field.find(';') == std::string::npos, {"field", field});
        for (std::size_t k = 0; k < field.size(); ++k) {
            const char given = texts[i][k];
            const char expected = given == ';' ? ',' : (given == '\n' || given == '\r') ? ' ' : given;
            REPMAN_PROPERTY(field[k] == expected, {"field", field});
        }
        if (!before.empty()) ++separators;
    }
    std::size_t counted = 0;
    for (const char c : line) counted += c == ';';
    REPMAN_PROPERTY(counted == separators, {"line", line});

    // A whole record holds 17 fields whatever its texts hold, and ends with one line end.
    accounting::AccountingRecord record;
    record.shortText = texts[0];
    record.firstText = texts.Has(1) ? texts[1].c_str() : nullptr;
    record.secondText = texts.Has(2) ? texts[2].c_str() : nullptr;
    record.thirdText = texts.Has(3) ? texts[3].c_str() : nullptr;
    record.fourthText = texts.Has(4) ? texts[4].c_str() : nullptr;
    record.fifthText = texts.Has(5) ? texts[5].c_str() : nullptr;
    record.commentPrefix = texts.Has(6) ? texts[6].c_str() : nullptr;
    const mTime first(1078482030.7), second(1078484400.0);
    record.firstTime = &first;
    record.secondTime = &second;
    record.number = static_cast<int32_t>(texts.Count() * 7919);
    const accounting::AccountingTexts manager{texts[7], texts[8], texts[9], texts[10]};
    const std::string recordLine = accounting::FormatAccountingLine(record, manager);
    std::size_t fields = 1;
    for (const char c : recordLine) fields += c == ';';
    REPMAN_PROPERTY(fields == 17, {"line", recordLine});
    REPMAN_PROPERTY(!recordLine.empty() && recordLine.back() == '\n', {"line", recordLine});
    // One record, one line: the only line end is the last byte.
    REPMAN_PROPERTY(recordLine.find_first_of("\r\n") == recordLine.size() - 1, {"line", recordLine});
    REPMAN_PROPERTY(accounting::PrepareShortText(texts[0]).size() <= 15, {"short", texts[0]});
    REPMAN_PROPERTY(accounting::PrepareCommentField(record.commentPrefix, texts[10]).size() <= 254,
                    {"comments", texts[10]});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    CheckCalendarTime(Take<double>(data, size));
    RawTime raw;
    raw.day = Take<int>(data, size);
    raw.month = Take<int>(data, size);
    raw.year = Take<int>(data, size);
    raw.hour = Take<int>(data, size);
    raw.minute = Take<int>(data, size);
    raw.second = Take<double>(data, size);
    CheckRawTime(raw);
    CheckFields(fuzz::Pieces(data, size));
    return 0;
}
