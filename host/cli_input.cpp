/*
 * Turns command-line text into values: local times, report types, switches, 32-bit numbers, object
 * trees and checksum lists. Text that does not fit gives an empty optional, and ParseLocalTime and
 * ParseObjectTree also put the form they expected into problem, which they clear first.
 * FindReportType and ParseSwitch fold letter case through Lower, while ParseChecksumList does so
 * in its own trimming step. SplitStoredChecksums runs ParseChecksumList on each part of a stored
 * list, so both agree on which kinds are known.
 */
#include "host/cli_input.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <regex>

#include "repman/time.h"

namespace repman::cli {
namespace {

std::string Lower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The month must be 1 to 12, as it indexes the table directly; ParseLocalTime tests the month
// before it calls this. February has 28 days in 1900 and 29 in 2000.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

double NowLibraryTime() {
    const std::time_t now = std::time(nullptr);
    // The command-line host is single-threaded, so the shared buffer of localtime is safe here.
    const std::tm* local = std::localtime(&now);
    if (local == nullptr) return 0.0;
    // tm counts years from 1900 and months from 0. A leap second reported as 60 becomes 59, the
    // largest second that ParseLocalTime accepts too.
    return mTime::FromFields(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday, local->tm_hour,
                             local->tm_min, std::min(local->tm_sec, 59));
}

}  // namespace

std::optional<double> ParseLocalTime(const std::string& text, std::string& problem) {
    problem.clear();
    if (Lower(text) == "now") return NowLibraryTime();
    // The optional groups are nested, so seconds need hours and minutes, and a fraction needs
    // seconds: "2005-03-07T10" and "2005-03-07T10:00.5" do not match.
    static const std::regex form(
        R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(\.\d{1,9})?)?)?$)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) {
        // The ending alone does not prove a zone, because the "-07" of "2005-03-07" looks like an
        // offset. Only text that also has a T followed by two digits gets the time zone message.
        if (std::regex_search(text, std::regex(R"((Z|[+-]\d{2}(:?\d{2})?)$)")) &&
            std::regex_search(text, std::regex(R"(T\d{2})"))) {
            problem = "a local time without time zone, e.g. 2005-03-07T10:00:00";
        } else {
            problem = "an ISO 8601 local time such as 2005-03-07T10:00:00, or now";
        }
        return std::nullopt;
    }
    // A group left out counts as 0, so "2005-03-07" means midnight. The pattern allows at most
    // four digits, so stoi cannot overflow.
    const auto field = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    const int year = field(1), month = field(2), day = field(3);
    const int hour = field(4), minute = field(5), second = field(6);
    const double fraction = m[7].matched ? std::stod("0" + m[7].str()) : 0.0;
    // The month comes first because DaysInMonth indexes with it. Only the first wrong field is
    // reported.
    if (month < 1 || month > 12) {
        problem = "a month from 01 to 12";
    } else if (day < 1 || day > DaysInMonth(year, month)) {
        problem = "a day that exists in that month";
    } else if (hour > 23 || minute > 59 || second > 59) {
        problem = "a time of day from 00:00:00 to 23:59:59";
    }
    if (!problem.empty()) return std::nullopt;
    const double whole = mTime::FromFields(year, month, day, hour, minute, second);
    // Far from 1970 the scale cannot hold every fraction, and the nearest time may be the next
    // second; the time stays within the second it was written in. The sum is stored as a double
    // before the comparison, as an x87 build (32-bit Windows) would otherwise compare its wider
    // intermediate and round only afterwards.
    volatile double sum = whole + fraction;
    const double time = sum;
    // When the sum rounds up to the next second, the answer is the largest double below that
    // second.
    return time < whole + 1.0 ? time : std::nextafter(whole + 1.0, whole);
}

std::string FormatLocalTime(double libraryTime) {
    const auto f = mTime(libraryTime).Fields(0.0);
    char text[32];
    // The fraction is cut off, not rounded: 59.7 prints as 59, where rounding would print a second
    // of 60.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute, static_cast<int>(std::floor(f.second)));
    return text;
}

// The position of a name is its report type, so the order must not change: "alarm" is 0, "rtcm" is
// 7 and "rover-integrity" is 12.
const std::vector<std::string>& ReportTypeNames() {
    static const std::vector<std::string> names = {
        "alarm",           "satellite-status",  "analysis",           "storage",
        "storage-text",    "storage-index",     "storage-00index",    "rtcm",
        "accounting",      "connection-status", "network-processor",  "coordinate-monitor",
        "rover-integrity"};
    return names;
}

std::optional<int32_t> FindReportType(const std::string& name) {
    const auto& names = ReportTypeNames();
    const auto it = std::find(names.begin(), names.end(), Lower(name));
    if (it == names.end()) return std::nullopt;
    return static_cast<int32_t>(it - names.begin());
}

