// The fixed-column listing "00Index".
#include "platform/platform.h"
#include "repman/path.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {

// The columns of "%-26s %-3s %17dk %22s UTC\n": a text wider than its column is written whole.
void AppendLeft(std::string& line, const std::string& text, std::size_t width) {
    line += text;
    if (text.size() < width) line.append(width - text.size(), ' ');
}

void AppendRight(std::string& line, const std::string& text, std::size_t width) {
    if (text.size() < width) line.append(width - text.size(), ' ');
    line += text;
}

}  // namespace

bool WritePlainIndex(CStringArray files, const CString& indexPath) {
    if (files.empty() || indexPath.empty()) {
        platform::LogPathFailure("write index", indexPath + "00Index", files.empty() ? "no data file to list" : "no index path");
        return false;
    }
    platform::ReplacementFile listing;
    if (!listing.Open(indexPath + "00Index")) return platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError()), false;

    std::string line;
    std::string shown;
    platform::FileStatus status;
    platform::FileStatusReader statuses;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!statuses.Get(files[i], status)) continue;  // removed or unreadable since the list was made
        const CString name = PathManager::GetName(files[i]);
        line.clear();
        shown.clear();
        AppendShown(shown, name);
        AppendLeft(line, shown, 26);
        line += ' ';
        shown.clear();
        AppendShown(shown, PathManager::GetExtension(name));
        AppendLeft(line, shown, 3);
        line += ' ';
        // 64-bit sizes, so a file of 2 GiB or more shows its true size.
        AppendRight(line, std::to_string(SizeInKiB(status.size)), 17);
        line += "k ";
        AppendRight(line, CreationTimeText(status.creationTime), 22);
        line += " UTC\n";
        if (!listing.Write(line)) return platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError()), false;
    }
    if (listing.Commit()) return true;
    platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
