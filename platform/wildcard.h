// The search text and wildcard rules of the directory search, the same on every side: "*" any run of characters,
// also none, "?" exactly one character, letter case ignored, and a pattern ending with ".*" also
// matches a name without a dot, so that "*.*" matches every name.
#pragma once

#include <string>

namespace repman::platform {

bool WildcardMatch(const char* pattern, const char* name);
// Whether `name` matches `pattern` under the search's rules.
bool NameMatches(const std::string& pattern, const char* name);

// Splits a search text into its directory part (up to and including the last separator, or a
// bare "D:") and its pattern. False when the pattern is empty.
bool SplitSearchText(const std::string& searchText, std::string& directory, std::string& pattern);

}  // namespace repman::platform
