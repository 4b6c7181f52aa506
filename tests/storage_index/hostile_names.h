// File names that other people chose, for the index tests: each one has broken a link, a row or a
// path before. Most of them only POSIX names can hold.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace repman::test_support {

// Names each of which the index must list as one row with a link to it.
inline std::vector<std::string> HostileNames() {
    return {
        "a\nFAKE.05o                   05o             99999k    2005-01-01 00:00:00 UTC\nz",
        "b\rFAKE.05o                   05o             99999k    2005-01-01 00:00:00 UTC\rz",
        "tab\there.05o",
        "del\x7f.05o",
        " lead space.05o",
        "trail space.05o ",
        "<", ">", "\"", "'", "&", "%", "#", "?", ":",
        "\xFF\xFE.05o",
        std::string(251, 'n') + ".05o",
        "javascript:x",
        "plain.05o",
    };
}

// Names that hold a backslash, a separator of the path texts, so that no path text can name them;
// taken as paths they would name other files.
inline std::vector<std::string> BackslashNames() {
    return {"..\\secret.bin", "..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\shadow", "sub\\x.05o", "a\\b.05o"};
}

// A name as the index files show it: each control byte as \xHH, everything else unchanged.
inline std::string Shown(const std::string& name) {
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates).
inline bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size() || (length == 2 && b < 0xC2)) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        if (length == 3) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0)) return false;
        }
        if (length == 4) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            if ((b == 0xF0 && b1 < 0x90) || b > 0xF4 || (b == 0xF4 && b1 >= 0x90)) return false;
        }
        i += length;
    }
    return true;
}

}  // namespace repman::test_support