std::optional<bool> ParseSwitch(const std::string& text) {
    const std::string t = Lower(text);
    if (t == "on" || t == "true" || t == "1" || t == "yes") return true;
    if (t == "off" || t == "false" || t == "0" || t == "no") return false;
    return std::nullopt;
}

bool IsDriveFormPath(const std::string& text) {
    // The size test must come first, as it guards the three character reads; "D:" alone is
    // refused.
    return text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' &&
           text[2] == '\\';
}

std::optional<int32_t> ParseInt32(const std::string& text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not belong to the number, so ptr must have
    // reached the end: "12x" fails here. 2147483648 fails through ec, and a leading blank or plus
    // sign is refused as well.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::optional<int32_t> ParseNonNegative(const std::string& text) {
    const auto value = ParseInt32(text);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

// On success the list holds at least one object, because even an empty text yields one part, which
// is then refused as an empty name. A leading, trailing or doubled slash is refused for the same
// reason.
std::optional<std::vector<ObjectEntry>> ParseObjectTree(const std::string& text, std::string& problem) {
    problem.clear();
    std::vector<ObjectEntry> objects;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = text.find('/', start);
        std::string part = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        ObjectEntry entry;
        if (!part.empty() && part.back() == ']') {
            // The last opening bracket counts, so "A[B][C]" is named "A[B]" and labelled "C".
            const auto open = part.rfind('[');
            if (open == std::string::npos) {
                problem = "an instrument written as NAME[LABEL]";
                return std::nullopt;
            }
            // The 2 stands for both brackets: "Receiver[North]" has 15 characters with the bracket
            // at 8, which leaves 5 for the label.
            entry.label = part.substr(open + 1, part.size() - open - 2);
            part.erase(open);
        }
        // Tested after the label is cut off, so "[North]" without a name is refused too.
        if (part.empty()) {
            problem = "object names separated by /, none of them empty, e.g. Network/Receiver[North]/Status";
            return std::nullopt;
        }
        if (part.find('\\') != std::string::npos) {
            problem = "object names without backslashes";
            return std::nullopt;
        }
        entry.name = part;
        objects.push_back(std::move(entry));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return objects;
}

bool HasLineBreak(const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
}

bool HasPathSeparator(const std::string& text) {
    return text.find_first_of("\\/") != std::string::npos;
}

std::string SplitStoredChecksums(const std::string& stored, std::string& known) {
    std::string names, unknown;
    // The bound includes stored.size(), so a trailing comma yields one last empty part; without a
    // further comma, start ends one past the size and the loop stops.
    for (std::size_t start = 0; start <= stored.size();) {
        std::size_t comma = stored.find(',', start);
        if (comma == std::string::npos) comma = stored.size();
        const std::string part = stored.substr(start, comma - start);
        const std::optional<std::string> kind = ParseChecksumList(part);
        if (kind) {
            if (!kind->empty()) names += (names.empty() ? "" : ",") + *kind;
        } else {
            // A blank part never gets here, since ParseChecksumList accepts it as "", so both
            // searches find a character.
            const std::size_t first = part.find_first_not_of(" \t");
            const std::size_t last = part.find_last_not_of(" \t");
            unknown += (unknown.empty() ? "" : ",") + part.substr(first, last - first + 1);
        }
        start = comma + 1;
    }
    // names holds only accepted kinds, so the optional has a value. This second pass sorts them
    // and drops repeats: "sha512,blake3,md5" gives known "md5,sha512" and the answer "blake3".
    known = *ParseChecksumList(names);
    return unknown;
}

std::optional<std::string> ParseChecksumList(const std::string& text) {
    static const char* const kKinds[] = {"md5", "sha1", "sha256", "sha512"};
    const auto trimmed = [](std::string part) {
        const std::size_t first = part.find_first_not_of(" \t");
        if (first == std::string::npos) return std::string();
        const std::size_t last = part.find_last_not_of(" \t");
        part = part.substr(first, last - first + 1);
        for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return part;
    };
    const std::string whole = trimmed(text);
    // "none" counts only as the whole text; in "md5,none" it is an unknown name and the list is
    // refused.
    if (whole.empty() || whole == "none") return std::string();
    bool chosen[4] = {false, false, false, false};
    for (std::size_t start = 0;;) {
        const std::size_t comma = whole.find(',', start);
        const std::string part = trimmed(whole.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        bool known = false;
        for (int i = 0; i < 4; ++i) {
            // Marking kinds in a table instead of appending them removes repeats and lets the last
            // loop write them in table order.
            if (part == kKinds[i]) chosen[i] = known = true;
        }
        if (!known) return std::nullopt;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    std::string list;
    for (int i = 0; i < 4; ++i) {
        if (!chosen[i]) continue;
        if (!list.empty()) list += ',';
        list += kKinds[i];
    }
    return list;
}

}  // namespace repman::cli
