// What the command-line host reads from its arguments: times, report-type and switch names, object
// trees and numbers.
//
// Input: one argument text (any bytes). Each parser either refuses it with a problem to show, or
// accepts it with a result that reads back to the text.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "fuzz/property.h"
#include "host/cli_input.h"

namespace {

using namespace repman;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                       text.begin() + static_cast<std::ptrdiff_t>(from + count),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// The full form an accepted time text stands for: the time of day filled in with zeros, the
// fraction of a second cut off, "T" between date and time.
std::string FullForm(const std::string& text) {
    std::string full = text.substr(0, 10) + "T";
    const std::string time = text.size() > 11 ? text.substr(11) : "";
    full += time.size() >= 5 ? time.substr(0, 5) : "00:00";
    full += ":";
    full += time.size() >= 8 ? time.substr(6, 2) : "00";
    return full;
}

void CheckTime(const std::string& text) {
    std::string problem = "stale";
    const auto time = cli::ParseLocalTime(text, problem);
    REPMAN_PROPERTY(time.has_value() == problem.empty(), {"text", text}, {"problem", problem});
    if (!time || Lower(text) == "now") return;
    // Accepted means the ISO form: a date of digits, and an optional time of day.
    REPMAN_PROPERTY(AllDigits(text, 0, 4) && text[4] == '-' && AllDigits(text, 5, 2) && text[7] == '-' &&
                        AllDigits(text, 8, 2),
                    {"text", text});
    const std::string formatted = cli::FormatLocalTime(*time);
    REPMAN_PROPERTY(formatted == FullForm(text), {"text", text}, {"formatted", formatted},
                    {"expected", FullForm(text)});
    std::string again;
    const auto reread = cli::ParseLocalTime(formatted, again);
    REPMAN_PROPERTY(reread && *reread == std::floor(*time), {"text", text}, {"formatted", formatted});
}

void CheckNames(const std::string& text) {
    const auto& names = cli::ReportTypeNames();
    const auto type = cli::FindReportType(text);
    const auto listed = std::find(names.begin(), names.end(), Lower(text));
    REPMAN_PROPERTY(type.has_value() == (listed != names.end()), {"text", text});
    if (type) REPMAN_PROPERTY(*type == listed - names.begin(), {"text", text});

    const auto on = cli::ParseSwitch(text);
    const std::string lower = Lower(text);
    const bool isOn = lower == "on" || lower == "true" || lower == "1" || lower == "yes";
    const bool isOff = lower == "off" || lower == "false" || lower == "0" || lower == "no";
    REPMAN_PROPERTY(on.has_value() == (isOn || isOff) && (!on || *on == isOn), {"text", text});

    if (cli::IsDriveFormPath(text)) {
        REPMAN_PROPERTY(std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':' && text[2] == '\\',
                        {"text", text});
    }
    REPMAN_PROPERTY(cli::HasLineBreak(text) == (text.find_first_of("\r\n") != std::string::npos), {"text", text});
    REPMAN_PROPERTY(cli::HasPathSeparator(text) == (text.find_first_of("\\/") != std::string::npos),
                    {"text", text});
}

// Decimal with an optional minus sign and nothing else, within the 32-bit range.
std::optional<int32_t> ReferenceInt32(const std::string& text) {
    const std::size_t digitsFrom = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() == digitsFrom || !AllDigits(text, digitsFrom, text.size() - digitsFrom)) return std::nullopt;
    int64_t value = 0;
    for (std::size_t i = digitsFrom; i < text.size(); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{1} << 32) return std::nullopt;  // far out of range; stop before overflow
    }
    if (digitsFrom == 1) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<int32_t>(value);
}

void CheckNumbers(const std::string& text) {
    const auto value = cli::ParseInt32(text);
    const auto expected = ReferenceInt32(text);
    REPMAN_PROPERTY(value == expected, {"text", text});
    const auto nonNegative = cli::ParseNonNegative(text);
    REPMAN_PROPERTY(nonNegative == (expected && *expected >= 0 ? expected : std::nullopt), {"text", text});
}

void CheckObjectTree(const std::string& text) {
    std::string problem = "stale";
    const auto tree = cli::ParseObjectTree(text, problem);
    REPMAN_PROPERTY(tree.has_value() == problem.empty(), {"text", text}, {"problem", problem});
    if (!tree) return;
    REPMAN_PROPERTY(!tree->empty(), {"text", text});
    std::string joined;
    for (const auto& object : *tree) {
        REPMAN_PROPERTY(!object.name.empty() && object.name.find_first_of("/\\") == std::string::npos,
                        {"text", text}, {"name", object.name});
        if (object.label) {
            REPMAN_PROPERTY(object.label->find('/') == std::string::npos, {"text", text}, {"label", *object.label});
        }
        if (!joined.empty() || &object != &tree->front()) joined += '/';
        joined += object.name;
        if (object.label) joined += "[" + *object.label + "]";
    }
    REPMAN_PROPERTY(joined == text, {"text", text}, {"joined", joined});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckTime(text);
    CheckNames(text);
    CheckNumbers(text);
    CheckObjectTree(text);
    return 0;
}
