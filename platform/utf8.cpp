// The one replacement rule for bytes that are not UTF-8, for every text written for people.
#include <cstdint>

#include "platform/platform.h"

namespace repman::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence at `at`, or 0 with `consumed` the bytes of its maximal
// ill-formed part (at least 1): the bytes that could begin a well-formed sequence, up to the one
// that cannot continue it.
std::size_t SequenceAt(std::string_view bytes, std::size_t at, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = byte(at);
    consumed = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
        return 0;  // a continuation byte, C0, C1, F5 to FF: never in UTF-8
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (at + i >= bytes.size()) return 0;
        const uint8_t next = byte(at + i);
        if (i == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return 0;
        consumed = i + 1;
    }
    return length;
}

}  // namespace

void AppendValidUtf8(std::string& out, std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t consumed = 0;
        if (const std::size_t length = SequenceAt(bytes, at, consumed); length != 0) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            out.append(kReplacement);
            at += consumed;
        }
    }
}

}  // namespace repman::platform
