// Texts shared by the two index files.
#include "reports/ttime.h"
#include "repman/time.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    std::size_t plain = 0;  // start of the run of characters that need no reference
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* reference = nullptr;
        switch (text[i]) {
            case '&': reference = "&amp;"; break;
            case '<': reference = "&lt;"; break;
            case '>': reference = "&gt;"; break;
            case '"': reference = "&quot;"; break;
            case '\'': reference = "&#39;"; break;
            default: continue;
        }
        out.append(text.data() + plain, i - plain);
        out += reference;
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

void AppendShown(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F) continue;
        out.append(text.data() + plain, i - plain);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
        plain = i + 1;
    }
    out.append(text.data() + plain, text.size() - plain);
}

void AppendLinkEncoded(std::string& out, std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t plain = 0;  // start of the run of bytes that stand for themselves
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) continue;
        out.append(name.data() + plain, i - plain);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
        plain = i + 1;
    }
    out.append(name.data() + plain, name.size() - plain);
}

std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

int64_t SizeInKiB(int64_t bytes) {
    if (bytes <= 0) return 0;
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

CString CreationTimeText(int64_t utcSeconds) {
    // The UTC calendar fields of the creation, shown as they are.
    return tTime::FromUtcSeconds(utcSeconds).get_timedate(tTime::DateTimeSeconds, 0.5);
}

CString GenerationTimeText(double localTime) {
    mTime generated(localTime);
    generated = mTime::LocalTimeToUTC(generated);
    return tTime(generated.get_roguetime()).get_datetime(tTime::DateTimeSeconds, 0.5);
}

}  // namespace repman::storage_index
