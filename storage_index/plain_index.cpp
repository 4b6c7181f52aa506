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

void AppendRight(std::string& line, std::string_view text, std::size_t width) {
    if (text.size() < width) line.append(width - text.size(), ' ');
    line += text;
}

}  // namespace

// The columns of the fields of a line.
constexpr std::size_t kNameColumns = 26, kExtensionColumns = 3, kSizeColumns = 17, kCreatedColumns = 22;
constexpr std::string_view kLineEnd = " UTC\n";

std::size_t CommonLineLength(const RowTexts& texts) {
    return std::max<std::size_t>(texts.name.size(), kNameColumns) + 1 +
           std::max<std::size_t>(texts.extensionLength, kExtensionColumns) + 1 +
           std::max<std::size_t>(texts.sizeLength, kSizeColumns) + 2 + kCreatedColumns + kLineEnd.size();
}

char* PutCommonLine(char* at, const RowTexts& texts) {
    static_assert(sizeof texts.created <= kCreatedColumns, "the creation time of a common row fits its column");
    const std::size_t name = texts.name.size();
    at = PutShort(at, texts.name);
    at = Spaces(at, (name < kNameColumns ? kNameColumns - name : 0) + 1);
    at = PutShort(at, texts.Extension());
    const std::size_t extension = texts.extensionLength, size = texts.sizeLength;
    at = Spaces(at, (extension < kExtensionColumns ? kExtensionColumns - extension : 0) + 1 +
                        (size < kSizeColumns ? kSizeColumns - size : 0));
    at = Put(PutShort(at, texts.Size()), "k ");
    at = Put(Spaces(at, kCreatedColumns - sizeof texts.created), texts.Created());
    return Put(at, kLineEnd);
}

void AppendLine(std::string& out, std::string_view name, std::string_view size, std::string_view created,
                std::string& shown) {
    shown.clear();
    AppendShown(shown, name);
    AppendLeftShown(out, name, shown, kNameColumns);
    out += ' ';
    shown.clear();
    AppendShown(shown, ExtensionOf(name));
    AppendLeftShown(out, ExtensionOf(name), shown, kExtensionColumns);
    out += ' ';
    AppendRight(out, size, kSizeColumns);
    out += "k ";
    AppendRight(out, created, kCreatedColumns);
    out += kLineEnd;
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
                                       std::string& text) {
        BlockRows block;
        block.Make(snapshot, first, count, false, true);
        block.PutLines(GrowBy(text, block.LinesLength()));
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
