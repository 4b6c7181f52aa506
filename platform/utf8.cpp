// Text for people and scripts as valid UTF-8, whatever bytes a name holds.
#include "platform/platform.h"

namespace repman::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

void AppendValidUtf8(std::string& out, std::string_view bytes) {
    std::size_t plain = 0;  // start of the run of bytes copied as they are
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // The length a sequence with this lead byte has, and the range its second byte must lie
        // in: no overlong forms, no surrogates, nothing above U+10FFFF.
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        // The bytes that still continue the sequence: past the first one that cannot, the
        // sequence is ill-formed, and what it held up to there (its maximal subpart) becomes one
        // U+FFFD, as browsers and Python's decoder show it.
        std::size_t taken = 1;
        while (length != 0 && taken < length && i + taken < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            const unsigned char from = taken == 1 ? low : 0x80, to = taken == 1 ? high : 0xBF;
            if (next < from || next > to) break;
            ++taken;
        }
        if (length != 0 && taken == length) {
            i += taken;
            continue;
        }
        out.append(bytes.data() + plain, i - plain);
        out += kReplacement;
        i += taken;
        plain = i;
    }
    out.append(bytes.data() + plain, bytes.size() - plain);
}

bool IsValidUtf8(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::string shown;
            AppendValidUtf8(shown, bytes);
            return shown.size() == bytes.size() && shown == bytes;
        }
    }
    return true;
}

}  // namespace repman::platform
