// Checking and converting what a user types on the command line, before the library is loaded:
// a rejected argument must leave the settings store exactly as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "repman/types.h"

namespace repman::cli {

// The library time of an ISO 8601 local time ("2005-03-07T10:00:00", also "2005-03-07",
// "2005-03-07T10:00", fractions of a second, a space instead of the T) or of "now", the machine's
// local time. Calendar fields out of range, or a zone designator, are refused: the library's times
// are local and without zone. Empty `problem` on success.
std::optional<double> ParseLocalTime(const std::string& text, std::string& problem);

// The text that "now" and ISO times read back as ("2005-03-07T10:00:00").
std::string FormatLocalTime(double libraryTime);

// The command-line names of the 13 reporting switches in report-type order ("alarm", ...,
// "rover-integrity").
const std::vector<std::string>& ReportTypeNames();
// The report type of a name, letter case ignored.
std::optional<int32_t> FindReportType(const std::string& name);

// "on"/"off" (also "true"/"false", "1"/"0", "yes"/"no").
std::optional<bool> ParseSwitch(const std::string& text);

// Whether `text` is a drive-form path: a letter, a colon, a backslash ("D:\Reports").
bool IsDriveFormPath(const std::string& text);

// A whole number from 0 to the largest signed 32-bit value, in decimal.
std::optional<int32_t> ParseNonNegative(const std::string& text);
// Any signed 32-bit number in decimal.
std::optional<int32_t> ParseInt32(const std::string& text);

// One object of a host object tree given on the command line: "Network/Receiver 1[North]/Status"
// names three objects from the top down; one ending in "[LABEL]" is an instrument with that label.
struct ObjectEntry {
    std::string name;
    std::optional<std::string> label;
};
std::optional<std::vector<ObjectEntry>> ParseObjectTree(const std::string& text, std::string& problem);

// A list of checksum kinds as the setting "Index Checksums" takes it: md5, sha1, sha256 and sha512,
// comma-separated, letter case and blanks around names ignored, in the order md5, sha1, sha256,
// sha512 ("sha512,MD5" gives "md5,sha512"); "none" or "" gives "". Nothing for any other name.
std::optional<std::string> ParseChecksumList(const std::string& text);
// A stored "Index Checksums" as an index run takes it: `known` gets the kinds this version makes,
// in the form ParseChecksumList gives; the answer is the other names as stored ("blake3"), empty
// when there are none. A newer version, or a hand edit, may have stored them.
std::string SplitStoredChecksums(const std::string& stored, std::string& known);
inline constexpr const char* kChecksumKindNames = "md5, sha1, sha256, sha512 (comma-separated), or none";

// Whether `text` holds a line break, which would split an accounting record in two.
bool HasLineBreak(const std::string& text);
// Whether `text` holds a path separator, which would put a file into another directory.
bool HasPathSeparator(const std::string& text);

}  // namespace repman::cli
