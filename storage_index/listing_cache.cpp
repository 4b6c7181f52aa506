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

#include "platform/stamp_trust.h"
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
    if (text.find('\\') == std::string_view::npos) {
        name.assign(text);
        return !name.empty();
    }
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

// Appends the next `digits` lower-case hex digits, followed by a space, to `hex`.
bool TakeHex(std::string_view& line, std::size_t digits, std::string& hex) {
    if (line.size() <= digits || line[digits] != ' ') return false;
    const std::string_view digest = line.substr(0, digits);
    if (!std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
        return false;
    }
    hex.append(digest);
    line.remove_prefix(digits + 1);
    return true;
}
constexpr std::size_t kSha256Digits = 64;

template <typename Number>
void AppendNumber(std::string& text, Number value) {
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    (void)error;  // 24 digits hold any 64-bit number
    text.append(digits, end);
    text += ' ';
}

void AppendStamp(std::string& text, const platform::FileStamp& s) {
    AppendNumber(text, s.size);
    AppendNumber(text, s.modifiedNs);
    AppendNumber(text, s.changedNs);
    AppendNumber(text, s.createdSeconds);
    AppendNumber(text, s.volume);
    AppendNumber(text, s.fileId);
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

    // Entries matched to a list of files instead of kept in the table (LoadFor).
    struct Match {
        std::size_t file = 0;
        uint64_t digestsAt = 0;
    };
    void KeyTo(const std::vector<ListedFile>& files, const std::vector<char>& eligible, unsigned kinds) {
        m_files = &files;
        m_eligible = &eligible;
        m_wanted = kinds;
        m_cache.m_digests.reserve(files.size() * DigestOffset(kinds, platform::kHashKindCount));
    }
    const std::vector<Match>& Matches() const { return m_matches; }

    // False once the text is known to be no cache, or (head only) once the head is read.
    bool Take(std::string_view piece) {
        while (!m_stopped && !piece.empty()) {
            const std::size_t end = piece.find('\n');
            if (end != std::string_view::npos && m_line.empty()) {
                // A whole line within the piece: taken where it is.
                Line(piece.substr(0, end));
                piece.remove_prefix(end + 1);
                continue;
            }
            m_line.append(piece.substr(0, end));
            if (end == std::string_view::npos) {
                if (m_line.size() > kLongestLine) Stop(false);
                return !m_stopped;
            }
            piece.remove_prefix(end + 1);
            Line(m_line);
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

    void Line(std::string_view line) {
        // Written as a text file, with CR LF on Windows; no name in it holds a raw CR.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (m_sawEnd) return Stop(false);  // something after the last line
        if (line.substr(0, kEnd.size()) == kEnd) {
            if (m_headOnly || m_lines < 2) return Stop(m_headOnly && m_lines >= 2);
            Digest();
            std::vector<std::string> hex = m_sum.Finish();
            const std::string& sum = hex[static_cast<unsigned>(platform::HashKind::Sha256)];
            m_sawEnd = true;
            m_good = m_sum.Ok() && line.substr(kEnd.size()) == sum;
            if (!m_good) Stop(false);
            return;
        }
        // Digested in large pieces: a call per line costs more than the digest of its bytes.
        m_pending.append(line);
        m_pending += '\n';
        if (m_pending.size() >= kDigestPiece) Digest();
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
        ++m_cache.m_remembered;
        if (m_files != nullptr) return KeyedEntry(line);
        Entry entry;
        entry.digestsAt = m_cache.m_digests.size();
        if (!TakeNumber(line, entry.kinds) || entry.kinds == 0 || entry.kinds >= (1u << platform::kHashKindCount) ||
            !TakeStamp(line, entry.stamp)) {
            return Stop(false);
        }
        if (m_cache.m_entries.empty() && m_cache.m_entries.capacity() > 0) {
            // The kinds of the first file are those of nearly every other.
            m_cache.m_digests.reserve(m_cache.m_entries.capacity() * DigestOffset(entry.kinds, platform::kHashKindCount));
        }
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if ((entry.kinds & (1u << kind)) && !TakeHex(line, kHexDigits[kind], m_cache.m_digests)) return Stop(false);
        }
        if (!UnescapeName(line, m_name)) return Stop(false);
        entry.nameAt = m_cache.m_names.size();
        entry.nameSize = static_cast<uint32_t>(m_name.size());
        m_cache.m_names += m_name;
        m_cache.m_entries.push_back(entry);
    }

    // A remembered file's line, compared with the list where the list's names have come to it.
    void KeyedEntry(std::string_view line) {
        unsigned kinds = 0;
        platform::FileStamp stamp;
        if (!TakeNumber(line, kinds) || kinds == 0 || kinds >= (1u << platform::kHashKindCount) || !TakeStamp(line, stamp)) {
            return Stop(false);
        }
        m_hex.clear();
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if ((kinds & (1u << kind)) && !TakeHex(line, kHexDigits[kind], m_hex)) return Stop(false);
        }
        if (!UnescapeName(line, m_name)) return Stop(false);
        const std::vector<ListedFile>& files = *m_files;
        while (m_cursor < files.size() && files[m_cursor].name < m_name) ++m_cursor;
        if (m_cursor == files.size() || files[m_cursor].name != m_name || !(*m_eligible)[m_cursor] ||
            !(files[m_cursor].stamp == stamp) || (kinds & m_wanted) != m_wanted) {
            return;
        }
        m_matches.push_back({m_cursor, m_cache.m_digests.size()});
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if (m_wanted & (1u << kind)) m_cache.m_digests.append(m_hex, DigestOffset(kinds, kind), kHexDigits[kind]);
        }
        ++m_cursor;  // a name the cache holds twice vouches once
    }

    void Digest() {
        m_sum.Update(m_pending.data(), m_pending.size());
        m_pending.clear();
    }

    static constexpr std::size_t kDigestPiece = 256 * 1024;

    ChecksumCache& m_cache;
    const bool m_headOnly;
    platform::MultiHash m_sum;
    std::string m_line;
    std::string m_pending;  // lines not yet digested
    std::string m_name;
    std::string m_hex;
    const std::vector<ListedFile>* m_files = nullptr;
    const std::vector<char>* m_eligible = nullptr;
    unsigned m_wanted = 0;
    std::size_t m_cursor = 0;
    std::vector<Match> m_matches;
    std::size_t m_lines = 0;
    bool m_inEntries = false;
    bool m_sawEnd = false;
    bool m_stopped = false;
    bool m_good = false;
};

