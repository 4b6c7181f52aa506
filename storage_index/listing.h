// The outputs of an index run beside "index.htm" and "00Index", each off unless its setting turns
// it on: the listing "index.json" for scripts, and the checksum files "MD5SUMS", "SHA1SUMS",
// "SHA256SUMS" and "SHA512SUMS" that `sha512sum -c` checks, with the cache of digests that keeps
// a re-index from reading the data again.
//
// They list the same files as the two index files, each file once, in byte order of the names.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "reports/ttime.h"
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

// The kinds named in a setting text, as ParseChecksumKinds takes it, with the names that are
// none of the kinds this version makes (a value stored by a newer version, or edited by hand):
// `kinds` holds the known ones, `unknown` the others as written ("blake3,xxh3"). False when the
// text holds an empty name between commas.
bool SplitChecksumKinds(std::string_view text, unsigned& kinds, std::string& unknown);

// What the settings ask for.
struct ExtraOutputs {
    bool json = false;
    unsigned checksums = 0;  // platform::HashBit of each kind
    bool compressed = false;  // index.json with its gzip copy (compressed_copies.h)
    bool rehash = false;      // every file read afresh, whatever the cache holds
};

// The digests of one file side by side in one text, by kind in the order of the kinds, each of
// its kind's length: no text of its own per file and kind.
inline constexpr std::array<std::size_t, platform::kHashKindCount> kHexDigits = {32, 40, 64, 128};
// Where the digest of `kind` starts in such a text of the kinds `kinds`.
inline std::size_t DigestOffset(unsigned kinds, unsigned kind) {
    std::size_t at = 0;
    for (unsigned k = 0; k < kind; ++k) {
        if (kinds & (1u << k)) at += kHexDigits[k];
    }
    return at;
}

// The stamp of a snapshot entry's status, as the cache records it and hashing checks it.
inline platform::FileStamp StampOf(const platform::EntryStatus& status) {
    platform::FileStamp stamp;
    stamp.size = status.size;
    stamp.modifiedNs = status.modification.seconds * 1000000000 + status.modification.nanoseconds;
    stamp.changedNs = status.statusChange.seconds * 1000000000 + status.statusChange.nanoseconds;
    stamp.createdSeconds = status.creation.seconds;
    stamp.volume = status.device;
    stamp.fileId = status.fileId;
    return stamp;
}
// The status fields that StampOf reads, set so that it gives `stamp` back.
inline void SetStamp(platform::EntryStatus& status, const platform::FileStamp& stamp) {
    const auto split = [](int64_t ns) {
        const int64_t seconds = ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
        return platform::FileTime{seconds, static_cast<uint32_t>(ns - seconds * 1000000000)};
    };
    status.size = stamp.size;
    status.modification = split(stamp.modifiedNs);
    status.statusChange = split(stamp.changedNs);
    status.creation = {stamp.createdSeconds, 0};
    status.device = stamp.volume;
    status.fileId = stamp.fileId;
}

// One listed file as these writers take it: the snapshot's entry (its name, directory and stamp)
// and a view of digest texts that outlive the list (the cache's, or those hashed by the run),
// nothing of its own on the heap and nothing the entry holds already.
struct ListedFile {
    const SnapshotEntry* entry = nullptr;
    // The status read again where the directory search told no file identity (ListedFiles'
    // `restamped`); null: the entry's own.
    const platform::EntryStatus* restamped = nullptr;
    const char* digests = nullptr;  // the digests of `kinds`, as above
    unsigned char kinds = 0;        // none: the file has no digests
    bool remember = false;          // whether the cache may keep its digests

    // As the directory search gave it.
    std::string_view Name() const { return entry->Name(); }
    platform::FileStamp Stamp() const { return StampOf(restamped ? *restamped : entry->status); }
    // The directory read found the entry itself a regular file and read its own status, no link
    // followed: it lies in its directory, with the stamp listed.
    bool RegularEntry() const { return entry->status.regularEntry != 0; }

    // The lower-case hexadecimal digest of `kind`, empty when the file has none of it.
    std::string_view Hex(unsigned kind) const {
        if (!(kinds & (1u << kind))) return {};
        return {digests + DigestOffset(kinds, kind), kHexDigits[kind]};
    }
};
// One is held per listed file beside the snapshot for the whole run.
static_assert(sizeof(ListedFile) <= 4 * sizeof(void*), "a listed file holds no more than its own");

