// The cache of the digests of the last run.
//
// A text file: a first line naming the form, a line with the checksum files that run wrote, one
// line per output file it wrote ("output <kinds> <stamp as below> <name>"), one line per
// remembered file ("<kinds> <size> <mtime ns> <ctime ns> <created> <volume> <file id>
// <hex of each kind> <name>", the name last, with backslash, line feed and carriage return
// escaped), and a last line "end" with the SHA-256 of every byte before it. A file that is cut
// short lacks that line; one edited by hand no longer matches it: either is not used at all.
#include <algorithm>
#include <bit>
#include <charconv>

#include "storage_index/listing.h"

namespace repman::storage_index {
namespace {

constexpr std::string_view kFirstLine = "repman checksum cache 1\n";
constexpr std::string_view kEnd = "end ";
// Far beyond the cache of any real directory (about 250 bytes a file), so a file of garbage in its
// place is not read into memory.
constexpr std::size_t kCacheLimit = 1u << 30;

std::string Sha256(std::string_view bytes) {
    platform::MultiHash hash(platform::HashBit(platform::HashKind::Sha256));
    hash.Update(bytes.data(), bytes.size());
    std::vector<std::string> hex = hash.Finish();
    return hash.Ok() ? hex[static_cast<unsigned>(platform::HashKind::Sha256)] : std::string();
}

bool UnescapeName(std::string_view text, std::string& name) {
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case '\\': name += '\\'; break;
            case 'n': name += '\n'; break;
            case 'r': name += '\r'; break;
            default: return false;
        }
    }
    return !name.empty();
}

// The next field up to a space; false when there is none.
template <typename Number>
bool TakeNumber(std::string_view& line, Number& value) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(line.data(), line.data() + space, value);
    if (error != std::errc() || end != line.data() + space) return false;
    line.remove_prefix(space + 1);
    return true;
}

bool TakeHex(std::string_view& line, std::size_t digits, std::string& hex) {
    if (line.size() <= digits || line[digits] != ' ') return false;
    hex.assign(line.substr(0, digits));
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    line.remove_prefix(digits + 1);
    return true;
}

constexpr std::array<std::size_t, platform::kHashKindCount> kHexDigits = {32, 40, 64, 128};

}  // namespace

void ChecksumCache::Load(const CString& indexPath) {
    std::string text;
    if (!platform::ReadSmallFile(indexPath + kChecksumCacheName, kCacheLimit, text) || !Parse(std::move(text))) {
        m_entries.clear();
        m_writtenKinds = 0;
        m_loaded = false;
    }
}

bool ChecksumCache::Find(const std::string& name, const platform::FileStamp& stamp, unsigned kinds,
                         std::vector<std::string>& hex) const {
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                     [](const auto& entry, const std::string& key) { return entry.first < key; });
    if (at == m_entries.end() || at->first != name) return false;
    const Entry& entry = at->second;
    if (!(entry.stamp == stamp) || (entry.kinds & kinds) != kinds) return false;
    hex.assign(platform::kHashKindCount, std::string());
    for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
        if (kinds & (1u << kind)) hex[kind] = entry.hex[kind];
    }
    return true;
}

namespace {

void AppendStamp(std::string& text, const platform::FileStamp& s) {
    text += std::to_string(s.size) + ' ' + std::to_string(s.modifiedNs) + ' ' + std::to_string(s.changedNs) + ' ' +
            std::to_string(s.createdSeconds) + ' ' + std::to_string(s.volume) + ' ' + std::to_string(s.fileId) + ' ';
}

bool TakeStamp(std::string_view& line, platform::FileStamp& s) {
    return TakeNumber(line, s.size) && TakeNumber(line, s.modifiedNs) && TakeNumber(line, s.changedNs) &&
           TakeNumber(line, s.createdSeconds) && TakeNumber(line, s.volume) && TakeNumber(line, s.fileId);
}

}  // namespace

const ChecksumCache::Output* ChecksumCache::FindOutput(const std::string& name) const {
    for (const Output& output : m_outputs) {
        if (output.name == name) return &output;
    }
    return nullptr;
}

std::string ChecksumCache::Format(const std::vector<ListedFile>& files, unsigned writtenKinds,
                                  const std::vector<Output>& outputs) {
    std::string text(kFirstLine);
    text += "written " + std::to_string(writtenKinds) + "\n";
    for (const Output& output : outputs) {
        text += "output " + std::to_string(output.kinds) + ' ';
        AppendStamp(text, output.stamp);
        AppendEscapedName(text, output.name);
        text += '\n';
    }
    for (const ListedFile& file : files) {
        if (!file.remember || file.hex.empty()) continue;
        unsigned kinds = 0;
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if (!file.hex[kind].empty()) kinds |= 1u << kind;
        }
        text += std::to_string(kinds) + ' ';
        AppendStamp(text, file.stamp);
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if (kinds & (1u << kind)) text += file.hex[kind] + ' ';
        }
        AppendEscapedName(text, file.name);
        text += '\n';
    }
    text += std::string(kEnd) + Sha256(text) + "\n";
    return text;
}

bool ChecksumCache::Parse(std::string text) {
    m_entries.clear();
    m_outputs.clear();
    m_text.clear();
    m_writtenKinds = 0;
    m_loaded = false;
    // Written as a text file, with CR LF on Windows; no name in it holds a raw CR.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (text.size() < kFirstLine.size() || text.compare(0, kFirstLine.size(), kFirstLine) != 0) return false;
    if (text.empty() || text.back() != '\n') return false;
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    if (lastStart == std::string::npos) return false;
    const std::string_view last = std::string_view(text).substr(lastStart + 1, text.size() - lastStart - 2);
    if (last.substr(0, kEnd.size()) != kEnd) return false;
    const std::string sum = Sha256(std::string_view(text).substr(0, lastStart + 1));
    if (sum.empty() || last.substr(kEnd.size()) != sum) return false;

    std::vector<std::pair<std::string, Entry>> entries;
    std::vector<Output> outputs;
    std::string_view body = std::string_view(text).substr(kFirstLine.size(), lastStart + 1 - kFirstLine.size());
    unsigned written = 0;
    bool first = true;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        if (first) {
            first = false;
            if (line.substr(0, 8) != "written ") return false;
            line.remove_prefix(8);
            const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), written);
            if (error != std::errc() || at != line.data() + line.size()) return false;
            continue;
        }
        if (line.substr(0, 7) == "output ") {
            line.remove_prefix(7);
            Output output;
            if (!TakeNumber(line, output.kinds) || !TakeStamp(line, output.stamp) || !UnescapeName(line, output.name)) {
                return false;
            }
            outputs.push_back(std::move(output));
            continue;
        }
        Entry entry;
        platform::FileStamp& s = entry.stamp;
        if (!TakeNumber(line, entry.kinds) || entry.kinds == 0 || entry.kinds >= (1u << platform::kHashKindCount) ||
            !TakeStamp(line, s)) {
            return false;
        }
        entry.hex.assign(platform::kHashKindCount, std::string());
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if ((entry.kinds & (1u << kind)) && !TakeHex(line, kHexDigits[kind], entry.hex[kind])) return false;
        }
        std::string name;
        if (!UnescapeName(line, name)) return false;
        entries.emplace_back(std::move(name), std::move(entry));
    }
    if (first) return false;
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    m_entries = std::move(entries);
    m_outputs = std::move(outputs);
    m_text = std::move(text);
    m_writtenKinds = written & ((1u << platform::kHashKindCount) - 1);
    m_loaded = true;
    return true;
}

}  // namespace repman::storage_index
