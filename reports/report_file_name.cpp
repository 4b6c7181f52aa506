#include "reports/report_file_name.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <string_view>
#include <vector>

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

static bool NoWindowsFileNameHolds(char c) {
    switch (c) {
        case '\\': case '/': case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return static_cast<unsigned char>(c) < 0x20;
    }
}

CString FileNamePiece(CString piece) {
    for (char& c : piece) {
        if (NoWindowsFileNameHolds(c)) c = '_';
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

// Names of a run checked by one worker at a time: a few hundred checks outweigh starting a thread.
constexpr std::size_t kChecksPerBlock = 256;
// A place past this would overflow the count; no directory holds that many entries anyway.
constexpr std::size_t kLongestRun = std::numeric_limits<std::size_t>::max() / 27;

// The sequence at `place` of the run: A at 0, Z at 25, AA at 26, as NextSequence counts.
CString SequenceAt(std::size_t place) {
    CString sequence;
    for (std::size_t n = place + 1; n > 0; n = (n - 1) / 26) {
        sequence.insert(sequence.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return sequence;
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether `name` holds `piece` at `at`, ASCII letters compared without their case.
bool HoldsIgnoringCase(std::string_view name, std::size_t at, const CString& piece) {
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

    // Every entry that could be opened under a name of the run, by the place of its sequence in
    // the run (A is 0); an entry that spells the name exactly is told apart, its kind known.
    struct Listed {
        std::size_t place;
        bool exact;
        platform::DirectoryListing::Kind kind;
    };
    std::vector<Listed> listed;
    const std::size_t fixed = stem.size() + suffix.size();
    platform::DirectoryListing listing;
    const bool read = listing.Read(dayDirectory, [&](std::string_view name, platform::DirectoryListing::Kind kind) {
        if (name.size() <= fixed || !HoldsIgnoringCase(name, 0, stem) ||
            !HoldsIgnoringCase(name, name.size() - suffix.size(), suffix)) {
            return;
        }
        const std::string_view sequence = name.substr(stem.size(), name.size() - fixed);
        std::size_t place = 0;
        for (const char c : sequence) {
            if (!IsAsciiLetter(c) || place > kLongestRun) return;
            place = place * 26 + static_cast<std::size_t>(AsciiUpper(c) - 'A' + 1);
        }
        const bool exact = name.compare(0, stem.size(), stem) == 0 &&
                           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                           std::none_of(sequence.begin(), sequence.end(), [](char c) { return c >= 'a'; });
        listed.push_back({place - 1, exact, kind});
    });
    if (!read) return false;

    // The run as listed: every place from A up to the first that no entry holds under any
    // spelling. It cannot be longer than the entries found. No open of a name that is not listed
    // can succeed, so the run ends there at the latest; whether each of its names can be opened
    // is asked next.
    struct Place {
        bool exact = false;
        platform::DirectoryListing::Kind kind = platform::DirectoryListing::Kind::Other;
        bool other = false;  // an entry spelled otherwise, in letter case only
        bool any() const { return exact || other; }
    };
    std::vector<Place> places(listed.size() + 1);
    for (const Listed& l : listed) {
        if (l.place >= places.size()) continue;
        Place& p = places[l.place];
        if (l.exact) {
            p.exact = true;
            p.kind = l.kind;
        } else {
            p.other = true;
        }
    }
    std::size_t runLength = 0;
    while (places[runLength].any()) ++runLength;

    // The checks are independent of each other, so a long run is checked on the call's worker
    // threads; the answer is the first name that cannot be opened, as in a walk from A.
    const auto check = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string& text) {
        const platform::DirectoryListing::Probe probe(listing);
        std::string name;
        for (std::size_t i = first; i < first + count; ++i) {
            const Place& p = places[i];
            name = stem + SequenceAt(i) + suffix;
            // The name as listed is asked about directly; any other spelling is opened, since only
            // the file system knows which entry an open of it finds.
            bool taken = p.exact && probe.CanOpenForReading(name, p.kind);
            if (!taken && p.other) taken = probe.CanOpenForReading(name);
            text += taken ? '1' : '0';
        }
    };
    std::size_t free = 0;
    platform::BlockPipeline checks(runLength, check, 0, kChecksPerBlock);
    for (const std::string* text = nullptr; checks.Next(text);) {
        const std::size_t notTaken = text->find('0');
        if (notTaken != std::string::npos) {
            free += notTaken;
            break;
        }
        free += text->size();
    }
    firstFree = SequenceAt(free);
    lastTaken = free == 0 ? CString("A") : SequenceAt(free - 1);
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
