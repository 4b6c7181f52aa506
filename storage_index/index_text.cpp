// Texts shared by the two index files.
#include <array>
#include <cstring>

#include "storage_index/row_text.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {

// Turns names, sizes and times into the text of the index rows. The Append functions escape text
// for markup, display or links, and BlockRows builds a block of rows in two passes. Make gathers
// each row's texts and adds up the exact byte lengths; rows that need no escaping are only
// measured, while the rest are written out in full to m_other. The caller then makes room for
// those lengths and has PutPageRows and PutLines fill it, so Make must run first and the bytes put
// must match the bytes counted.
void AppendHtmlEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;  // start of the run of characters that need no reference
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '"': reference = "&quot;"; break;
            case '\'': reference = "&#39;"; break;
            // This continues the for loop, so the plain run keeps growing. For "a&b", the "a" is
            // copied when the ampersand is met and the "b" by the append after the loop.
            default: continue;
        }
        out.append(text.data() + plain, i - plain);
        out += reference;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

namespace {

void AppendControlsEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up pass through, which keeps UTF-8 sequences whole; a line feed becomes
        // the four characters \x0A.
        if (byte >= 0x20 && byte != 0x7F) continue;
        out.append(text.data() + plain, i - plain);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

}  // namespace

// The result is not yet fit for markup: AppendPageRow still passes it through AppendHtmlEscaped.
void AppendShown(std::string& out, std::string_view text) {
    // Control bytes are ASCII, so escaping them after the replacement gives the same as before it.
    if (platform::IsValidUtf8(text)) return AppendControlsEscaped(out, text);
    std::string valid;
    platform::AppendValidUtf8(valid, text);
    AppendControlsEscaped(out, valid);
}

// Works byte by byte on the name as stored, with no UTF-8 repair, so the link keeps the exact
// bytes even where the shown text replaces some. A two-byte character such as C3 A9 becomes
// %C3%A9.
void AppendLinkEncoded(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0;  // start of the run of bytes that stand for themselves
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) continue;
        out.append(name.data() + plain, i - plain);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
        plain = i + 1;
    }
    out.append(name.data() + plain, name.size() - plain);
}

namespace {

// The bytes of a plain name.
constexpr auto kPlainByte = [] {
    // These must be bytes that AppendLinkEncoded, AppendShown and AppendHtmlEscaped all leave
    // alone, since a plain name goes into the row without passing through them.
    std::array<bool, 256> plain{};
    for (int c = 'A'; c <= 'Z'; ++c) plain[static_cast<std::size_t>(c)] = plain[static_cast<std::size_t>(c + 32)] = true;
    for (int c = '0'; c <= '9'; ++c) plain[static_cast<std::size_t>(c)] = true;
    for (const char c : {'-', '.', '_', '~'}) plain[static_cast<unsigned char>(c)] = true;
    return plain;
}();

}  // namespace

bool IsPlainName(std::string_view name) {
    // Every byte looked at, without a branch for each: names are short, and nearly all plain.
    bool plain = true;
    // The cast matters: where char is signed, a byte of 0x80 or more would index before the table.
    for (const char c : name) plain &= kPlainByte[static_cast<unsigned char>(c)];
    return plain;
}

void AppendDecimal(std::string& out, int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    // Negating as unsigned keeps the lowest int64_t right, as its magnitude, 2^63, does not fit in
    // int64_t.
    auto magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // The body runs at least once, so zero gives "0".
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
}

// "a.tar.gz" gives "gz"; a name without a dot, or ending in one, gives an empty text.
std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

