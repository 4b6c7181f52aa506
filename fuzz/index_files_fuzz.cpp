// The two index files as their writers write them for one file of any name a directory can hold.
//
// Input: the file's name (any bytes; names no directory entry can hold, and names holding a
// backslash, which the listing never yields, are skipped). The file is made in a directory of the
// target's own and both index files are written for it. Properties: "00Index" is exactly one row,
// with no control byte but its final line end, its columns where the format puts them (a U+FFFD
// put in for bytes that are not UTF-8 taking one column), and its name and extension columns read
// back (each "\xHH" undone) to the name and its extension made valid UTF-8; the page's row shows
// them without control bytes or markup, reading back (as a browser reads the text, then each
// "\xHH" undone) to the same, and its link, unreserved bytes and upper-case escapes alone, decodes
// to the name; the page holds no control byte but line ends and exactly one file row.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/private_environment.h"
#include "fuzz/page_reading.h"
#include "fuzz/property.h"
#include "platform/platform.h"
#include "storage_index/storage_index.h"

namespace {

using repman::fuzz::HexValue;
using repman::fuzz::HtmlUnescape;
using repman::fuzz::PercentDecode;
using repman::fuzz::PrivateEnvironment;

const PrivateEnvironment& Environment() {
    static const PrivateEnvironment environment;
    return environment;
}

bool Readable(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    if (name == "00Index" || name == "index.htm") return false;  // the index files themselves
    return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::string Extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads shown text from `text` at `pos` until `count` bytes are decoded: "\x" and two upper-case
// hexadecimal digits stand for a control byte, any other byte for itself. False on a control byte
// written as it is, or an escape that is malformed or stands for a byte that needs none.
bool ReadShown(std::string_view text, std::size_t& pos, std::size_t count, std::string& out) {
    out.clear();
    while (out.size() < count) {
        if (pos >= text.size()) return false;
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (IsControl(byte)) return false;
        if (byte != '\\') {
            out += text[pos++];
            continue;
        }
        if (pos + 3 >= text.size() || text[pos + 1] != 'x') return false;
        const int high = HexDigit(text[pos + 2]), low = HexDigit(text[pos + 3]);
        if (high < 0 || low < 0 || !IsControl(static_cast<unsigned char>(high * 16 + low))) return false;
        out += static_cast<char>(high * 16 + low);
        pos += 4;
    }
    return true;
}

// Skips the spaces that fill a column of `width` that started at `start`.
bool SkipFill(std::string_view text, std::size_t start, std::size_t& pos, std::size_t width) {
    while (pos - start < width) {
        if (pos >= text.size() || text[pos] != ' ') return false;
        ++pos;
    }
    return true;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t Occurrences(std::string_view text, std::string_view part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A text as the index files show it, before control bytes are escaped.
std::string Valid(const std::string& text) {
    std::string valid;
    repman::platform::AppendValidUtf8(valid, text);
    return valid;
}

// The bytes beyond its columns that a shown text takes: two for each U+FFFD put in.
std::size_t ExtraBytes(const std::string& text) {
    return 2 * (Occurrences(Valid(text), "\xEF\xBF\xBD") - Occurrences(text, "\xEF\xBF\xBD"));
}

// The time column of "00Index": what follows the extension column, "%17dk %22s UTC\n".
void CheckPlainRow(const std::string& name, const std::string& row, std::string& time) {
    REPMAN_PROPERTY(!row.empty() && row.back() == '\n' && row.find('\n') == row.size() - 1, {"name", name},
                    {"00Index", row});
    for (std::size_t i = 0; i + 1 < row.size(); ++i) {
        REPMAN_PROPERTY(!IsControl(static_cast<unsigned char>(row[i])), {"name", name}, {"00Index", row});
    }
    std::size_t pos = 0;
    std::string shown;
    const std::string valid = Valid(name);
    REPMAN_PROPERTY(ReadShown(row, pos, valid.size(), shown) && shown == valid, {"name", name}, {"00Index", row},
                    {"read back", shown});
    REPMAN_PROPERTY(SkipFill(row, 0, pos, 26 + ExtraBytes(name)) && pos < row.size() && row[pos] == ' ',
                    {"name", name}, {"00Index", row});
    const std::size_t extensionStart = ++pos;
    const std::string extension = Extension(name);
    const std::string validExtension = Valid(extension);
    REPMAN_PROPERTY(ReadShown(row, pos, validExtension.size(), shown) && shown == validExtension, {"name", name},
                    {"00Index", row}, {"extension read back", shown});
    REPMAN_PROPERTY(SkipFill(row, extensionStart, pos, 3 + ExtraBytes(extension)) && pos < row.size() && row[pos] == ' ',
                    {"name", name}, {"00Index", row});
    const std::string_view rest = std::string_view(row).substr(pos + 1);
    REPMAN_PROPERTY(rest.size() == 17 + 2 + 22 + 5 && rest.substr(0, 19) == std::string(16, ' ') + "0k " &&
                        rest.substr(41) == " UTC\n",
                    {"name", name}, {"00Index", row});
    time = std::string(rest.substr(19, 22));
    time.erase(0, time.find_first_not_of(' '));
}

// Reads `text` at `pos` up to `end`; false when `end` does not follow.
bool Cell(std::string_view text, std::size_t& pos, std::string_view end, std::string& cell) {
    const auto at = text.find(end, pos);
    if (at == std::string_view::npos) return false;
    cell = std::string(text.substr(pos, at - pos));
    pos = at + end.size();
    return true;
}

void CheckShownCell(const std::string& name, const std::string& expected, const std::string& cell,
                    const std::string& page) {
    for (const char c : cell) {
        REPMAN_PROPERTY(c != '<' && c != '>' && c != '"' && c != '\'' && !IsControl(static_cast<unsigned char>(c)),
                        {"name", name}, {"cell", cell});
    }
    std::string text, back;
    std::size_t pos = 0;
    REPMAN_PROPERTY(HtmlUnescape(cell, text) && ReadShown(text, pos, expected.size(), back) && back == expected &&
                        pos == text.size(),
                    {"name", name}, {"expected", expected}, {"cell", cell}, {"read back", back}, {"page", page});
}

void CheckPage(const std::string& name, const std::string& page, const std::string& plainTime) {
    for (const char c : page) {
        REPMAN_PROPERTY(c == '\n' || !IsControl(static_cast<unsigned char>(c)), {"name", name}, {"page", page});
    }
    static constexpr std::string_view kRowStart = "    <TR>\n      <TD><A HREF=\"";
    // One file row (the column header row of the table opens with "<TR>" too, but no link).
    REPMAN_PROPERTY(Occurrences(page, kRowStart) == 1 && Occurrences(page, "<A HREF=") == 2, {"name", name},
                    {"page", page});
    std::size_t pos = page.find(kRowStart) + kRowStart.size();
    std::string href, shown, extension, size, href2, time;
    REPMAN_PROPERTY(Cell(page, pos, "\">", href) && Cell(page, pos, "</A></TD>\n      <TD>", shown) &&
                        Cell(page, pos, "</TD>\n      <TD>", extension) &&
                        Cell(page, pos, "</TD>\n      <TD><A HREF=\"", size) && Cell(page, pos, "\">", href2) &&
                        Cell(page, pos, "</A>&#160;UTC</TD>\n    </TR>\n", time),
                    {"name", name}, {"page", page});
    CheckShownCell(name, Valid(name), shown, page);
    CheckShownCell(name, Valid(Extension(name)), extension, page);
    REPMAN_PROPERTY(size == "0k" && href2 == href && time == plainTime, {"name", name}, {"page", page},
                    {"00Index time", plainTime});

    // The link is used as it stands, with no entity to decode: unreserved bytes and upper-case
    // "%XX" alone, so no space, quote, "#", "?", ":" or markup either.
    for (std::size_t i = 0; i < href.size(); ++i) {
        const auto byte = static_cast<unsigned char>(href[i]);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') continue;
        const bool escape = byte == '%' && i + 2 < href.size() && HexValue(href[i + 1]) >= 0 &&
                            HexValue(href[i + 2]) >= 0 && !std::islower(static_cast<unsigned char>(href[i + 1])) &&
                            !std::islower(static_cast<unsigned char>(href[i + 2]));
        REPMAN_PROPERTY(escape, {"name", name}, {"href", href});
        i += 2;
    }
    std::string decoded;
    REPMAN_PROPERTY(PercentDecode(href, decoded) && decoded == name, {"name", name}, {"href", href},
                    {"decoded", decoded});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    if (!Readable(name)) return 0;
    const auto directory = Environment().Drive('d') / "idx";
    std::filesystem::create_directories(directory);
    const auto file = directory / name;
    const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0) return 0;  // not a name this file system takes
    ::close(fd);

    const CString indexPath = "D:\\idx\\";
    const CStringArray files = {indexPath + name};
    REPMAN_PROPERTY(repman::storage_index::WritePlainIndex(files, indexPath), {"name", name});
    REPMAN_PROPERTY(repman::storage_index::WriteIndexHtml(files, indexPath, {}, 0.0, "fuzz"), {"name", name});
    const std::string plain = ReadAll(directory / "00Index");
    const std::string page = ReadAll(directory / "index.htm");
    std::string time;
    CheckPlainRow(name, plain, time);
    CheckPage(name, page, time);

    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return 0;
}
