// The fixed-column listing "00Index".
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "storage_index/row_text.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {

// The columns of "%-26s %-3s %17dk %22s UTC\n": a text wider than its column is written whole.
//
// A shown text whose U+FFFD stand for bytes that were not UTF-8 takes the columns of the byte
// count it would have with each of them one byte long, so the columns after an ill-formed name
// stand where they would for a name of one byte per ill-formed part.
void AppendLeftShown(std::string& line, std::string_view original, std::string_view shown, std::size_t width) {
    const auto count = [](std::string_view text) {
        std::size_t n = 0;
        for (std::size_t at = text.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = text.find("\xEF\xBF\xBD", at + 3)) ++n;
        return n;
    };
    const std::size_t put = count(shown) - count(original);
    const std::size_t columns = shown.size() - 2 * put;
    line += shown;
    if (columns < width) line.append(width - columns, ' ');
}

char* Spaces(char* at, std::size_t count) {
    std::memset(at, ' ', count);
    return at + count;
}

void AppendRight(std::string& line, std::string_view text, std::size_t width) {
    if (text.size() < width) line.append(width - text.size(), ' ');
    line += text;
}

}  // namespace

void RowTexts::Make(const SnapshotEntry& entry) {
    plainName = IsPlainName(entry.Name());
    size.clear();
    // 64-bit sizes, so a file of 2 GiB or more shows its true size.
    AppendDecimal(size, SizeInKiB(entry.status.size));
    created.clear();
    AppendCreationTimeText(created, entry.status.creation.seconds);
}

void AppendPlainLine(std::string& lines, const SnapshotEntry& entry, const RowTexts& texts, std::string& shown) {
    if (texts.plainName) {
        // The common line: each column's width is known, so the line is sized once.
        const std::string_view name = entry.Name();
        const std::string_view extension = ExtensionOf(name);
        const std::size_t nameWidth = std::max<std::size_t>(name.size(), 26);
        const std::size_t extensionWidth = std::max<std::size_t>(extension.size(), 3);
        const std::size_t sizeWidth = std::max<std::size_t>(texts.size.size(), 17);
        const std::size_t createdWidth = std::max<std::size_t>(texts.created.size(), 22);
        char* at = GrowBy(lines, nameWidth + 1 + extensionWidth + 1 + sizeWidth + 2 + createdWidth + 5);
        at = Put(at, name);
        at = Put(Spaces(at, nameWidth - name.size()), " ");
        at = Put(at, extension);
        at = Spaces(Put(Spaces(at, extensionWidth - extension.size()), " "), sizeWidth - texts.size.size());
        at = Put(Put(at, texts.size), "k ");
        at = Put(Spaces(at, createdWidth - texts.created.size()), texts.created);
        Put(at, " UTC\n");
        return;
    }
    shown.clear();
    AppendShown(shown, entry.Name());
    AppendLeftShown(lines, entry.Name(), shown, 26);
    lines += ' ';
    shown.clear();
    AppendShown(shown, ExtensionOf(entry.Name()));
    AppendLeftShown(lines, ExtensionOf(entry.Name()), shown, 3);
    lines += ' ';
    AppendRight(lines, texts.size, 17);
    lines += "k ";
    AppendRight(lines, texts.created, 22);
    lines += " UTC\n";
}

bool WritePlainIndex(const IndexSnapshot& snapshot, const CString& indexPath) {
    if (snapshot.Listed() == 0 || indexPath.empty()) {
        platform::LogPathFailure("write index", indexPath + "00Index", snapshot.Listed() == 0 ? "no data file to list" : "no index path", platform::FailureCode::NothingToIndex);
        return false;
    }
    platform::ReplacementFile listing;
    // The run has read the directory already: what dead writers left there is known.
    const std::vector<std::string>* temporaries = snapshot.TemporariesBeside(indexPath + "00Index");
    const bool opened = temporaries ? listing.Open(indexPath + "00Index", *temporaries) : listing.Open(indexPath + "00Index");
    if (!opened) return platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError()), false;

    // The lines are made on the call's worker threads from the snapshot and written here in order.
    const auto makeLines = [&snapshot](std::size_t first, std::size_t count, platform::FileStatusReader&,
                                       std::string& lines) {
        std::string shown;
        RowTexts texts;
        for (std::size_t i = first; i < first + count; ++i) {
            snapshot.Prefetch(i);
            texts.Make(snapshot.Row(i));
            AppendPlainLine(lines, snapshot.Row(i), texts, shown);
        }
    };
    platform::BlockPipeline lines(snapshot.Rows(), makeLines, 0, kRowsPerBlock);
    for (const std::string* text = nullptr; lines.Next(text);) {
        if (!listing.Write(*text)) return platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError()), false;
    }
    if (listing.Commit()) {
        NoteWrittenRows("00Index", static_cast<int64_t>(snapshot.Rows()));
        return true;
    }
    platform::LogPathFailure("write index", indexPath + "00Index", platform::LastSystemError());
    return false;
}

bool WritePlainIndex(CStringArray files, const CString& indexPath) {
    return WritePlainIndex(IndexSnapshot::FromPaths(files), indexPath);
}

}  // namespace repman::storage_index
