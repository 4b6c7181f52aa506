// Time texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "repman/time.h"

// Formats a library time. The text of get_timedate and get_datetime is the date and time of day
// in one line, "YYYY-MM-DD hh:mm:ss" (2004-03-05 10:20:30), after rounding the time to the nearest
// multiple of `tolerance` seconds; `type` 3, the only kind in use, selects that text.
class tTime {
public:
    enum Type : int { DateTimeSeconds = 3 };

    tTime() = default;
    explicit tTime(double libraryTime) : m_time(libraryTime) {}
    // From seconds since 1970-01-01 00:00:00 UTC: the text shows the UTC calendar fields.
    static tTime FromUtcSeconds(int64_t utcSeconds) { return tTime(static_cast<double>(utcSeconds)); }

    CString get_timedate(int type, double tolerance) const;
    CString get_datetime(int type, double tolerance) const;

    Type GetType() const { return m_type; }

private:
    double m_time = 0.0;
    Type m_type = DateTimeSeconds;
};

// The time texts of the index files, each from the file's own UTC seconds or the run's time.
namespace repman::reports {

// The UTC creation-time text of a file whose creation time is `utcSeconds`, as both index files
// show it: "2005-03-07 10:00:00".
CString CreationTimeText(int64_t utcSeconds);
// The same text appended to `out`, with no allocation for the years 0 to 9999.
void AppendCreationTimeText(std::string& out, int64_t utcSeconds);

// The creation-time texts of many files in turn, each as CreationTimeText makes it. Files listed
// one after another were mostly made on the same day, often in the same second, so the text of
// the one before is kept and only the part that changed is worked out again.
class CreationTimeTexts {
public:
    // The length of the text of every second of the years 0 to 9999.
    static constexpr std::size_t kLength = 19;

    // Writes the text of `utcSeconds` (kLength bytes) at `out` when its year is 0 to 9999; false,
    // nothing written, for any other year, whose text is longer.
    bool Put(char* out, int64_t utcSeconds);

private:
    bool m_made = false;     // whether m_text holds the text of a second yet
    int64_t m_seconds = 0;   // the second m_text shows
    int64_t m_dayStart = 0;  // the first second of its day
    char m_text[kLength] = {};
};

// The UTC text of a generation time given as a library time taken as local time.
CString GenerationTimeText(double localTime);
// A time as HTTP writes it (RFC 1123, GMT): "Fri, 25 Dec 2026 04:37:38 GMT", for index.json.
std::string HttpTimeText(int64_t utcSeconds);
// The same text appended to `out`, with no allocation for the years 0 to 9999.
void AppendHttpTimeText(std::string& out, int64_t utcSeconds);

}  // namespace repman::reports
