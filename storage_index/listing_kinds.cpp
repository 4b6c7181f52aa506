// The stored "Index Checksums" as an index run takes it: the kinds it knows are made, and the
// names it does not (from a newer version, or edited by hand) are told, never a reason to make
// none or to stop.
#include <cctype>

#include "storage_index/listing.h"

namespace repman::storage_index {
namespace {

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

bool SplitChecksumKinds(std::string_view text, unsigned& kinds, std::string& unknown) {
    kinds = 0;
    unknown.clear();
    const std::string_view whole = Trim(text);
    if (whole.empty() || SameIgnoringCase(whole, "none")) return true;
    bool wholeNames = true;
    for (std::size_t start = 0;;) {
        const std::size_t comma = whole.find(',', start);
        const std::string_view part =
            Trim(whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool known = false;
        for (const ChecksumKind& kind : kChecksumKinds) {
            if (SameIgnoringCase(part, kind.name)) {
                kinds |= platform::HashBit(kind.kind);
                known = true;
            }
        }
        if (part.empty()) wholeNames = false;
        if (!known && !part.empty()) {
            if (!unknown.empty()) unknown += ',';
            unknown += part;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return wholeNames;
}

}  // namespace repman::storage_index
