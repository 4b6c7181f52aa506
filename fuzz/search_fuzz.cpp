// The directory search's wildcards and the splitting of a search text.
//
// Input: pattern NUL name. The matcher must agree with a reference written straight from the
// rules by dynamic programming, which cannot share a backtracking slip with the fast matcher. The
// whole input, NULs and all, is also split as a search text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/property.h"
#include "platform/wildcard.h"

namespace {

char Fold(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// "*" any run, also none; "?" exactly one character; letters compared without case.
bool ReferenceWildcard(const std::string& pattern, const std::string& name) {
    // matches[j]: pattern[0, i) matches name[0, j), row by row over i.
    std::vector<char> matches(name.size() + 1, 0);
    matches[0] = 1;
    for (const char p : pattern) {
        std::vector<char> next(name.size() + 1, 0);
        if (p == '*') {
            next[0] = matches[0];
            for (std::size_t j = 1; j <= name.size(); ++j) next[j] = matches[j] || next[j - 1];
        } else {
            for (std::size_t j = 1; j <= name.size(); ++j) {
                next[j] = matches[j - 1] && (p == '?' || Fold(p) == Fold(name[j - 1]));
            }
        }
        matches.swap(next);
    }
    return matches[name.size()] != 0;
}

// A pattern ending with ".*" also matches a name without a dot by what comes before the ".*".
bool ReferenceNameMatches(const std::string& pattern, const std::string& name) {
    if (ReferenceWildcard(pattern, name)) return true;
    const bool endsWithDotStar = pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0;
    return endsWithDotStar && name.find('.') == std::string::npos &&
           ReferenceWildcard(pattern.substr(0, pattern.size() - 2), name);
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

void CheckSplit(const std::string& text) {
    std::string directory = "stale", pattern = "stale";
    const bool found = repman::platform::SplitSearchText(text, directory, pattern);
    REPMAN_PROPERTY(directory + pattern == text, {"text", text}, {"directory", directory}, {"pattern", pattern});
    REPMAN_PROPERTY(found == !pattern.empty(), {"text", text});
    for (const char c : pattern) REPMAN_PROPERTY(!IsSeparator(c), {"text", text}, {"pattern", pattern});
    // The directory is what the search reads: all up to the last separator, or a bare drive.
    const bool endsWithSeparator = !directory.empty() && IsSeparator(directory.back());
    const bool bareDrive = directory.size() == 2 && directory[1] == ':';
    REPMAN_PROPERTY(directory.empty() || endsWithSeparator || bareDrive, {"text", text}, {"directory", directory});
    if (directory.empty()) {
        REPMAN_PROPERTY(text.size() < 2 || text[1] != ':', {"text", text}, {"pattern", pattern});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const repman::fuzz::Pieces in(data, size);
    const std::string& pattern = in[0];
    const std::string& name = in[1];

    const bool fast = repman::platform::WildcardMatch(pattern.c_str(), name.c_str());
    REPMAN_PROPERTY(fast == ReferenceWildcard(pattern, name), {"pattern", pattern}, {"name", name});
    const bool matches = repman::platform::NameMatches(pattern, name.c_str());
    REPMAN_PROPERTY(matches == ReferenceNameMatches(pattern, name), {"pattern", pattern}, {"name", name});

    CheckSplit(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
