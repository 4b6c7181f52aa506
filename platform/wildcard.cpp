/*
 * Matches names against wildcard patterns without regard to ASCII letter case, and cuts a search
 * text into a directory and the pattern to match there. NameMatches settles the match-all patterns
 * itself, hands the others to WildcardMatch, and tries once more without a trailing ".*" when the
 * name has no dot. Nothing is kept between calls.
 */
#include "platform/wildcard.h"

namespace repman::platform {
namespace {

inline unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

}  // namespace

// Greedy with one backtrack point, which is enough for patterns with "*": the last star seen
// absorbs what the rest cannot match.
bool WildcardMatch(const char* pattern, const char* name) {
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name) {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || (*pattern && Fold(static_cast<unsigned char>(*pattern)) ==
                                                       Fold(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (starPattern) {
            // The star takes one more character and the rest of the pattern starts over: for "*ab"
            // on "aab" the "b" fails at the second "a", so the star takes the first "a" and "ab"
            // then matches.
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool NameMatches(const std::string& pattern, const char* name) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (WildcardMatch(pattern.c_str(), name)) return true;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
        bool hasDot = false;
        for (const char* c = name; *c; ++c) hasDot = hasDot || *c == '.';
        if (!hasDot) return WildcardMatch(pattern.substr(0, pattern.size() - 2).c_str(), name);
    }
    return false;
}

bool SplitSearchText(const std::string& searchText, std::string& directory, std::string& pattern) {
    const std::size_t cut = searchText.find_last_of("\\/");
    if (cut != std::string::npos) {
        directory = searchText.substr(0, cut + 1);
        pattern = searchText.substr(cut + 1);
    } else if (searchText.size() >= 2 && searchText[1] == ':') {
        // A drive without a separator: "D:*.txt" gives "D:" and "*.txt".
        directory = searchText.substr(0, 2);
        pattern = searchText.substr(2);
    } else {
        directory.clear();
        pattern = searchText;
    }
    return !pattern.empty();
}

}  // namespace repman::platform