// Asks the memory for the entries and the names of the files a little after `i`: the list stands
// in name order and the entries in directory order, so without it each file waits for memory. A
// hint only; it changes nothing.
inline void PrefetchListed(const std::vector<ListedFile>& files, std::size_t i) {
    // A name is asked for only once its entry has had time to arrive.
    constexpr std::size_t kEntriesAhead = 32, kNamesAhead = 16;
    // An entry fills one cache line of its block: one line asked for is the whole entry.
    if (i + kEntriesAhead < files.size()) PrefetchLine(files[i + kEntriesAhead].entry);
    if (i + kNamesAhead < files.size()) PrefetchLine(files[i + kNamesAhead].Name().data());
}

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

// The digests of the last run, as the cache file holds them, and the outputs it put in place.
// Whatever is wrong with the file (missing, cut short, edited, of another version, larger than
// the directory's files could make it, or written for another directory and copied here) makes
// it hold nothing: then every file is read again, never a digest trusted that the file did not
// vouch for, and no output taken for the library's own.
class ChecksumCache {
public:

    // An output file as the run that wrote the cache put it in place: its name, the kinds it was
    // made with, the stamp of the file that run wrote (recorded only once that run saw its own
    // file at the name) and the SHA-256 of its bytes. Such a file is the library's own only while
    // both still hold (Owns); anything else of that name is the user's, never removed or trusted.
    struct Output {
        std::string name;
        unsigned kinds = 0;
        platform::FileStamp stamp;
        std::string sha256;
        bool operator==(const Output&) const = default;
    };

    // Reads the head of `indexPath` + kChecksumCacheName (its outputs), before the directory is
    // read: when it was written for this very directory.
    void LoadOutputs(const CString& indexPath);
    // Then reads the whole file as a stream, for the digests, when it is no larger than `limit`
    // (SizeLimit of the files listed) and still holds the head read before. They are keyed to
    // `files` (in byte order of their names, with their final stamps), not held in a table of
    // names: each file whose `eligible` is set and that the cache vouches for with every kind of
    // `kinds` gets them (`digests` then views the cache's text of those kinds alone) and
    // `remember`. Nothing else of the cache is kept, and nothing is given unless the whole cache
    // was read and found unchanged.
    // With `withDigests` false the files get their kinds and `remember` alone, `digests` null:
    // what the cache vouches for, without the memory of its digest texts.
    void LoadFor(const CString& indexPath, uint64_t limit, std::vector<ListedFile>& files,
                 const std::vector<char>& eligible, unsigned kinds, bool withDigests = true);
    // The digests are not to be trusted this run (a rehash); the outputs still are.
    void ForgetEntries();
    // LoadFor takes the cache apart in pieces of this many bytes, each on a worker, while the
    // caller digests the pieces in order. A piece holds the lines that start in it; the line that
    // runs past its end is read on from the next piece's bytes.
    static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;
    // The most bytes a cache of `files` files whose names hold `nameBytes` bytes takes.
    static uint64_t SizeLimit(std::size_t files, uint64_t nameBytes);

    // Of a cache taken whole (Parse): the digests of every kind of `kinds` of the file `name`, by
    // kind, when the cache holds them for exactly `stamp`.
    bool Find(std::string_view name, const platform::FileStamp& stamp, unsigned kinds, std::vector<std::string>& hex) const;
    // A cache of this directory was found (its head read).
    bool Present() const { return m_present; }
    // Its digests were read and hold.
    bool Loaded() const { return m_loaded; }
    // The files it remembers.
    std::size_t Entries() const { return m_remembered; }
    const std::vector<Output>& Outputs() const { return m_outputs; }
    const Output* FindOutput(const std::string& name) const;
    // Whether `indexPath` + the output's name is the file recorded: the same stamp, and bytes of
    // the recorded digest.
    static bool Owns(const CString& indexPath, const Output& output);
    // Owns, without reading the file when its stamp is still the one recorded and its last change
    // lies before this cache was written: a file replaced since has another file id or change
    // time, and one written in place another change time, which no caller can set back. Only a
    // change in the timestamp tick of the cache's own writing could keep the stamp: such a file
    // is read through as Owns reads it, and so is every file where the change time can be set
    // back (platform/stamp_trust.h).
    bool StillOwns(const CString& indexPath, const Output& output) const;

