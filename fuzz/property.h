// What every fuzz target shares: cutting one input into text pieces, and checking a property so
// that a failure names the property and shows the input before libFuzzer keeps it as a crash file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace repman::fuzz {

// The input as texts separated by NUL bytes, so a seed file of several texts stays readable and the
// texts themselves hold no NUL, as the zero-terminated texts of the interface cannot. Piece `i` of
// an input with fewer pieces is absent.
class Pieces {
public:
    Pieces(const uint8_t* data, std::size_t size) {
        std::string_view all(reinterpret_cast<const char*>(data), size);
        while (true) {
            const std::size_t nul = all.find('\0');
            m_pieces.emplace_back(all.substr(0, nul));
            if (nul == std::string_view::npos) break;
            all.remove_prefix(nul + 1);
        }
    }
    std::size_t Count() const { return m_pieces.size(); }
    bool Has(std::size_t i) const { return i < m_pieces.size(); }
    // The piece, or empty when absent.
    const std::string& operator[](std::size_t i) const {
        static const std::string kNone;
        return i < m_pieces.size() ? m_pieces[i] : kNone;
    }

private:
    std::vector<std::string> m_pieces;
};

// A text as a C string literal would write it, so control bytes show in the report.
inline std::string Shown(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Ends the run: libFuzzer takes the abort as a crash and writes the input that caused it.
[[noreturn]] inline void Fail(const char* property, std::initializer_list<std::pair<const char*, std::string_view>> shown) {
    std::fprintf(stderr, "\n== property failed: %s\n", property);
    for (const auto& [label, text] : shown) std::fprintf(stderr, "   %s: %s\n", label, Shown(text).c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace repman::fuzz

// Checks `condition`; on failure names it and shows the listed texts, e.g.
// REPMAN_PROPERTY(out == in, {"in", in}, {"out", out}).
#define REPMAN_PROPERTY(condition, ...)                                          \
    do {                                                                         \
        if (!(condition)) ::repman::fuzz::Fail(#condition, {__VA_ARGS__});       \
    } while (0)
