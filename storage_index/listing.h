// The outputs of an index run beside "index.htm" and "00Index", each off unless its setting turns
// it on: the listing "index.json" for scripts, and the checksum files "MD5SUMS", "SHA1SUMS",
// "SHA256SUMS" and "SHA512SUMS" that `sha512sum -c` checks, with the cache of digests that keeps
// a re-index from reading the data again.
//
// They list the same files as the two index files, each file once, in byte order of the names.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "repman/types.h"
#include "storage_index/snapshot.h"

namespace repman::storage_index {

struct ChecksumKind {
    platform::HashKind kind;
    const char* name;      // in the setting and as the key of index.json
    const char* fileName;  // the checksum file
};
inline constexpr std::array<ChecksumKind, platform::kHashKindCount> kChecksumKinds = {{
    {platform::HashKind::Md5, "md5", "MD5SUMS"},
    {platform::HashKind::Sha1, "sha1", "SHA1SUMS"},
    {platform::HashKind::Sha256, "sha256", "SHA256SUMS"},
    {platform::HashKind::Sha512, "sha512", "SHA512SUMS"},
}};
inline constexpr const char* kAcceptedChecksumKinds = "md5, sha1, sha256, sha512 (comma-separated), or none";

inline constexpr const char* kJsonListingName = "index.json";
// Where the digests of the last run are kept, beside the files they describe.
inline constexpr const char* kChecksumCacheName = ".repman-checksums";

// The kinds named in a setting text: comma-separated names in any letter case, blanks around
// them ignored, repeats allowed; empty or "none" is no kind. False when a name is none of the
// kinds; `kinds` is then 0.
bool ParseChecksumKinds(std::string_view text, unsigned& kinds);
// The setting text of a set of kinds, in the order of kChecksumKinds ("md5,sha512"; "" for none).
std::string ChecksumKindsText(unsigned kinds);

// What the settings ask for.
struct ExtraOutputs {
    bool json = false;
    unsigned checksums = 0;  // platform::HashBit of each kind
    bool compressed = false;  // index.json with its gzip copy (compressed_copies.h)
};

// One listed file as these writers take it.
struct ListedFile {
    std::string name;  // as the directory search gave it
    std::string path;
    platform::FileStamp stamp;
    std::vector<std::string> hex;  // by kind; empty when the file has no digests
    bool remember = false;         // whether the cache may keep its digests
};

struct HashProgress {
    uint64_t filesDone = 0;
    uint64_t filesTotal = 0;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
};
// Called on the thread of the index run, after each file hashed (and once before the first).
using HashProgressFunction = std::function<void(const HashProgress&)>;

// What one run read to hash files. The rows of each file written are noted with NoteWrittenRows.
struct ExtraReport {
    uint64_t filesToHash = 0;  // those the cache did not vouch for: read, or tried
    uint64_t filesHashed = 0;
    uint64_t bytesHashed = 0;
};

// The digests of the last run, as the cache file holds them. Whatever is wrong with the file
// (missing, cut short, edited, of another version) makes it hold nothing: then every file is
// read again, never a digest trusted that the file did not vouch for.
class ChecksumCache {
public:
    struct Entry {
        platform::FileStamp stamp;
        unsigned kinds = 0;
        std::vector<std::string> hex;
    };

    // Reads `indexPath` + kChecksumCacheName.
    void Load(const CString& indexPath);
    // The digests of every kind of `kinds` of the file `name` when the cache holds them for
    // exactly `stamp`.
    bool Find(const std::string& name, const platform::FileStamp& stamp, unsigned kinds,
              std::vector<std::string>& hex) const;
    // The checksum files the run that wrote the cache wrote.
    unsigned WrittenKinds() const { return m_writtenKinds; }
    bool Loaded() const { return m_loaded; }
    // The files it remembers.
    std::size_t Entries() const { return m_entries.size(); }
    // The text it was read from (line ends as "\n").
    const std::string& Text() const { return m_text; }