void ChecksumCache::Clear() {
    m_remembered = 0;
    m_entries.clear();
    m_names.clear();
    m_digests.clear();
    m_outputs.clear();
    m_volume = m_fileId = 0;
    m_writtenNs = 0;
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
    if (!headOnly) SortEntries();
    m_remembered = m_entries.size();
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
    platform::FileStamp written;
    m_writtenNs = platform::GetFileStamp(indexPath + kChecksumCacheName, written) ? written.modifiedNs : 0;
    m_present = true;
}

void ChecksumCache::LoadFor(const CString& indexPath, uint64_t limit, std::vector<ListedFile>& files,
                            const std::vector<char>& eligible, unsigned kinds) {
    if (!m_present) return;
    const std::vector<Output> head = std::move(m_outputs);
    const uint64_t volume = m_volume, fileId = m_fileId;
    const int64_t writtenNs = m_writtenNs;
    Clear();
    m_writtenNs = writtenNs;
    Reader reader(*this, false);
    reader.KeyTo(files, eligible, kinds);
    const bool read = platform::ReadFileInPieces(indexPath + kChecksumCacheName, limit,
                                                 [&](std::string_view piece) { return reader.Take(piece); });
    // Replaced since its head was read (by another run): its outputs are not those the listings
    // were told of, and its digests are not trusted alone.
    const bool same = read && reader.Finish() && m_volume == volume && m_fileId == fileId && m_outputs == head;
    m_outputs = head;
    m_volume = volume;
    m_fileId = fileId;
    m_present = true;
    m_loaded = same;
    if (!same) {
        m_digests.clear();
        m_remembered = 0;
        return;
    }
    for (const Reader::Match& match : reader.Matches()) {
        ListedFile& file = files[match.file];
        file.digests = m_digests.data() + match.digestsAt;
        file.kinds = static_cast<unsigned char>(kinds);
        file.remember = true;
    }
}

void ChecksumCache::SortEntries() {
    // Written in byte order of the names, so sorted already unless edited with its last line made anew.
    const auto before = [this](const Entry& a, const Entry& b) { return NameOf(a) < NameOf(b); };
    if (!std::is_sorted(m_entries.begin(), m_entries.end(), before)) {
        std::stable_sort(m_entries.begin(), m_entries.end(), before);
    }
}

void ChecksumCache::ForgetEntries() {
    m_remembered = 0;
    m_entries.clear();
    m_names.clear();
    m_digests.clear();
    m_loaded = false;
}

bool ChecksumCache::Find(std::string_view name, const platform::FileStamp& stamp, unsigned kinds,
                         std::vector<std::string>& hex) const {
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name,
                                     [this](const Entry& entry, std::string_view key) { return NameOf(entry) < key; });
    if (at == m_entries.end() || NameOf(*at) != name) return false;
    if (!(at->stamp == stamp) || (at->kinds & kinds) != kinds) return false;
    ListedFile found;
    found.digests = m_digests.data() + at->digestsAt;
    found.kinds = static_cast<unsigned char>(at->kinds);
    hex.assign(platform::kHashKindCount, std::string());
    for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
        if (kinds & (1u << kind)) hex[kind] = found.Hex(kind);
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

bool ChecksumCache::StillOwns(const CString& indexPath, const Output& output) const {
    platform::FileStamp now;
    if (!platform::ChangeTimeCanBeSetBack() && platform::GetFileStamp(indexPath + output.name, now) && now == output.stamp &&
        std::max(now.modifiedNs, now.changedNs) < m_writtenNs) {
        return true;
    }
    return Owns(indexPath, output);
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
    std::string text;
    FormatTo(files, volume, fileId, outputs, [&](std::string_view piece) { return text.append(piece), true; });
    return text;
}

bool ChecksumCache::FormatTo(const std::vector<ListedFile>& files, uint64_t volume, uint64_t fileId,
                             const std::vector<Output>& outputs, const std::function<bool(std::string_view)>& take) {
    platform::MultiHash sum(platform::HashBit(platform::HashKind::Sha256));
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
    const auto hand = [&] {
        sum.Update(text.data(), text.size());
        const bool taken = take(text);
        text.clear();
        return taken;
    };
    for (const ListedFile& file : files) {
        if (!file.remember || file.kinds == 0) continue;
        AppendNumber(text, static_cast<unsigned>(file.kinds));
        AppendStamp(text, file.stamp);
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if (file.kinds & (1u << kind)) {
                text += file.Hex(kind);
                text += ' ';
            }
        }
        AppendEscapedName(text, file.name);
        text += '\n';
        if (text.size() >= 256 * 1024 && !hand()) return false;
    }
    if (!hand()) return false;
    std::vector<std::string> hex = sum.Finish();
    text = std::string(kEnd) + (sum.Ok() ? hex[static_cast<unsigned>(platform::HashKind::Sha256)] : std::string()) + "\n";
    return take(text) && sum.Ok();
}

}  // namespace repman::storage_index
