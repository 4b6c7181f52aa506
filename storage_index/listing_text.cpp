// Texts of the JSON listing and the checksum files.
#include <cctype>
#include <cstdio>

#include "storage_index/listing.h"

namespace repman::storage_index {
namespace {

// Converts between in-memory values and the text of listings and checksum files. One pair of
// functions reads a comma-separated list of checksum kinds into a bit mask and writes such a mask
// back as names. The others append to a string the caller owns, each with the escaping its target
// needs: JSON, percent encoding or a checksum line. They share no state beyond this digit table.
constexpr char kHex[] = "0123456789ABCDEF";

// The result is a view into the caller's text, so it must not outlive it. The casts matter because
// isspace is undefined for negative char values.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

}  // namespace

// Sets kinds to 0 first and stores the mask only at the end, so a failed parse leaves 0 and not a
// partial mask. Empty text and "none" succeed with 0.
bool ParseChecksumKinds(std::string_view text, unsigned& kinds) {
    kinds = 0;
    const std::string_view whole = Trimmed(text);
    if (whole.empty() || SameLetters(whole, "none")) return true;
    unsigned found = 0;
    for (std::size_t start = 0;;) {
        const std::size_t comma = whole.find(',', start);
        // After a trailing comma start equals whole.size(), which substr accepts; the empty part
        // is still looked up.
        const std::string_view part = Trimmed(whole.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        bool known = false;
        for (const ChecksumKind& kind : kChecksumKinds) {
            if (SameLetters(part, kind.name)) {
                found |= platform::HashBit(kind.kind);
                known = true;
            }
        }
        if (!known) return false;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    kinds = found;
    return true;
}

// Names come out in table order, whatever order was parsed, and a mask of 0 gives empty text.
std::string ChecksumKindsText(unsigned kinds) {
    std::string text;
    for (const ChecksumKind& kind : kChecksumKinds) {
        if ((kinds & platform::HashBit(kind.kind)) == 0) continue;
        if (!text.empty()) text += ',';
        text += kind.name;
    }
    return text;
}

// Adds no surrounding quotes. False means the text was replaced before being appended, not that
// nothing was written.
bool AppendJsonString(std::string& out, std::string_view text) {
    // Valid UTF-8 goes into the string as it is; anything else as every text for people shows it.
    const bool valid = platform::IsValidUtf8(text);
    // Declared outside the branch because text may point into it until the end.
    std::string replaced;
    if (!valid) {
        platform::AppendValidUtf8(replaced, text);
        text = replaced;
    }
    // Start of the run not yet copied. For a"b the quote at 1 flushes a, plain becomes 2, and the
    // final append adds b.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
        out.append(text.data() + plain, i - plain);
        plain = i + 1;
        switch (byte) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
        }
    }
    out.append(text.data() + plain, text.size() - plain);
    return valid;
}

// Works byte by byte, so a slash becomes %2F and a multibyte character several triplets.
void AppendPercentEncoded(std::string& out, std::string_view name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

void AppendEscapedName(std::string& out, std::string_view name) {
    for (const char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
}

void AppendChecksumLine(std::string& out, std::string_view hex, std::string_view name) {
    // A raw line break would split the entry. The leading backslash tells readers that the name is
    // escaped.
    const bool escaped = name.find_first_of("\\\n\r") != std::string_view::npos;
    if (escaped) out += '\\';
    out.append(hex);
    out += "  ";
    if (escaped) {
        AppendEscapedName(out, name);
    } else {
        out.append(name);
    }
    out += '\n';
}

}  // namespace repman::storage_index
