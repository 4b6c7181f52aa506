// File names that other people chose, for the index tests: each one has broken a link, a row or a
// path before. Most of them only POSIX names can hold.
#pragma once

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "repman/time.h"
#include "storage_index/storage_index.h"
#include "support/temp_environment.h"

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
        // 255 bytes, every one of them encoded in the link: 765 bytes of link.
        [] {
            std::string name;
            for (int i = 0; i < 85; ++i) name += "\xE6\x97\xA5";
            return name;
        }(),
        "javascript:x",
        "plain.05o",
    };
}

// Names that hold a backslash, a separator of the path texts, so that no path text can name them;
// taken as paths they would name other files.
inline std::vector<std::string> BackslashNames() {
    return {"..\\secret.bin", "..\\..\\..\\..\\..\\..\\..\\..\\..\\etc\\shadow", "sub\\x.05o", "a\\b.05o"};
}

// A name as the index files show it: bytes that are not UTF-8 as U+FFFD (by the platform's one
// rule, which its own table checks), then each control byte as \xHH, everything else unchanged.
inline std::string Shown(const std::string& bytes) {
    std::string name;
    platform::AppendValidUtf8(name, bytes);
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

inline std::string HtmlUnescaped(const std::string& text) {
    static const std::pair<const char*, char> kReferences[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& [reference, c] : kReferences) {
            const std::string r = reference;
            if (text.compare(i, r.size(), r) == 0) {
                out += c;
                i += r.size() - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

inline std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The raw values of the page's link targets, in page order, as they stand between the quotes.
inline std::vector<std::string> LinkValues(const std::string& page) {
    std::vector<std::string> values;
    const std::string open = "<A HREF=\"";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = page.find('"', start);
        if (end == std::string::npos) break;
        values.push_back(page.substr(start, end - start));
    }
    return values;
}

// Whether `link` is made of unreserved URI characters and "%XX" with upper-case digits alone.
inline bool IsPercentEncodedOnly(const std::string& link) {
    const auto upperHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    for (std::size_t i = 0; i < link.size(); ++i) {
        const char c = link[i];
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~') continue;
        if (c != '%' || i + 2 >= link.size() || !upperHex(link[i + 1]) || !upperHex(link[i + 2])) return false;
        i += 2;
    }
    return true;
}

// The file names that the page's links lead to, in page order.
inline std::vector<std::string> LinkTargets(const std::string& page) {
    std::vector<std::string> targets;
    const std::string open = "<A HREF=\"";
    for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at + 1)) {
        const std::size_t start = at + open.size();
        const std::size_t end = page.find('"', start);
        if (end == std::string::npos) break;
        targets.push_back(PercentDecoded(HtmlUnescaped(page.substr(start, end - start))));
    }
    return targets;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

inline std::set<std::string> DirectoryNames(const std::filesystem::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename().string());
    return names;
}

// One index run as the manager makes it: one snapshot of the directory, then the page, then the
// listing.
inline bool IndexRun(const CString& indexPath) {
    const auto snapshot = repman::storage_index::IndexSnapshot::Read(indexPath, {"*.*"});
    return repman::storage_index::WriteIndexHtml(snapshot, indexPath, {}, mTime::FromFields(2005, 3, 7, 12, 0, 0.0),
                                                 "test") &&
           repman::storage_index::WritePlainIndex(snapshot, indexPath);
}


// Why Windows cannot hold `name` in a directory whose path text is `directory`; empty when it can.
inline std::string WindowsRefuses(const std::string& name, const std::string& directory) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return "control characters are not allowed in Windows names";
        if (std::string("<>:\"/\\|?*").find(c) != std::string::npos) {
            return std::string("'") + c + "' is not allowed in Windows names";
        }
    }
    if (!name.empty() && (name.back() == ' ' || name.back() == '.')) return "Windows drops a final space or dot";
    if (directory.size() + name.size() >= 260) return "longer than a Windows path may be";
    return {};
}

}  // namespace repman::test_support
