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

    // The lines are made on the call's worker threads, each reading its files' statuses itself,
    // and written here in list order.
    const auto makeLines = [&files](std::size_t first, std::size_t count, platform::FileStatusReader& statuses,
                                    std::string& lines) {
        std::string shown;
        platform::FileStatus status;
        for (std::size_t i = first; i < first + count; ++i) {
            if (!statuses.Get(files[i], status)) continue;  // removed or unreadable since the list was made
            const CString name = PathManager::GetName(files[i]);
            shown.clear();
            AppendShown(shown, name);
            AppendLeft(lines, shown, 26);
            lines += ' ';
            shown.clear();
            // Of the whole path: the bare name alone could read as a drive form ".:x".
            AppendShown(shown, PathManager::GetExtension(files[i]));
            AppendLeft(lines, shown, 3);
            lines += ' ';
            // 64-bit sizes, so a file of 2 GiB or more shows its true size.
            AppendRight(lines, std::to_string(SizeInKiB(status.size)), 17);
            lines += "k ";
            AppendRight(lines, CreationTimeText(status.creationTime), 22);
            lines += " UTC\n";
        }
    };
    platform::BlockPipeline lines(files.size(), makeLines);
    for (const std::string* text = nullptr; lines.Next(text);) {
        if (!listing.Write(*text)) return platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError()), false;
    }
    if (listing.Commit()) return true;
    platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
