// The reserved form of the replacement writers' temporary file names, the same on every side.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace repman::platform {
namespace {

bool HostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Covers the range from `from` up to but not including `to`. An empty range fails, so a name with
// nothing between the dash and ".tmp" is refused.
bool AllOf(const std::string& text, std::size_t from, std::size_t to, const char* alphabet) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (std::string_view(alphabet).find(text[i]) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

// "<target>.~<host>~<pid>-<hex>.tmp", or the older "<target>.~<pid>-<hex>.tmp". A host holds
// neither '.' nor '~', so the two forms never read as each other.
bool ParseReplacementTemporaryName(const std::string& name, TemporaryNameParts& parts) {
    static const std::string kEnd = ".tmp";
    if (name.size() <= kEnd.size() || name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) return false;
    const std::size_t uniqueEnd = name.size() - kEnd.size();
    // The last dash is the one wanted, as the target name and the host may hold dashes too.
    const std::size_t dash = name.rfind('-', uniqueEnd);
    if (dash == std::string::npos || !AllOf(name, dash + 1, uniqueEnd, "0123456789abcdef")) return false;
    std::size_t digits = dash;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == dash || digits < 2 || name[digits - 1] != '~') return false;
    std::size_t mark;  // where ".~" starts
    std::string host;
    if (name[digits - 2] == '.') {
        mark = digits - 2;
    } else {
        // Walks back over the host. In "a.txt.~pc1~42-1f.tmp" the dash is at 13, digits is 11 and
        // hostStart becomes 7, which gives mark 5, host "pc1" and target "a.txt".
        std::size_t hostStart = digits - 1;
        while (hostStart > 0 && HostCharacter(name[hostStart - 1])) --hostStart;
        if (hostStart == digits - 1 || hostStart < 2 || name[hostStart - 1] != '~' || name[hostStart - 2] != '.') {
            return false;
        }
        mark = hostStart - 2;
        host = name.substr(hostStart, digits - 1 - hostStart);
    }
    if (mark == 0) return false;
    unsigned long long id = 0;
    // Stops once the value passes 32 bits, so a long run of digits cannot overflow. Such a name
    // still parses, with process id 0.
    for (std::size_t i = digits; i < dash && id <= 0xFFFFFFFFull; ++i) id = id * 10 + static_cast<unsigned>(name[i] - '0');
    parts.targetName = name.substr(0, mark);
    parts.host = std::move(host);
    parts.processId = id <= 0xFFFFFFFFull ? static_cast<unsigned long>(id) : 0;
    return true;
}

std::string TemporaryNameHost(const std::string& hostName) {
    std::string host;
    // Replacing every other character keeps '.' and '~' out of the host, on which the parser
    // relies: "my.pc" becomes "my_pc".
    for (const char c : hostName.substr(0, 63)) host += HostCharacter(c) ? c : '_';
    return host.empty() ? "_" : host;
}

bool TemporaryIsLeftOver(const TemporaryNameParts& parts, const std::string& ownHost, int64_t ageSeconds,
                         bool (*processIsGone)(unsigned long processId)) {
    // Age decides first, whatever the host or process: an id may since have been given to another
    // process.
    if (ageSeconds > kStaleTemporarySeconds) return true;
    // A process id means nothing on another host, so that host's file stays until it is old
    // enough. A name without a host is checked against the processes here.
    if (!parts.host.empty() && parts.host != ownHost) return false;
    return processIsGone(parts.processId);
}

bool IsReplacementTemporaryName(const std::string& name) {
    TemporaryNameParts parts;
    return ParseReplacementTemporaryName(name, parts);
}

std::string ReplacementTemporaryName(const std::string& targetName, const std::string& host, unsigned long processId,
                                     unsigned long long unique) {
    // The longest suffix, with a 64-bit process id of 20 digits and 16 hex digits, takes 43 bytes
    // with its terminator. %llx writes lower case, the only form the parser accepts.
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "~%lu-%llx.tmp", processId, unique);
    return targetName + ".~" + TemporaryNameHost(host) + suffix;
}

}  // namespace repman::platform
