// The cache of the digests of the last run.
//
// A text file: a first line naming the form, a line with the identity of the directory it was
// written for ("directory <volume> <file id>"), one line per output file that run put in place
// ("output <kinds> <stamp as below> <sha256 of its bytes> <name>"), one line per remembered file
// ("<kinds> <size> <mtime ns> <ctime ns> <created> <volume> <file id> <hex of each kind> <name>",
// the name last, with backslash, line feed and carriage return escaped), and a last line "end"
// with the SHA-256 of every byte before it. A file that is cut short lacks that line; one edited by
// hand no longer matches it: either is not used at all. Its head is read as a stream, line by line;
// the whole of it, for the digests, in pieces taken apart side by side (LoadFor).
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>

#include "platform/file_at_offsets.h"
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
// Workers that parse the cache's pieces: four keep pace with its one SHA-256 stream. More only hold
// more pieces at once, and take processors from the index files written meanwhile.
constexpr unsigned kParseThreads = 4;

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

// The head (the first line, the directory's and the outputs') lies in the first piece, so only
// that piece's parse reads it.
static_assert(ChecksumCache::kPieceBytes > (kMostOutputs + 2) * (kLongestLine + 2));

constexpr std::array<bool, 256> kLowerHexDigits = [] {
    std::array<bool, 256> digits{};
    for (const char c : std::string_view("0123456789abcdef")) digits[static_cast<unsigned char>(c)] = true;
    return digits;
}();
bool IsLowerHex(std::string_view digits) {
    // Eight bytes at a time, each tested against the two ranges by the carry into its top bit (no
    // carry reaches the next byte while every top bit is clear).
    constexpr uint64_t kOnes = 0x0101010101010101, kTops = 0x8080808080808080;
    const auto atLeast = [](uint64_t bytes, unsigned char least) { return bytes + kOnes * (0x80u - least); };
    std::size_t i = 0;
    for (; i + 8 <= digits.size(); i += 8) {
        uint64_t bytes = 0;
        std::memcpy(&bytes, digits.data() + i, 8);
        const uint64_t digit = atLeast(bytes, '0') & ~atLeast(bytes, '9' + 1);
        const uint64_t letter = atLeast(bytes, 'a') & ~atLeast(bytes, 'f' + 1);
        if ((bytes & kTops) != 0 || ((digit | letter) & kTops) != kTops) return false;
    }
    bool all = true;
    for (; i < digits.size(); ++i) all &= kLowerHexDigits[static_cast<unsigned char>(digits[i])];
    return all;
}

// A remembered file's line taken apart where it lies: its digests and its name (escaped as
// written) view the line.
struct EntryLine {
    unsigned kinds = 0;
    platform::FileStamp stamp;
    std::array<std::string_view, platform::kHashKindCount> hex{};
    std::string_view name;
};
bool TakeEntryLine(std::string_view line, EntryLine& entry) {
    if (!TakeNumber(line, entry.kinds) || entry.kinds == 0 || entry.kinds >= (1u << platform::kHashKindCount) ||
        !TakeStamp(line, entry.stamp)) {
        return false;
    }
    for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
        if (!(entry.kinds & (1u << kind))) continue;
        const std::size_t digits = kHexDigits[kind];
        if (line.size() <= digits || line[digits] != ' ' || !IsLowerHex(line.substr(0, digits))) return false;
        entry.hex[kind] = line.substr(0, digits);
        line.remove_prefix(digits + 1);
    }
    entry.name = line;
    return !line.empty();
}

