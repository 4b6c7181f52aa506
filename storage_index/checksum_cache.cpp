// The cache of the digests of the last run.
//
// A text file: a first line naming the form, a line with the identity of the directory it was
// written for ("directory <volume> <file id>"), one line per output file that run put in place
// ("output <kinds> <stamp as below> <sha256 of its bytes> <name>"), one line per remembered file
// ("<kinds> <size> <mtime ns> <ctime ns> <created> <volume> <file id> <hex of each kind> <name>",
// the name last, with backslash, line feed and carriage return escaped), and a last line "end"
// with the SHA-256 of every byte before it. A file that is cut short lacks that line; one edited by
// hand no longer matches it: either is not used at all. It is read as a stream, line by line.
#include <algorithm>
#include <charconv>

#include "storage_index/listing.h"

namespace repman::storage_index {
namespace {

constexpr std::string_view kFirstLine = "repman checksum cache 2";
constexpr std::string_view kEnd = "end ";
constexpr std::string_view kOutput = "output ";
constexpr std::string_view kDirectory = "directory ";
// Longer than any line the cache holds (a name of 255 UTF-16 units takes at most 765 bytes,
// escaped at most twice that), so a file without line ends is given up early.
constexpr std::size_t kLongestLine = 4096;
// Outputs a head may name: far more than the library writes.
constexpr std::size_t kMostOutputs = 32;
// A remembered file's line without its name: kinds, stamp, every digest, spaces and line end.
constexpr uint64_t kEntryLineWithoutName = 512;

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
constexpr std::size_t kSha256Digits = 64;

void AppendStamp(std::string& text, const platform::FileStamp& s) {
    text += std::to_string(s.size) + ' ' + std::to_string(s.modifiedNs) + ' ' + std::to_string(s.changedNs) + ' ' +
            std::to_string(s.createdSeconds) + ' ' + std::to_string(s.volume) + ' ' + std::to_string(s.fileId) + ' ';
}

bool TakeStamp(std::string_view& line, platform::FileStamp& s) {
    return TakeNumber(line, s.size) && TakeNumber(line, s.modifiedNs) && TakeNumber(line, s.changedNs) &&
           TakeNumber(line, s.createdSeconds) && TakeNumber(line, s.volume) && TakeNumber(line, s.fileId);
}

// The directory whose files the cache at `indexPath` describes: the index path up to its last
// separator, as the patterns are joined to it.
CString DirectoryOf(const CString& indexPath) {
    const std::size_t cut = indexPath.find_last_of("\\/");
    return cut == CString::npos ? CString() : indexPath.substr(0, cut + 1);
}

}  // namespace

// Takes a cache text line by line as it is read, and tells when it has seen all it wants.
class ChecksumCache::Reader {
public:
    Reader(ChecksumCache& cache, bool headOnly) : m_cache(cache), m_headOnly(headOnly), m_sum(Sha256Bit()) {}

    // False once the text is known to be no cache, or (head only) once the head is read.
    bool Take(std::string_view piece) {
        while (!m_stopped && !piece.empty()) {
            const std::size_t end = piece.find('\n');
            m_line.append(piece.substr(0, end));
            if (end == std::string_view::npos) {
                if (m_line.size() > kLongestLine) Stop(false);
                return !m_stopped;
            }
            piece.remove_prefix(end + 1);
            Line();
            m_line.clear();
        }
        return !m_stopped;
    }

    // Whether the text was one whole cache (or, head only, a whole head).
    bool Finish() {
        if (!m_stopped && !m_line.empty()) Stop(false);  // no line end after the last line
        return m_good;
    }

private:
    static unsigned Sha256Bit() { return platform::HashBit(platform::HashKind::Sha256); }

    void Stop(bool good) {
        m_stopped = true;
        m_good = good;
    }

    void Line() {
        // Written as a text file, with CR LF on Windows; no name in it holds a raw CR.
        if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
        std::string_view line = m_line;
        if (m_sawEnd) return Stop(false);  // something after the last line
        if (line.substr(0, kEnd.size()) == kEnd) {
            if (m_headOnly || m_lines < 2) return Stop(m_headOnly && m_lines >= 2);
            std::vector<std::string> hex = m_sum.Finish();
            const std::string& sum = hex[static_cast<unsigned>(platform::HashKind::Sha256)];
            m_sawEnd = true;
            m_good = m_sum.Ok() && line.substr(kEnd.size()) == sum;
            if (!m_good) Stop(false);
            return;
        }
        m_sum.Update(m_line.data(), m_line.size());
        m_sum.Update("\n", 1);
        ++m_lines;
        if (m_lines == 1) {
            if (line != kFirstLine) Stop(false);
            return;
        }
        if (m_lines == 2) {
            if (line.substr(0, kDirectory.size()) != kDirectory) return Stop(false);
            line.remove_prefix(kDirectory.size());
            std::string_view rest = line;
            uint64_t volume = 0;
            if (!TakeNumber(rest, volume)) return Stop(false);
            const auto [at, error] = std::from_chars(rest.data(), rest.data() + rest.size(), m_cache.m_fileId);
            if (error != std::errc() || at != rest.data() + rest.size()) return Stop(false);
            m_cache.m_volume = volume;
            return;
        }
        if (!m_inEntries && line.substr(0, kOutput.size()) == kOutput) {
            line.remove_prefix(kOutput.size());
            Output output;
            if (m_cache.m_outputs.size() == kMostOutputs || !TakeNumber(line, output.kinds) ||
                !TakeStamp(line, output.stamp) || !TakeHex(line, kSha256Digits, output.sha256) ||
                !UnescapeName(line, output.name)) {
                return Stop(false);
            }
            m_cache.m_outputs.push_back(std::move(output));
            return;
        }
        if (m_headOnly) return Stop(true);  // the first remembered file: the head is whole
        m_inEntries = true;
        Entry entry;
        if (!TakeNumber(line, entry.kinds) || entry.kinds == 0 || entry.kinds >= (1u << platform::kHashKindCount) ||
            !TakeStamp(line, entry.stamp)) {
            return Stop(false);
        }
        entry.hex.assign(platform::kHashKindCount, std::string());
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if ((entry.kinds & (1u << kind)) && !TakeHex(line, kHexDigits[kind], entry.hex[kind])) return Stop(false);
        }
        std::string name;
        if (!UnescapeName(line, name)) return Stop(false);
        m_cache.m_entries.emplace_back(std::move(name), std::move(entry));
    }