int64_t SizeInKiB(int64_t bytes) {
    if (bytes <= 0) return 0;
    // Rounds up: 1 and 1024 bytes give 1, 1025 gives 2. Adding 1023 before dividing could overflow
    // near the top of the range.
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

void BlockRows::Make(const IndexSnapshot& snapshot, std::size_t first, std::size_t count, bool pageRows, bool lines) {
    m_rows.resize(count);
    m_other.clear();
    m_pageLength = m_linesLength = 0;
    for (std::size_t i = 0; i < count; ++i) {
        snapshot.Prefetch(first + i);
        const SnapshotEntry& entry = snapshot.Row(first + i);
        RowTexts& texts = m_rows[i];
        texts.name = entry.Name();
        const bool plain = IsPlainName(texts.name);
        // The extension, from the end: it is short.
        std::size_t extension = texts.name.size();
        while (extension > 0 && texts.name[extension - 1] != '.') --extension;
        // The scan stops just past the last dot, so "a.gz" stops at 2 and gives length 2. Reaching
        // 0 means there is no dot, not that the whole name is an extension.
        texts.extensionLength = static_cast<uint16_t>(extension == 0 ? 0 : texts.name.size() - extension);
        // 64-bit sizes, so a file of 2 GiB or more shows its true size; two digits at a time.
        static constexpr char kDigitPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        auto kib = static_cast<uint64_t>(SizeInKiB(entry.status.size));
        // Digits fill the field from its end: 12345 is stored as 45, then 23, then a lone 1.
        char* digit = texts.size + sizeof texts.size;
        for (; kib >= 100; kib /= 100) {
            digit -= 2;
            std::memcpy(digit, kDigitPairs + 2 * (kib % 100), 2);
        }
        if (kib >= 10) {
            digit -= 2;
            std::memcpy(digit, kDigitPairs + 2 * kib, 2);
        } else {
            *--digit = static_cast<char>('0' + kib);
        }
        texts.sizeLength = static_cast<uint8_t>(texts.size + sizeof texts.size - digit);
        const bool fourDigitYear = m_times.Put(texts.created, entry.status.creation.seconds);
        // CommonPageRowLength counts the whole created field and the name unescaped, so both
        // conditions must hold for its sum to be right.
        texts.common = plain && fourDigitYear;
        if (texts.common) {
            if (pageRows) m_pageLength += CommonPageRowLength(texts);
            if (lines) m_linesLength += CommonLineLength(texts);
            continue;
        }
        m_created.clear();
        if (fourDigitYear) {
            m_created.append(texts.created, sizeof texts.created);
        } else {
            AppendCreationTimeText(m_created, entry.status.creation.seconds);
        }
        // A row's page part and line lie side by side in m_other. A part not asked for gets length
        // 0, which keeps the walk in PutEachRow correct.
        const std::size_t start = m_other.size();
        if (pageRows) AppendPageRow(m_other, texts.name, texts.Size(), m_created, m_link, m_shown);
        const std::size_t lineStart = m_other.size();
        if (lines) AppendLine(m_other, texts.name, texts.Size(), m_created, m_shown);
        texts.pageRowLength = static_cast<uint32_t>(lineStart - start);
        texts.lineLength = static_cast<uint32_t>(m_other.size() - lineStart);
        m_pageLength += texts.pageRowLength;
        m_linesLength += texts.lineLength;
    }
}

namespace {

// Writes one file's part of each row at `at`: a row of the common form made now by `putCommon`,
// any other copied from `other`, which holds each such row's page row followed by its line.
template <typename PutCommon>
char* PutEachRow(char* at, const std::vector<RowTexts>& rows, const std::string& other, bool lines,
                 const PutCommon& putCommon) {
    const char* made = other.data();
    for (const RowTexts& texts : rows) {
        if (texts.common) {
            at = putCommon(at, texts);
            continue;
        }
        at = lines ? Put(at, {made + texts.pageRowLength, texts.lineLength}) : Put(at, {made, texts.pageRowLength});
        // Steps over both parts, whichever was copied: with a page row of 300 bytes and a line of
        // 80, the next row's text starts 380 further on.
        made += texts.pageRowLength + texts.lineLength;
    }
    return at;
}

}  // namespace

// Returns the position after the last row, where WriteIndexFiles puts the lines.
char* BlockRows::PutPageRows(char* at) const {
    return PutEachRow(at, m_rows, m_other, false,
                      [](char* to, const RowTexts& texts) { return PutCommonPageRow(to, texts); });
}

// Needs a Make call with `lines` set; otherwise common rows would still write lines whose length
// was never counted.
char* BlockRows::PutLines(char* at) const {
    return PutEachRow(at, m_rows, m_other, true, [](char* to, const RowTexts& texts) { return PutCommonLine(to, texts); });
}

}  // namespace repman::storage_index