// What the lines starting in one piece held, and where they lay, to check against the piece
// before and after it and the digest.
struct CachePiece {
    bool good = false;
    char before = 0;               // the byte before the piece, as this piece's read saw it
    uint64_t firstLineAt = 0;      // where the first line starting in the piece starts
    uint64_t nextLineAt = 0;       // just past the last line starting in it
    std::string beyond;            // the bytes past the piece that its last line took
    uint64_t endAt = UINT64_MAX;   // where the last line ("end ...") starts, when in this piece
    std::string sum;               // the digest that last line holds
    std::size_t entries = 0;       // remembered files
    bool carriageReturns = false;  // a line of it ends in CR LF: the digest is of the lines without the CR
    struct Match {
        std::size_t file = 0;
        std::size_t at = 0;  // in `digests`
    };
    std::vector<Match> matches;
    std::string digests;           // of the wanted kinds, of each match
    // The head, in the first piece.
    uint64_t volume = 0;
    uint64_t fileId = 0;
    std::vector<ChecksumCache::Output> outputs;
};

// The files the parse of a piece matches lines to, in byte order of their names.
struct MatchTarget {
    const std::vector<ListedFile>* files = nullptr;
    const std::vector<char>* eligible = nullptr;
    unsigned kinds = 0;
    bool digests = true;  // the digest texts kept, not only which files are vouched for
};

// Reads the field at `p` up to the space that ends it as std::from_chars reads a `Number` (one
// or more digits, leading zeros allowed, a minus sign only for a signed type, nothing out of
// range), and steps past the space. False when it is no such field.
template <typename Number>
bool TakeField(const char*& p, const char* end, Number& value) {
    bool negative = false;
    if constexpr (std::is_signed_v<Number>) {
        negative = p != end && *p == '-';
        if (negative) ++p;
    }
    using Magnitude = std::make_unsigned_t<Number>;
    constexpr Magnitude kMost = std::numeric_limits<Number>::max();
    const Magnitude most = negative ? kMost + 1 : kMost;
    const char* const first = p;
    Magnitude magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        const auto digit = static_cast<Magnitude>(*p - '0');
        if (magnitude > (most - digit) / 10) return false;
        magnitude = static_cast<Magnitude>(magnitude * 10 + digit);
    }
    if (p == first || p == end || *p != ' ') return false;
    ++p;
    value = negative ? static_cast<Number>(Magnitude{0} - magnitude) : static_cast<Number>(magnitude);
    return true;
}

// Whether the cache writes `name` as it is: no byte of it is escaped.
bool WrittenAsItIs(std::string_view name) {
    bool plain = true;
    for (const char c : name) plain &= c != '\\' && c != '\n' && c != '\r';
    return plain;
}

// Whether the stamp fields at `p` spell `stamp`, stepping past them when they do.
bool TakeStampOf(const char*& p, const char* end, const platform::FileStamp& stamp) {
    platform::FileStamp read;
    return TakeField(p, end, read.size) && read.size == stamp.size && TakeField(p, end, read.modifiedNs) &&
           read.modifiedNs == stamp.modifiedNs && TakeField(p, end, read.changedNs) && read.changedNs == stamp.changedNs &&
           TakeField(p, end, read.createdSeconds) && read.createdSeconds == stamp.createdSeconds &&
           TakeField(p, end, read.volume) && read.volume == stamp.volume && TakeField(p, end, read.fileId) &&
           read.fileId == stamp.fileId;
}

// Whether `line` is a line of `file` with every kind wanted (its kinds and stamp in numbers as the
// field-by-field parse reads them, then its digests and its name as written), taking its digests
// when it is. False for any other line, which is then parsed field by field.
bool TakeLineOf(std::string_view line, const ListedFile& file, const MatchTarget& target, CachePiece& piece) {
    const char* p = line.data();
    const char* const end = p + line.size();
    unsigned kinds = 0;
    if (!TakeField(p, end, kinds) || kinds == 0 || kinds >= (1u << platform::kHashKindCount) ||
        (kinds & target.kinds) != target.kinds || !TakeStampOf(p, end, file.Stamp())) {
        return false;
    }
    line.remove_prefix(static_cast<std::size_t>(p - line.data()));
    const std::size_t digits = DigestOffset(kinds, platform::kHashKindCount);
    const std::size_t spaces = static_cast<std::size_t>(std::popcount(kinds));
    const std::string_view name = file.Name();
    if (line.size() <= digits + spaces || line.substr(digits + spaces) != name || !WrittenAsItIs(name)) return false;
    std::array<std::string_view, platform::kHashKindCount> hex{};
    for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
        if (!(kinds & (1u << kind))) continue;
        if (line[kHexDigits[kind]] != ' ' || !IsLowerHex(line.substr(0, kHexDigits[kind]))) return false;
        hex[kind] = line.substr(0, kHexDigits[kind]);
        line.remove_prefix(kHexDigits[kind] + 1);
    }
    piece.matches.push_back({static_cast<std::size_t>(&file - target.files->data()), piece.digests.size()});
    for (unsigned kind = 0; kind < platform::kHashKindCount && target.digests; ++kind) {
        if (target.kinds & (1u << kind)) piece.digests.append(hex[kind]);
    }
    return true;
}

