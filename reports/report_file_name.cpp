#include "reports/report_file_name.h"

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
    CString current = "A";
    CString previous = "A";
    while (platform::CanOpenForReading(dayDirectory + stem + current + suffix)) {
        previous = current;
        current = NextSequence(current);
    }
    fileName = stem + (request.lastExisting ? previous : current) + suffix;
    return true;
}

}  // namespace repman::reports
