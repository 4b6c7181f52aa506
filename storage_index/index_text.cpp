// Texts shared by the two index files.
#include <array>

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

namespace {

void AppendControlsEscaped(std::string& out, std::string_view text) {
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

}  // namespace

void AppendShown(std::string& out, std::string_view text) {
    // Control bytes are ASCII, so escaping them after the replacement gives the same as before it.
    if (platform::IsValidUtf8(text)) return AppendControlsEscaped(out, text);
    std::string valid;
    platform::AppendValidUtf8(valid, text);
    AppendControlsEscaped(out, valid);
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

bool IsPlainName(std::string_view name) {
    static constexpr auto kPlain = [] {
        std::array<bool, 256> plain{};
        for (int c = 'A'; c <= 'Z'; ++c) plain[static_cast<std::size_t>(c)] = plain[static_cast<std::size_t>(c + 32)] = true;
        for (int c = '0'; c <= '9'; ++c) plain[static_cast<std::size_t>(c)] = true;
        for (const char c : {'-', '.', '_', '~'}) plain[static_cast<unsigned char>(c)] = true;
        return plain;
    }();
    for (const char c : name) {
        if (!kPlain[static_cast<unsigned char>(c)]) return false;
    }
    return true;
}

void AppendDecimal(std::string& out, int64_t value) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* at = end;
    auto magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
}

std::string_view ExtensionOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

int64_t SizeInKiB(int64_t bytes) {
    if (bytes <= 0) return 0;
    return bytes / 1024 + (bytes % 1024 != 0 ? 1 : 0);
}

}  // namespace repman::storage_index