    ChecksumCache& m_cache;
    const bool m_headOnly;
    platform::MultiHash m_sum;
    std::string m_line;
    std::size_t m_lines = 0;
    bool m_inEntries = false;
    bool m_sawEnd = false;
    bool m_stopped = false;
    bool m_good = false;
};

void ChecksumCache::Clear() {
    m_entries.clear();
    m_outputs.clear();
    m_volume = m_fileId = 0;
    m_present = m_loaded = false;
}

bool ChecksumCache::ParseText(std::string_view text, bool headOnly) {
    Clear();
    Reader reader(*this, headOnly);
    reader.Take(text);
    if (!reader.Finish()) {
        Clear();
        return false;
    }
    if (!headOnly) {
        std::sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    m_present = true;
    m_loaded = !headOnly;
    return true;
}

bool ChecksumCache::Parse(std::string_view text) { return ParseText(text, false); }

bool ChecksumCache::HeadBelongsTo(const CString& indexPath) const {
    uint64_t volume = 0, fileId = 0;
    return platform::GetDirectoryIdentity(DirectoryOf(indexPath), volume, fileId) && volume == m_volume &&
           fileId == m_fileId;
}

void ChecksumCache::LoadOutputs(const CString& indexPath) {
    Clear();
    Reader reader(*this, true);
    const bool read = platform::ReadFileInPieces(indexPath + kChecksumCacheName, UINT64_MAX,
                                                 [&](std::string_view piece) { return reader.Take(piece); });
    if (!read || !reader.Finish() || !HeadBelongsTo(indexPath)) return Clear();
    m_present = true;
}

void ChecksumCache::LoadEntries(const CString& indexPath, uint64_t limit) {
    if (!m_present) return;
    const std::vector<Output> head = std::move(m_outputs);
    const uint64_t volume = m_volume, fileId = m_fileId;
    Clear();
    Reader reader(*this, false);
    const bool read = platform::ReadFileInPieces(indexPath + kChecksumCacheName, limit,
                                                 [&](std::string_view piece) { return reader.Take(piece); });
    // Replaced since its head was read (by another run): its outputs are not those the listings
    // were told of, and its digests are not trusted alone.
    const bool same = read && reader.Finish() && m_volume == volume && m_fileId == fileId && m_outputs == head;
    if (!same) m_entries.clear();
    m_outputs = head;
    m_volume = volume;
    m_fileId = fileId;
    m_present = true;
    m_loaded = same;
    if (same) {
        std::sort(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
}

void ChecksumCache::ForgetEntries() {
    m_entries.clear();
    m_loaded = false;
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

const ChecksumCache::Output* ChecksumCache::FindOutput(const std::string& name) const {
    for (const Output& output : m_outputs) {
        if (output.name == name) return &output;
    }
    return nullptr;
}

bool ChecksumCache::Owns(const CString& indexPath, const Output& output) {
    // Read through the hashing that data files get: the file opened must be the one recorded,
    // unchanged while it is read, and still the one its name leads to.
    platform::FileHashes read;
    const unsigned sha256 = platform::HashBit(platform::HashKind::Sha256);
    return platform::HashFile(indexPath + output.name, sha256, output.stamp, read) &&
           read.hex[static_cast<unsigned>(platform::HashKind::Sha256)] == output.sha256;
}

uint64_t ChecksumCache::SizeLimit(std::size_t files, uint64_t nameBytes) {
    // The head, every remembered file's line (its name escaped takes at most twice its bytes),
    // and the last line.
    return kLongestLine * (kMostOutputs + 3) + kEntryLineWithoutName * files + 2 * nameBytes;
}

bool ChecksumCache::DirectoryIdentity(const CString& indexPath, uint64_t& volume, uint64_t& fileId) {
    return platform::GetDirectoryIdentity(DirectoryOf(indexPath), volume, fileId);
}

std::string ChecksumCache::Format(const std::vector<ListedFile>& files, uint64_t volume, uint64_t fileId,
                                  const std::vector<Output>& outputs) {
    std::string text(kFirstLine);
    text += '\n';
    text += std::string(kDirectory) + std::to_string(volume) + ' ' + std::to_string(fileId) + "\n";
    for (const Output& output : outputs) {
        text += std::string(kOutput) + std::to_string(output.kinds) + ' ';
        AppendStamp(text, output.stamp);
        text += output.sha256 + ' ';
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
    platform::MultiHash sum(platform::HashBit(platform::HashKind::Sha256));
    sum.Update(text.data(), text.size());
    std::vector<std::string> hex = sum.Finish();
    text += std::string(kEnd) + (sum.Ok() ? hex[static_cast<unsigned>(platform::HashKind::Sha256)] : std::string()) +
            "\n";
    return text;
}

}  // namespace repman::storage_index
