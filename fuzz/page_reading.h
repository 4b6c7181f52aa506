// Reading the index page back as a browser does: the character references the page uses, and the
// percent-encoding of its links. Shared by the targets that check what the page says.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace repman::fuzz {

// Undoes exactly the references the page uses; any other "&" is a failure.
inline bool HtmlUnescape(std::string_view text, std::string& out) {
    static constexpr std::pair<std::string_view, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    out.clear();
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] != '&') {
            out += text[i++];
            continue;
        }
        bool known = false;
        for (const auto& [reference, c] : kReferences) {
            if (text.substr(i, reference.size()) == reference) {
                out += c;
                i += reference.size();
                known = true;
                break;
            }
        }
        if (!known) return false;
    }
    return true;
}

inline int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Percent-decoding as a browser resolves a relative link; a "%" without two hex digits fails.
inline bool PercentDecode(std::string_view link, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < link.size(); ++i) {
        if (link[i] != '%') {
            out += link[i];
            continue;
        }
        if (i + 2 >= link.size()) return false;
        const int high = HexValue(link[i + 1]), low = HexValue(link[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace repman::fuzz
