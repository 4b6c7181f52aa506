// The reserved form of the replacement writers' temporary file names, the same on every side.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/temporary_name.h"

namespace repman::platform {
namespace {

bool AllOf(const std::string& text, std::size_t from, std::size_t to, const char* alphabet) {
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (std::string_view(alphabet).find(text[i]) == std::string_view::npos) return false;
    }
    return true;
}

}  // namespace

bool ParseReplacementTemporaryName(const std::string& name, std::string& targetName, unsigned long& processId) {
    static const std::string kEnd = ".tmp";
    if (name.size() <= kEnd.size() || name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) return false;
    const std::size_t uniqueEnd = name.size() - kEnd.size();
    const std::size_t dash = name.rfind('-', uniqueEnd);
    if (dash == std::string::npos || !AllOf(name, dash + 1, uniqueEnd, "0123456789abcdef")) return false;
    const std::size_t mark = name.rfind(".~", dash);
    if (mark == std::string::npos || mark == 0 || !AllOf(name, mark + 2, dash, "0123456789")) return false;
    targetName = name.substr(0, mark);
    unsigned long long id = 0;
    for (std::size_t i = mark + 2; i < dash && id <= 0xFFFFFFFFull; ++i) id = id * 10 + static_cast<unsigned>(name[i] - '0');
    processId = id <= 0xFFFFFFFFull ? static_cast<unsigned long>(id) : 0;
    return true;
}

bool IsReplacementTemporaryName(const std::string& name) {
    std::string target;
    unsigned long processId = 0;
    return ParseReplacementTemporaryName(name, target, processId);
}

std::string ReplacementTemporaryName(const std::string& targetName, unsigned long processId,
                                     unsigned long long unique) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".~%lu-%llx.tmp", processId, unique);
    return targetName + suffix;
}

}  // namespace repman::platform
