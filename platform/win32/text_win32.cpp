// Conversions between the ANSI code page, UTF-16 and UTF-8.
#include "platform/win32/win32.h"

#include <string>

#include "platform/platform.h"

namespace repman::platform {
namespace win32 {

// Measures with a first call, then fills. The explicit size keeps a terminator out of the result.
// An empty result means either empty input or a failed conversion, so callers cannot tell the two
// apart.
std::wstring WideFromCodePage(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// On false, the text may still hold an inexact conversion, so use it only after true.
bool CodePageFromWide(const std::wstring& wide, std::string& text) {
    text.clear();
    if (wide.empty()) return true;
    const int size = static_cast<int>(wide.size());
    // No best fit: a character without its own code must not become another one.
    const DWORD flags = ::GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // The call rejects the no-best-fit flag when the code page is UTF-8, hence zero flags there.
    const int length = ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return false;
    text.assign(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, flags, wide.data(), size, text.data(), length, nullptr, nullptr);
    // Exact only when it reads back as the same characters.
    return WideFromCodePage(text) == wide;
}

// A surrogate without its partner is not dropped: it takes the three-byte form, so D800 becomes ED
// A0 80, and WideFromUtf8 turns that back into D800.
std::string Utf8FromWide(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
            const uint32_t low = static_cast<uint16_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The second unit is then
                // skipped.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring WideFromUtf8(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
        // following bytes. E2 82 AC starts as 2, then becomes 0x82, then 0x20AC.
        uint32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        // The length test keeps the loop below from reading past the end. A stray continuation
        // byte, a lead from F8 up or a sequence cut short is not whole.
        bool whole = lead < 0x80 || (lead >= 0xC0 && lead < 0xF8 && i + extra < text.size());
        for (std::size_t k = 1; whole && k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        if (!whole) {
            // Not UTF-8 at all: taken byte for byte, so the name still reads as something.
            out += static_cast<wchar_t>(lead);
            // Only the lead is consumed, so decoding resumes at the very next byte, which may
            // start a valid sequence.
            ++i;
            continue;
        }
        // UTF-16 needs a pair here: 0x1F600 leaves 0xF600, which splits into D83D and DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<wchar_t>(0xD800 + (c >> 10));
            out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += extra + 1;
    }
    return out;
}

}  // namespace win32

// Goes through UTF-16, so text that fails to convert comes back empty.
std::string PageText(const std::string& text) {
    return win32::Utf8FromWide(win32::WideFromCodePage(text));
}

}  // namespace repman::platform