    // An output file as the run that wrote the cache left it: its name, the kinds it was made
    // with, and its stamp once in place. A later run whose files the cache vouches for, all and
    // only them, makes the same bytes again, and leaves such a file as it is while its stamp says
    // that nobody touched it.
    struct Output {
        std::string name;
        unsigned kinds = 0;
        platform::FileStamp stamp;
    };
    const Output* FindOutput(const std::string& name) const;

    // The cache text of `files` (those with digests that may be remembered), `writtenKinds` and
    // the output files.
    static std::string Format(const std::vector<ListedFile>& files, unsigned writtenKinds,
                              const std::vector<Output>& outputs = {});
    // Takes a cache text; false (and nothing held) when it is not one whole and unchanged.
    bool Parse(std::string text);

private:
    std::vector<std::pair<std::string, Entry>> m_entries;  // sorted by name
    std::vector<Output> m_outputs;
    std::string m_text;
    unsigned m_writtenKinds = 0;
    bool m_loaded = false;
};

// A file whose status changed this close to the moment it was hashed is hashed again by the next
// run: a change within the file system's timestamp resolution could otherwise leave the same
// stamp on other bytes (git's rule for racily clean files). Two seconds cover the coarsest
// common resolution (FAT).
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

// The files of the snapshot once each in byte order of their names, each with its stamp from the
// snapshot's one status read (on Windows, where the directory search tells neither the change time
// nor the file identity, read once more when digests are wanted; a file then gone or no regular
// file is left out). With `kinds` each gets its digests: from `cache` when it vouches for the
// file's stamp, else read on the call's worker threads (HashFile); a file that cannot be read, or
// changes while it is read, gets none and the log says why.
std::vector<ListedFile> GatherListedFiles(const IndexSnapshot& snapshot, unsigned kinds, const ChecksumCache& cache,
                                          const HashProgressFunction& progress, ExtraReport& report);

// The names that the listings leave out while `outputs` are on, or because this run removes
// them: the JSON listing, the checksum files and the cache.
std::vector<std::string> ExtraOutputNames(const ExtraOutputs& outputs, const ChecksumCache& cache);

// Writes `indexPath` + "index.json" (JSON array of objects, one per file). False when writing
// failed; the old file then stays.
bool WriteJsonListing(const std::vector<ListedFile>& files, const CString& indexPath, unsigned kinds,
                      bool compressed = false);
// Writes the checksum file of `kind` with every file that has digests; `rows` is their number.
bool WriteChecksumFile(const std::vector<ListedFile>& files, const CString& indexPath, platform::HashKind kind,
                       int64_t& rows);

// The whole run of these outputs after the two index files: gathers the snapshot, writes what
// `outputs` ask for, removes the checksum files that the last run wrote and whose kind is off,
// and keeps the cache (removed when no kind is on). False when a file could not be written.
bool WriteExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& outputs,
                       const ChecksumCache& cache, const HashProgressFunction& progress, ExtraReport& report);

// Texts of these files, for the writers and their tests.
// A name as a JSON string's content: valid UTF-8 as it is, with JSON's escapes; bytes that are
// not UTF-8 as U+FFFD, by platform::AppendValidUtf8. True when the name was valid UTF-8.
bool AppendJsonString(std::string& out, std::string_view text);
// A name percent-encoded byte by byte outside RFC 3986's unreserved characters.
void AppendPercentEncoded(std::string& out, std::string_view name);
// A time as HTTP writes it (RFC 1123, GMT): "Fri, 25 Dec 2026 04:37:38 GMT".
std::string HttpTimeText(int64_t utcSeconds);
// One line of a checksum file as GNU coreutils writes it: "HEX  NAME\n", or, for a name that
// holds a backslash, a line feed or a carriage return, "\HEX  NAME\n" with those escaped.
void AppendChecksumLine(std::string& out, std::string_view hex, std::string_view name);
// A name in the escaped form of checksum lines: backslash, line feed and carriage return as "\\",
// "\n" and "\r", every other byte as it is.
void AppendEscapedName(std::string& out, std::string_view name);

}  // namespace repman::storage_index