// Parses the lines that start in [start, end) of a cache of `size` bytes; `text` holds the bytes
// from `readFrom` (start, or the byte before it) on, past `end` by up to a longest line.
void ParsePiece(std::string_view text, uint64_t readFrom, uint64_t start, uint64_t end, uint64_t size,
                const MatchTarget& target, CachePiece& piece) {
    std::size_t pos = 0;
    if (start > 0) {
        if (text.empty()) return;
        piece.before = text[0];
        if (text[0] == '\n') {
            pos = 1;
        } else {
            const std::size_t lineEnd = text.find('\n', 1);
            if (lineEnd == std::string_view::npos) return;
            pos = lineEnd + 1;
        }
    }
    piece.firstLineAt = readFrom + pos;
    const std::size_t rangeEnd = static_cast<std::size_t>(end - readFrom);
    const std::vector<ListedFile>& files = *target.files;
    std::size_t cursor = 0;
    bool cursorSet = false;
    std::size_t headLines = start > 0 ? 2 : 0;
    bool inEntries = start > 0;
    std::string unescaped;
    while (pos < rangeEnd) {
        const std::size_t lineEnd = text.find('\n', pos);
        if (lineEnd == std::string_view::npos || lineEnd - pos > kLongestLine) return;
        std::string_view line = text.substr(pos, lineEnd - pos);
        const uint64_t lineAt = readFrom + pos;
        pos = lineEnd + 1;
        // Written as a text file, with CR LF on Windows; no name in it holds a raw CR.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            piece.carriageReturns = true;
        }
        if (piece.endAt != UINT64_MAX) return;  // something after the last line
        if (line.substr(0, kEnd.size()) == kEnd) {
            if (headLines < 2) return;
            piece.endAt = lineAt;
            piece.sum.assign(line.substr(kEnd.size()));
            continue;
        }
        if (headLines == 0) {
            if (line != kFirstLine) return;
            ++headLines;
            continue;
        }
        if (headLines == 1) {
            if (line.substr(0, kDirectory.size()) != kDirectory) return;
            line.remove_prefix(kDirectory.size());
            if (!TakeNumber(line, piece.volume)) return;
            const auto [at, error] = std::from_chars(line.data(), line.data() + line.size(), piece.fileId);
            if (error != std::errc() || at != line.data() + line.size()) return;
            ++headLines;
            continue;
        }
        if (!inEntries && line.substr(0, kOutput.size()) == kOutput) {
            line.remove_prefix(kOutput.size());
            ChecksumCache::Output output;
            if (piece.outputs.size() == kMostOutputs || !TakeNumber(line, output.kinds) ||
                !TakeStamp(line, output.stamp) || !TakeHex(line, kSha256Digits, output.sha256) ||
                !UnescapeName(line, output.name)) {
                return;
            }
            piece.outputs.push_back(std::move(output));
            continue;
        }
        inEntries = true;
        ++piece.entries;
        if (cursorSet) PrefetchListed(files, cursor);
        // Nearly always the line of the next file of the list: checked against that file's stamp
        // and name where it lies. Any other line is taken apart field by field.
        if (cursorSet && cursor < files.size() && (*target.eligible)[cursor] &&
            TakeLineOf(line, files[cursor], target, piece)) {
            ++cursor;
            continue;
        }
        EntryLine entry;
        if (!TakeEntryLine(line, entry)) return;
        std::string_view name = entry.name;
        if (name.find('\\') != std::string_view::npos) {
            if (!UnescapeName(name, unescaped)) return;
            name = unescaped;
        }
        if (!cursorSet) {
            cursor = static_cast<std::size_t>(
                std::lower_bound(files.begin(), files.end(), name,
                                 [](const ListedFile& file, std::string_view key) { return file.Name() < key; }) -
                files.begin());
            cursorSet = true;
        }
        while (cursor < files.size() && files[cursor].Name() < name) ++cursor;
        if (cursor == files.size() || files[cursor].Name() != name || !(*target.eligible)[cursor] ||
            !(files[cursor].Stamp() == entry.stamp) || (entry.kinds & target.kinds) != target.kinds) {
            continue;
        }
        piece.matches.push_back({cursor, piece.digests.size()});
        for (unsigned kind = 0; kind < platform::kHashKindCount && target.digests; ++kind) {
            if (target.kinds & (1u << kind)) piece.digests.append(entry.hex[kind]);
        }
        ++cursor;  // a name the cache holds twice vouches once
    }
    piece.digests.shrink_to_fit();
    piece.nextLineAt = readFrom + pos;
    if (pos > rangeEnd) piece.beyond.assign(text.substr(rangeEnd, pos - rangeEnd));
    // Nothing may follow the last line of the file as it was opened: it grew meanwhile.
    if (end == size && text.size() > pos && pos >= rangeEnd) return;
    piece.good = true;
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
    m_pieceDigests.clear();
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
                            const std::vector<char>& eligible, unsigned kinds, bool withDigests) {
    if (!m_present) return;
    // The outputs read with the head stay where they are: callers hold them while they read on.
    std::vector<Output> head = std::move(m_outputs);
    const uint64_t volume = m_volume, fileId = m_fileId;
    const int64_t writtenNs = m_writtenNs;
    Clear();
    m_writtenNs = writtenNs;
    m_outputs = std::move(head);
    m_volume = volume;
    m_fileId = fileId;
    m_present = true;

    // The pieces are read and parsed on the workers, each into the pipeline's slot of its block.
    // This thread takes them in the pieces' order while the workers parse on ahead: each is
    // checked against the one before (the bytes a line took past its piece are the next piece's
    // bytes, as that read them) and digested, so that what was parsed is exactly what was
    // digested, the digest of the whole text runs beside the parse rather than after it, and
    // only the pipeline's window of pieces is held at once.
    platform::FileAtOffsets file;
    const bool opened = file.Open(indexPath + kChecksumCacheName, limit);
    const uint64_t size = opened ? file.Size() : 0;
    const std::size_t piece = ChecksumCache::kPieceBytes;
    const std::size_t count = static_cast<std::size_t>(std::max<uint64_t>(1, (size + piece - 1) / piece));
    std::vector<CachePiece> pieces(opened ? count : 0);
    const MatchTarget target{&files, &eligible, kinds, withDigests};
    platform::MultiHash digest(platform::HashBit(platform::HashKind::Sha256));
    bool same = opened;
    bool ended = false;
    char lastByte = 0;
    std::string sum;
    const auto chain = [&](std::size_t k, const std::string& text) {
        const CachePiece& current = pieces[k];
        const uint64_t start = k * uint64_t{piece};
        const uint64_t end = std::min<uint64_t>(size, start + piece);
        const std::size_t offset = start > 0 ? 1 : 0;  // the byte before the piece
        if (!current.good || text.size() < offset + (end - start)) return false;
        if (k > 0) {
            const CachePiece& previous = pieces[k - 1];
            if (current.before != lastByte || current.firstLineAt != previous.nextLineAt ||
                text.compare(offset, previous.beyond.size(), previous.beyond) != 0 || (ended && current.firstLineAt < end)) {
                return false;
            }
        }
        lastByte = text[offset + static_cast<std::size_t>(end - start) - 1];
        const uint64_t digested = current.endAt != UINT64_MAX ? current.endAt : end;
        const std::string_view bytes(text.data() + offset, static_cast<std::size_t>(digested - start));
        if (ended) {
        } else if (!current.carriageReturns) {
            digest.Update(bytes.data(), bytes.size());
        } else {
            // The bytes past the piece tell whether its last CR ends a line.
            std::string lines;
            lines.reserve(bytes.size());
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                const std::size_t at = offset + i;
                if (bytes[i] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') continue;
                lines += bytes[i];
            }
            digest.Update(lines.data(), lines.size());
        }
        if (current.endAt != UINT64_MAX) {
            ended = true;
            sum = current.sum;
        }
        m_remembered += current.entries;
        // Given at once, and taken back below unless the whole cache holds.
        std::string* given = withDigests ? &m_pieceDigests.emplace_back(std::move(pieces[k].digests)) : nullptr;
        for (const CachePiece::Match& match : current.matches) {
            ListedFile& listed = files[match.file];
            // A name that two pieces both hold vouches once, as the first line of it says.
            if (listed.kinds != 0) continue;
            listed.digests = given != nullptr ? given->data() + match.at : nullptr;
            listed.kinds = static_cast<unsigned char>(kinds);
            listed.remember = true;
        }
        std::vector<CachePiece::Match>().swap(pieces[k].matches);
        return true;
    };
    const auto parse = [&](std::size_t first, std::size_t n, platform::FileStatusReader&, std::string& text) {
        for (std::size_t k = first; k < first + n; ++k) {
            const uint64_t start = k * uint64_t{piece};
            const uint64_t end = std::min<uint64_t>(size, start + piece);
            const uint64_t readFrom = start > 0 ? start - 1 : 0;
            // A piece that cannot be read stays not good: the chain stops at it.
            if (file.ReadAt(readFrom, static_cast<std::size_t>(end - readFrom) + kLongestLine + 2, text)) {
                ParsePiece(text, readFrom, start, end, size, target, pieces[k]);
            }
        }
    };
    {
        platform::BlockPipeline pipeline(pieces.size(), parse,
                                         std::min(kParseThreads, platform::BlockPipeline::ProcessorThreads()), 1);
        std::size_t k = 0;
        for (const std::string* text = nullptr; same && pipeline.Next(text); ++k) same = chain(k, *text);
    }
    same = same && ended && !pieces.empty() && pieces.back().nextLineAt == size;
    if (same) {
        std::vector<std::string> hex = digest.Finish();
        same = digest.Ok() && hex[static_cast<unsigned>(platform::HashKind::Sha256)] == sum;
    }
    // Replaced since its head was read (by another run): its outputs are not those the listings
    // were told of, and its digests are not trusted alone.
    same = same && pieces[0].volume == volume && pieces[0].fileId == fileId && pieces[0].outputs == m_outputs;
    m_loaded = same;
    if (same) return;
    m_remembered = 0;
    m_pieceDigests.clear();
    // No file it may give to had digests before: those given are taken back.
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!eligible[i]) continue;
        files[i].digests = nullptr;
        files[i].kinds = 0;
        files[i].remember = false;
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
    m_pieceDigests.clear();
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
        AppendStamp(text, file.Stamp());
        for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
            if (file.kinds & (1u << kind)) {
                text += file.Hex(kind);
                text += ' ';
            }
        }
        AppendEscapedName(text, file.Name());
        text += '\n';
        if (text.size() >= 256 * 1024 && !hand()) return false;
    }
    if (!hand()) return false;
    std::vector<std::string> hex = sum.Finish();
    text = std::string(kEnd) + (sum.Ok() ? hex[static_cast<unsigned>(platform::HashKind::Sha256)] : std::string()) + "\n";
    return take(text) && sum.Ok();
}

}  // namespace repman::storage_index
