// The texts of the index page: HTML escaping and the link encoding of file names.
//
// Input: one name (any bytes). Properties: escaped text holds no markup and unescapes to the
// input; a link holds unreserved bytes and upper-case escapes alone, needs no markup escaping and
// decodes to the name; a name as both index files show it is valid UTF-8, holds no control byte
// and, when it holds no backslash (no listed name does), reads back to the name made valid UTF-8
// (the name itself when it was).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/page_reading.h"
#include "fuzz/property.h"
#include "platform/platform.h"
#include "storage_index/storage_index.h"

namespace {

using repman::fuzz::HtmlUnescape;
using repman::fuzz::HexValue;
using repman::fuzz::PercentDecode;

void CheckEscaping(const std::string& text) {
    std::string escaped;
    repman::storage_index::AppendHtmlEscaped(escaped, text);
    REPMAN_PROPERTY(escaped.find_first_of("<>\"'") == std::string::npos, {"text", text}, {"escaped", escaped});
    std::string back;
    REPMAN_PROPERTY(HtmlUnescape(escaped, back), {"text", text}, {"escaped", escaped});
    REPMAN_PROPERTY(back == text, {"text", text}, {"escaped", escaped}, {"unescaped", back});

    // Appending keeps what the text held before.
    std::string appended = "<kept>";
    repman::storage_index::AppendHtmlEscaped(appended, text);
    REPMAN_PROPERTY(appended == "<kept>" + escaped, {"text", text}, {"appended", appended});
}

void CheckLink(const std::string& name) {
    std::string link;
    repman::storage_index::AppendLinkEncoded(link, name);
    // Every byte stands for itself only when it is unreserved; all others are "%" and two
    // upper-case hexadecimal digits, so no client has anything to decode but those.
    for (std::size_t i = 0; i < link.size(); ++i) {
        const auto byte = static_cast<unsigned char>(link[i]);
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') continue;
        const bool escape = byte == '%' && i + 2 < link.size() && HexValue(link[i + 1]) >= 0 &&
                            HexValue(link[i + 2]) >= 0 && !std::islower(static_cast<unsigned char>(link[i + 1])) &&
                            !std::islower(static_cast<unsigned char>(link[i + 2]));
        REPMAN_PROPERTY(escape, {"name", name}, {"link", link});
        i += 2;
    }
    std::string decoded;
    REPMAN_PROPERTY(PercentDecode(link, decoded), {"name", name}, {"link", link});
    REPMAN_PROPERTY(decoded == name, {"name", name}, {"link", link}, {"decoded", decoded});

    // It goes into an attribute as it is: markup escaping leaves it unchanged.
    std::string href;
    repman::storage_index::AppendHtmlEscaped(href, link);
    REPMAN_PROPERTY(href == link, {"name", name}, {"link", link}, {"href", href});
}

// Undoes the "\xHH" of shown text; false on a control byte left as it is, or an escape that is
// malformed or stands for a byte that needs none.
bool ShownUnescape(std::string_view shown, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte != '\\') {
            out += shown[i];
            continue;
        }
        if (i + 3 >= shown.size() || shown[i + 1] != 'x') return false;
        const int high = HexValue(shown[i + 2]), low = HexValue(shown[i + 3]);
        const int value = high * 16 + low;
        if (high < 0 || low < 0 || std::islower(static_cast<unsigned char>(shown[i + 2])) ||
            std::islower(static_cast<unsigned char>(shown[i + 3])) || (value >= 0x20 && value != 0x7F)) {
            return false;
        }
        out += static_cast<char>(value);
        i += 3;
    }
    return true;
}

void CheckShown(const std::string& name) {
    std::string shown = "kept";
    repman::storage_index::AppendShown(shown, name);
    REPMAN_PROPERTY(shown.rfind("kept", 0) == 0, {"name", name}, {"shown", shown});
    shown.erase(0, 4);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        REPMAN_PROPERTY(byte >= 0x20 && byte != 0x7F, {"name", name}, {"shown", shown});
    }
    REPMAN_PROPERTY(repman::platform::IsValidUtf8(shown), {"name", name}, {"shown", shown});
    if (name.find('\\') != std::string::npos) return;
    std::string back, valid;
    repman::platform::AppendValidUtf8(valid, name);
    REPMAN_PROPERTY(ShownUnescape(shown, back) && back == valid, {"name", name}, {"shown", shown}, {"read back", back});
    // As the page writes it: shown, then escaped.
    std::string cell, text;
    repman::storage_index::AppendHtmlEscaped(cell, shown);
    REPMAN_PROPERTY(cell.find_first_of("<>\"'") == std::string::npos && HtmlUnescape(cell, text) && text == shown,
                    {"name", name}, {"cell", cell});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckEscaping(text);
    CheckLink(text);
    CheckShown(text);
    return 0;
}
