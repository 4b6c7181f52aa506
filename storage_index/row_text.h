// The rows of the two index files, made a block at a time: each row's texts are made once for
// both files, and the block's text is sized once and then written in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reports/ttime.h"
#include "storage_index/snapshot.h"

namespace repman::storage_index {

// Room for `count` more bytes at the end of `out`, and where it starts: a text whose length is
// known before it is made is copied in piece by piece, without asking for room at each piece.
inline char* GrowBy(std::string& out, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count);
    return out.data() + at;
}
inline char* Put(char* at, std::string_view text) {
    // An empty view may point nowhere, which memcpy may not be given.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at + text.size();
}
// The same for a text that is mostly short, as names, extensions and sizes are: up to 16 bytes
// in two moves that may overlap, without a call.
inline char* PutShort(char* at, std::string_view text) {
    const std::size_t n = text.size();
    const char* from = text.data();
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(at, &head, 8);
        std::memcpy(at + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(at, &head, 4);
        std::memcpy(at + n - 4, &tail, 4);
    } else if (n != 0 && n < 4) {
        at[0] = from[0];
        at[n / 2] = from[n / 2];
        at[n - 1] = from[n - 1];
    } else if (n > 16) {
        std::memcpy(at, from, n);
    }
    return at + n;
}
// `count` spaces, a few at once: the columns of a line are filled with some tens at most.
inline char* Spaces(char* at, std::size_t count) {
    constexpr uint64_t kEight = 0x2020202020202020;
    constexpr uint32_t kFour = 0x20202020;
    if (count >= 8) {
        for (std::size_t i = 0; i + 8 <= count; i += 8) std::memcpy(at + i, &kEight, 8);
        std::memcpy(at + count - 8, &kEight, 8);
    } else if (count >= 4) {
        std::memcpy(at, &kFour, 4);
        std::memcpy(at + count - 4, &kFour, 4);
    } else if (count != 0) {
        at[0] = at[count / 2] = at[count - 1] = ' ';
    }
    return at + count;
}

// The texts of one row that both files show, made once for the two.
struct RowTexts {
    std::string_view name;
    uint16_t extensionLength = 0;  // the extension (ExtensionOf) is the end of the name
    uint8_t sizeLength = 0;
    // Whether the row has the common form: a plain name (IsPlainName), which stands in the link,
    // the text and the extension as it is, and a creation time in the years 0 to 9999, whose text
    // has a fixed length. Other rows are made the long way when their texts are made.
    bool common = false;
    // A row of another form: the lengths of its page row and its listing line, made already.
    uint32_t pageRowLength = 0;
    uint32_t lineLength = 0;
    char size[20];  // the size in KiB in decimal digits, at the end
    char created[reports::CreationTimeTexts::kLength];

    std::string_view Extension() const { return name.substr(name.size() - extensionLength); }
    std::string_view Size() const { return {size + sizeof size - sizeLength, sizeLength}; }
    std::string_view Created() const { return {created, sizeof created}; }
};

// The page row and the listing line of a row of the common form: their lengths, and the texts
// written at `at`, ending where the returned pointer points.
std::size_t CommonPageRowLength(const RowTexts& texts);
char* PutCommonPageRow(char* at, const RowTexts& texts);
std::size_t CommonLineLength(const RowTexts& texts);
char* PutCommonLine(char* at, const RowTexts& texts);

// The page row and the listing line of any row, appended; `link` and `shown` are reused from row
// to row.
void AppendPageRow(std::string& out, std::string_view name, std::string_view size, std::string_view created,
                   std::string& link, std::string& shown);
void AppendLine(std::string& out, std::string_view name, std::string_view size, std::string_view created,
                std::string& shown);

// The rows of one block of the snapshot: their texts, each made once, and the lengths of the
// block's page rows and of its listing lines, so that the block's text is sized before it is made.
class BlockRows {
public:
    // The texts of rows first .. first + count - 1, for the page's rows, the listing's lines or both.
    void Make(const IndexSnapshot& snapshot, std::size_t first, std::size_t count, bool pageRows, bool lines);

    std::size_t PageLength() const { return m_pageLength; }
    std::size_t LinesLength() const { return m_linesLength; }
    // Writes the page's rows (PageLength bytes) or the listing's lines (LinesLength bytes) at `at`,
    // and returns their end.
    char* PutPageRows(char* at) const;
    char* PutLines(char* at) const;

private:
    std::vector<RowTexts> m_rows;
    // The page rows and listing lines of the rows not of the common form, each row's in turn.
    std::string m_other;
    std::size_t m_pageLength = 0;
    std::size_t m_linesLength = 0;
    reports::CreationTimeTexts m_times;
    std::string m_link, m_shown, m_created;
};

}  // namespace repman::storage_index