    // The identity of the directory a cache at `indexPath` describes.
    static bool DirectoryIdentity(const CString& indexPath, uint64_t& volume, uint64_t& fileId);
    // The cache text of `files` (those with digests that may be remembered) of the directory
    // (`volume`, `fileId`) and the output files.
    static std::string Format(const std::vector<ListedFile>& files, uint64_t volume, uint64_t fileId,
                              const std::vector<Output>& outputs = {});
    // The same text handed piece by piece to `take` (false stops), never held whole; false when
    // `take` stopped or the last line's digest could not be made.
    static bool FormatTo(const std::vector<ListedFile>& files, uint64_t volume, uint64_t fileId,
                         const std::vector<Output>& outputs, const std::function<bool(std::string_view)>& take);
    // Takes a whole cache text; false (and nothing held) when it is not one whole and unchanged.
    bool Parse(std::string_view text);

private:
    class Reader;
    void Clear();
    void SortEntries();
    bool ParseText(std::string_view text, bool headOnly);
    bool HeadBelongsTo(const CString& indexPath) const;

    // The remembered files in one table, their names and digests each in one text: a file costs
    // its entry and its bytes, nothing on the heap of its own.
    struct Entry {
        uint64_t nameAt = 0;
        uint64_t digestsAt = 0;
        platform::FileStamp stamp;
        uint32_t nameSize = 0;
        unsigned kinds = 0;
    };
    std::string_view NameOf(const Entry& entry) const { return {m_names.data() + entry.nameAt, entry.nameSize}; }
    std::vector<Entry> m_entries;  // in byte order of the names
    std::string m_names;
    std::string m_digests;
    std::vector<std::string> m_pieceDigests;  // those LoadFor gave, piece by piece
    std::size_t m_remembered = 0;  // the files the cache remembers, also when read keyed to a list
    std::vector<Output> m_outputs;
    uint64_t m_volume = 0;
    uint64_t m_fileId = 0;
    int64_t m_writtenNs = 0;  // the cache file's last modification, when its head was read
    bool m_present = false;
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
// file is left out). With `kinds` each gets its digests: from `cache` (its digests read here, at
// `indexPath`, keyed to these files, unless `rehash`) when it vouches for the file's stamp, else
// read on the call's worker threads (HashFile); a file that cannot be read, or changes while it is
// read, gets none and the log says why. So does every entry that is no regular file of its
// directory once links are resolved (a link leading out of it, a named pipe): it is listed, and
// no digest of it is taken, from the cache or from its bytes.
//
// In two steps: ListFiles makes the list and reads what the cache vouches for, and only reads:
// it logs nothing and calls no progress, so it may run beside the thread of the run.
// HashListedFiles then tells why files get no digest and reads those the cache did not vouch
// for, on the thread of the run, which the progress is called on.
//
// With `digestsLater` the files the cache vouches for get their kinds and `remember` but no
// digest texts yet (`digests` null, `digestsPending` set): a run that keeps every output as it
// is never needs them. FillCachedDigests reads them before anything is written.
struct ListedFiles {
    std::vector<ListedFile> files;
    const IndexSnapshot* snapshot = nullptr;  // whose entries `files` refer to
    // Where the stamps were read again (the search told no file identity): the statuses with the
    // stamps found then, by file, which `files` refer to instead of their entries'. Empty elsewhere.
    std::vector<platform::EntryStatus> restamped;
    std::deque<std::string> hashed;  // the digest texts of the files read this run, which `files` view
    std::vector<char> hashable;      // by file: a regular file of the directory, to take digests of
    uint64_t nameBytes = 0;          // of the files' names
    bool digestsPending = false;
    // What ListFiles leaves to HashListedFiles: why a file gets no digest (by file, in the
    // files' order), and the files to read.
    std::vector<std::pair<std::size_t, std::string>> refused;
    std::vector<std::size_t> toHash;
};
ListedFiles ListFiles(const IndexSnapshot& snapshot, unsigned kinds, ChecksumCache& cache, const CString& indexPath,
                      bool rehash, bool digestsLater = false);
void HashListedFiles(ListedFiles& listed, unsigned kinds, const HashProgressFunction& progress, ExtraReport& report);
// Gives the files that ListFiles left without digest texts those of the cache, read
// again; a file the cache no longer vouches for (replaced meanwhile by another run's) is read on
// the workers, and counted in `report`.
void FillCachedDigests(ListedFiles& gathered, unsigned kinds, ChecksumCache& cache, const CString& indexPath,
                       const HashProgressFunction& progress, ExtraReport& report);

// The outputs recorded in the cache (its head, LoadOutputs) that `outputs` turn off and that are
// still the library's own by their stamp and bytes: this run removes them. Read before the
// directory, so that no listing of the run shows them.
std::vector<std::string> OwnOutputsTurnedOff(const ExtraOutputs& outputs, const ChecksumCache& cache,
                                             const CString& indexPath);
// The names that the listings leave out: the outputs `outputs` turn on, those this run removes
// (`removed`), and the cache while anything is on or a cache of this directory is there. A file of
// the name of an output that is off and that the library did not write is a data file like any
// other: the user's, listed, never touched.
std::vector<std::string> ExtraOutputNames(const ExtraOutputs& outputs, const ChecksumCache& cache,
                                          const std::vector<std::string>& removed);

// The names of outputs the library may write that this run does not (00Index when `listing` is
// off, the outputs turned off), and the cache's.
std::vector<std::string> OutputsNotWritten(const ExtraOutputs& outputs, bool listing);
// Removes the temporary files that dead writers of `names` left, among those the snapshot's read
// of the directory found.
void RemoveDeadWritersTemporaries(const IndexSnapshot& snapshot, const CString& indexPath,
                                  const std::vector<std::string>& names);
// Opens an output among the temporaries a snapshot found beside it (null: the directory is read).
bool OpenOutput(platform::ReplacementFile& file, const CString& path, const std::vector<std::string>* temporaries);

// Writes `indexPath` + "index.json" (JSON array of objects, one per file). False when writing
// failed; the old file then stays. `placed` gets what was put in place, with its bytes' digest.
// With `compressed` its gzip copy is written beside it (compressed_copies.h).
bool WriteJsonListing(const std::vector<ListedFile>& files, const CString& indexPath, unsigned kinds,
                      const std::vector<std::string>* temporaries = nullptr,
                      platform::ReplacementFile::PlacedFile* placed = nullptr, bool compressed = false);
// Writes the checksum file of `kind` with every file that has digests; `rows` is their number.
bool WriteChecksumFile(const std::vector<ListedFile>& files, const CString& indexPath, platform::HashKind kind,
                       int64_t& rows, const std::vector<std::string>* temporaries = nullptr,
                       platform::ReplacementFile::PlacedFile* placed = nullptr);

// What the run of these outputs reads before it writes anything: the listed files (ListFiles,
// without digest texts), and which outputs of the last run are still the library's own. None of
// it depends on the two index files, so it may be made on a thread of its own while they are
// written; it logs nothing and calls no progress.
struct ExtraOutputsCheck {
    ListedFiles gathered;
    bool sameFiles = false;  // the cache vouches for every file listed and remembers no other
    std::vector<const ChecksumCache::Output*> recorded;  // the outputs asked for that it records
    std::vector<char> owned;                             // by `recorded`: still the library's own
    bool made = false;
};
void CheckExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& outputs,
                       ChecksumCache& cache, ExtraOutputsCheck& check);

