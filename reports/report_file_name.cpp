#include "reports/report_file_name.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/platform.h"

namespace repman::reports {

CString NextSequence(const CString& sequence) {
    if (sequence.empty()) return "A";
    CString next = sequence;
    for (std::size_t i = next.size(); i-- > 0;) {
        if (next[i] != 'Z') {
            ++next[i];
            return next;
        }
        next[i] = 'A';
    }
    next += 'A';
    return next;
}

std::vector<IXApp*> AncestorWalk(IXApp* object) {
    std::vector<IXApp*> ancestors;
    // A parent link that leads back to an object already met would make the walk endless; the
    // host's tree then has no top, and the walk ends where it would repeat itself.
    std::unordered_set<IXApp*> seen{object};
    auto* node = dynamic_cast<CHostObject*>(object);
    IXApp* parent = node ? node->GetParent() : nullptr;
    while (parent != nullptr && seen.insert(parent).second) {
        ancestors.push_back(parent);
        node = dynamic_cast<CHostObject*>(parent);
        parent = node ? node->GetParent() : nullptr;
    }
    return ancestors;
}

CString FileNamePiece(CString piece) {
    for (char& c : piece) {
        if (c == '\\' || c == '/') c = '_';
    }
    return piece;
}

void ProbeSequenceOneByOne(const CString& dayDirectory, const CString& stem, const CString& suffix,
                           CString& firstFree, CString& lastTaken) {
    firstFree = "A";
    lastTaken = "A";
    while (platform::CanOpenForReading(dayDirectory + stem + firstFree + suffix)) {
        lastTaken = firstFree;
        firstFree = NextSequence(firstFree);
    }
}

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `name` holds `piece` at `at`, ASCII letters compared without their case.
bool HoldsIgnoringCase(const std::string& name, std::size_t at, const CString& piece) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
        if (AsciiUpper(name[at + i]) != AsciiUpper(piece[i])) return false;
    }
    return true;
}

// Whether opening a name made of `piece` can only find an entry that spells it the same, up to
// the case of ASCII letters. Bytes outside ASCII may be folded by the file system in ways a byte
// comparison does not know; Windows drops dots and spaces at the end of a name and reads ":" as a
// stream of a file. Such names are probed one by one.
bool ComparableAsListed(const CString& piece) {
    for (const char c : piece) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == ':' || c == '\0') return false;
    }
    return piece.empty() || (piece.back() != '.' && piece.back() != ' ');
}

}  // namespace

bool ProbeSequenceFromListing(const CString& dayDirectory, const CString& stem, const CString& suffix,
                              CString& firstFree, CString& lastTaken) {
    if (!ComparableAsListed(stem) || !ComparableAsListed(suffix)) return false;
    platform::DirectoryListing listing;
    if (!listing.Read(dayDirectory)) return false;

    // Every entry that could be opened under a name of the run, by the sequence it carries in
    // capitals; an entry that spells the name exactly is kept apart, its kind already known.
    struct Present {
        const platform::DirectoryListing::Entry* exact = nullptr;
        bool other = false;  // an entry spelled otherwise, in letter case only
    };
    std::unordered_map<CString, Present> present;
    const std::size_t fixed = stem.size() + suffix.size();
    for (const auto& entry : listing.Entries()) {
        const std::string& name = entry.name;
        if (name.size() <= fixed || !HoldsIgnoringCase(name, 0, stem) ||
            !HoldsIgnoringCase(name, name.size() - suffix.size(), suffix)) {
            continue;
        }
        CString sequence = name.substr(stem.size(), name.size() - fixed);
        if (!std::all_of(sequence.begin(), sequence.end(), IsAsciiLetter)) continue;
        const bool exact = name.compare(0, stem.size(), stem) == 0 &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                           std::none_of(sequence.begin(), sequence.end(), [](char c) { return c >= 'a'; });
        std::transform(sequence.begin(), sequence.end(), sequence.begin(), AsciiUpper);
        Present& p = present[sequence];
        if (exact) {
            p.exact = &entry;
        } else {
            p.other = true;
        }
    }

    firstFree = "A";
    lastTaken = "A";
    for (;;) {
        const auto found = present.find(firstFree);
        // Not listed under any spelling: no open of this name can succeed.
        if (found == present.end()) break;
        const Present& p = found->second;
        // The name as listed is asked about directly; any other spelling is opened, since only
        // the file system knows which entry an open of it finds.
        bool taken = p.exact != nullptr && listing.CanOpenForReading(*p.exact);
        if (!taken && p.other) taken = listing.CanOpenForReading(stem + firstFree + suffix);
        if (!taken) break;
        lastTaken = firstFree;
        firstFree = NextSequence(firstFree);
    }
    return true;
}

bool MakeReportFileName(const CString& dayDirectory, const ReportNameRequest& request, CString& fileName) {
    if (request.extension == nullptr) return false;
    if (request.name == nullptr && request.hostObject == nullptr) return false;

    CString stem;
    if (request.name != nullptr) {
        stem = request.name;
    } else {
        const char* hostName = request.hostObject->GetName();
        stem = hostName ? hostName : "";
    }
    stem = FileNamePiece(std::move(stem));

    IXInstrument* instrument = nullptr;
    for (IXApp* ancestor : AncestorWalk(request.hostObject)) {
        instrument = dynamic_cast<IXInstrument*>(ancestor);
        if (instrument != nullptr) break;
    }

    stem += " ";
    CString label;
    if (request.labelText != nullptr) {
        label = request.labelText;
    } else if (instrument != nullptr) {
        label = instrument->GetLabel();
    }
    stem += "[" + FileNamePiece(std::move(label)) + "] ";
    if (request.extraText != nullptr) stem += FileNamePiece(request.extraText) + " ";
    stem += "$";

    const CString suffix = "." + FileNamePiece(request.extension);
    CString current;
    CString previous;
    if (!ProbeSequenceFromListing(dayDirectory, stem, suffix, current, previous)) {
        ProbeSequenceOneByOne(dayDirectory, stem, suffix, current, previous);
    }
    fileName = stem + (request.lastExisting ? previous : current) + suffix;
    return true;
}

}  // namespace repman::reports