// The whole run of these outputs after the two index files: gathers the snapshot's files, removes
// `removals` (OwnOutputsTurnedOff), writes what `outputs` ask for, recording each as the run's
// own only once its own file is seen in place, and keeps the cache (removed when nothing is on
// and nothing is left on record). False when a file could not be written or removed;
// `failures` then gets one text per file ("<path>: <reason>"). `checked`, when made, is what
// CheckExtraOutputs read for these outputs and `cache` since the snapshot; else it is read here.
bool WriteExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& outputs,
                       ChecksumCache& cache, const std::vector<std::string>& removals,
                       const HashProgressFunction& progress, ExtraReport& report, std::vector<std::string>& failures,
                       ExtraOutputsCheck* checked = nullptr);

// Texts of these files, for the writers and their tests.
// A name as a JSON string's content: valid UTF-8 as it is, with JSON's escapes; bytes that are
// not UTF-8 as U+FFFD, by platform::AppendValidUtf8. True when the name was valid UTF-8.
bool AppendJsonString(std::string& out, std::string_view text);
// A name percent-encoded byte by byte outside RFC 3986's unreserved characters.
void AppendPercentEncoded(std::string& out, std::string_view name);
// A time as HTTP writes it (reports/ttime.h).
using reports::AppendHttpTimeText;
using reports::HttpTimeText;
// One line of a checksum file as GNU coreutils writes it: "HEX  NAME\n", or, for a name that
// holds a backslash, a line feed or a carriage return, "\HEX  NAME\n" with those escaped.
void AppendChecksumLine(std::string& out, std::string_view hex, std::string_view name);
// A name in the escaped form of checksum lines: backslash, line feed and carriage return as "\\",
// "\n" and "\r", every other byte as it is.
void AppendEscapedName(std::string& out, std::string_view name);

}  // namespace repman::storage_index
