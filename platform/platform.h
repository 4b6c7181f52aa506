// The one seam to the operating system.
//
// Every path here is a Windows path text ("D:\Data\Reports\", "Z:\tmp\x.txt", "sub\file"). On
// Windows the texts go to the Win32 calls as they are. On POSIX they are translated only when they
// touch the file system: a drive letter maps to a host directory (REPMAN_DRIVE_<letter>; Z: defaults
// to "/", C: to $XDG_DATA_HOME/repman/drive_c, made on demand), backslashes become slashes, and a
// relative text stays relative to the process's current directory. A text that maps to no
// directory (an unknown drive, a UNC path) makes the operation fail as a missing drive would.
//
// Text handed to the writers below uses "\n" for a line end; the platform's line end (CR LF on
// Windows, LF on POSIX) is what reaches the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace repman::platform {

// ---- Paths and the process ------------------------------------------------------------------

// Room for a path in the fixed buffers of the Windows calls, terminator included.
inline constexpr uint32_t kMaxPath = 260;

// The temporary directory, ending with a backslash, with the answer of GetTempPathA given room for
// `room` characters, terminator included: its length when it fits (then `path` holds it), a number
// of `room` or more when it does not fit, 0 when it cannot be obtained.
uint32_t GetTempPath(uint32_t room, std::string& path);

// Full path of the executable of this process. False when it cannot be read or does not fit in
// kMaxPath characters, terminator included; `path` is then left empty.
bool GetModuleFileName(std::string& path);

// The process's current directory as a path text, without a final separator unless it is a root.
std::string GetCurrentDirectory();

// The file-system path that a path text stands for: on Windows the text itself, on POSIX the
// translated host path (empty when the text maps to no host directory). For showing users where
// files are; everything else passes path texts to the operations below.
std::string NativePath(const std::string& path);

// While one lives on this thread, the paths of one operation are translated on one look at the
// stored drive maps (POSIX), taken at the first path: a map stored meanwhile holds from the next
// operation on, not half way through this one. Nested ones share the outermost one's look.
class SteadyDriveMaps {
public:
    SteadyDriveMaps();
    ~SteadyDriveMaps();
    SteadyDriveMaps(const SteadyDriveMaps&) = delete;
    SteadyDriveMaps& operator=(const SteadyDriveMaps&) = delete;
};

// ---- Directories and files ------------------------------------------------------------------

// Makes one directory level (_mkdir). False when it exists already or cannot be made.
bool MakeDirectory(const std::string& path);

// Makes `path` the current directory of the whole process (_chdir). False when it cannot be entered.
bool ChangeDirectory(const std::string& path);

// Makes one directory (CreateDirectoryA with default security). False when it exists or fails.
bool CreateDirectory(const std::string& path);

// Copies a file (CopyFileA). With `failIfExists` false an existing target is overwritten. A file
// is never copied onto itself.
bool CopyFile(const std::string& existingFile, const std::string& newFile, bool failIfExists);

// Whether `path` names an existing directory.
bool IsDirectory(const std::string& path);

// Whether `path` can be opened for reading (fopen "r" followed by fclose at once). A directory
// does not count, as on Windows.
bool CanOpenForReading(const std::string& path);

// ---- Directory search -----------------------------------------------------------------------

struct FoundEntry {
    std::string name;      // as the directory spells it
    std::string fullPath;  // absolute form of the searched directory + "\" + name
    bool isDirectory = false;
    bool isLink = false;   // a symbolic link or junction; a link to a directory is both
};

// A search of one directory by a search text: a directory text followed directly by a pattern
// ("D:\Data\*.*", "D:\Data*.??o", "*.obs"). Wildcards: "*" any run of characters, also none, "?"
// one character; letter case does not count; "*.*" matches every name, also one without a dot.
// "." and ".." are never yielded. Entries come in the order the directory yields them. On POSIX a
// name that holds a backslash is never yielded: no path text can name it (the backslash is a
// separator there), and no Windows directory can hold it.
//
// The names found come in one of two forms. In the code page (the default) they are path texts
// like any other; on Windows a name that the ANSI code page cannot hold is then never yielded,
// since no path text could name it. In UTF-8 every name comes, whatever it holds, and
// `fullPath` is UTF-8 as a whole: on POSIX that is the bytes as they are in both forms, on Windows
// the directory read as UTF-16 and converted. Only FileStatusReader takes such paths back.
enum class FoundNames { CodePage, Utf8 };

class DirectorySearch {
public:
    DirectorySearch();
    ~DirectorySearch();
    DirectorySearch(const DirectorySearch&) = delete;
    DirectorySearch& operator=(const DirectorySearch&) = delete;

    // Starts a new search (closing any earlier one). False when nothing matches or the directory
    // cannot be read. The search text is a path text.
    bool Start(const std::string& searchText, FoundNames names = FoundNames::CodePage);
    // The next matching entry. False when there is none left.
    bool Next(FoundEntry& entry);
    void Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- One directory's names -----------------------------------------------------------------

// The names of one directory, read in one pass, and probes of its files relative to the directory
// opened once: asking about many names of one directory then costs little more per name than
// the name itself.
class DirectoryListing {
public:
    enum class Kind { File, Directory, Other };  // Other: a link, a device, or not known

    DirectoryListing();
    ~DirectoryListing();
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;

    // Calls `each` with every name of `directory` (a directory text ending with a separator, or
    // empty for the current directory) but "." and "..", as the directory spells it, and with
    // its kind. False when the directory cannot be read; the directory stays open for the probes.
    bool Read(const std::string& directory, const std::function<void(std::string_view name, Kind kind)>& each);

    // Questions about names of the directory read, from one thread of several that may ask at
    // once: each Probe holds the directory open on its own, so the threads share nothing.
    class Probe {
    public:
        explicit Probe(const DirectoryListing& listing);
        ~Probe();
        Probe(const Probe&) = delete;
        Probe& operator=(const Probe&) = delete;

        // Whether `name` in that directory can be opened for reading, as CanOpenForReading of
        // the whole path says at this moment.
        bool CanOpenForReading(const std::string& name) const;
        // The same for a name spelled exactly as listed with `kind`: a directory is not looked
        // at again; on POSIX a regular file is checked for the right to read it, one call where
        // opening and closing are two.
        bool CanOpenForReading(const std::string& name, Kind kind) const;

    private:
        const DirectoryListing& m_listing;
        int m_directory = -1;  // POSIX: this probe's own descriptor of the directory
    };

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- File status ----------------------------------------------------------------------------

struct FileStatus {
    int64_t creationTime = 0;  // seconds since 1970-01-01 00:00:00 UTC
    int64_t size = 0;          // bytes
};

// Creation time (the birth time where the file system reports it, else the last modification
// time) and size. False when the file cannot be read.
bool GetFileStatus(const std::string& path, FileStatus& status);

// Status of many files in turn, most of them in one directory, as GetFileStatus gives it. The
// directory of the last file is kept open, so a file beside it is found without looking up the
// whole path again; the reader is meant for one pass over a list, not to be kept. The paths are
// those a DirectorySearch yields with FoundNames::Utf8 (on Windows UTF-8, so that every file can
// be named; ASCII path texts are the same in both forms).
class FileStatusReader {
public:
    FileStatusReader();
    ~FileStatusReader();
    FileStatusReader(const FileStatusReader&) = delete;
    FileStatusReader& operator=(const FileStatusReader&) = delete;

    bool Get(const std::string& path, FileStatus& status);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- One directory read with every file's status -------------------------------------------

// The status of every listed file is held for a whole run, so these two are laid out on 4-byte
// bounds: 12 bytes a time instead of 16, 60 bytes a status instead of 72, with no padding between.
// Copy their 8-byte fields, never bind a reference or a pointer to one (`const auto&`, std::max,
// a test macro): on 64-bit machines such a field may lie off its natural alignment.
#pragma pack(push, 4)

// A time of the file system: seconds since 1970-01-01 00:00:00 UTC (rounded down) and the
// nanoseconds within that second, 0 to 999,999,999.
struct FileTime {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
};

// All a listing or a check of a file for changes needs of its status, read in one call.
struct EntryStatus {
    int64_t size : 62 = 0;   // bytes
    // 1 when the directory entry is itself a regular file, its own status read, no link followed
    // (POSIX, from a directory read); 0 when not known so: a link, or a read that cannot tell.
    int64_t regularEntry : 2 = 0;
    FileTime creation;       // birth time where the file system reports it, else the modification time
    FileTime modification;
    FileTime statusChange;   // POSIX: the inode change time; Windows: the modification time (the search reports none)
    uint64_t device = 0;     // POSIX: the device of the file; Windows: 0
    uint64_t fileId = 0;     // POSIX: the inode number; Windows: 0
};

#pragma pack(pop)
static_assert(sizeof(FileTime) == 12 && sizeof(EntryStatus) == 60, "status fields are packed without padding");

// The full status of one file, as GetFileStatus finds it (links followed), of a path as a
// DirectorySearch with FoundNames::Utf8 yields it. False when it cannot be read or `path` names a
// directory.
bool GetEntryStatus(const std::string& path, EntryStatus& status);

// Where the status of one name of a directory read goes. `name` is the caller's copy of the name,
// ending with a zero byte, and stays valid with `status` and `present` until the read has ended.
struct StatusSlot {
    const char* name = nullptr;
    EntryStatus* status = nullptr;
    bool* present = nullptr;  // set true once the status is read and the entry is no directory
};

// One directory read once, with the status of each wanted name read once: the one pass that every
// index file of a run is made from. On POSIX the names come from large getdents64 reads and their
// statuses from one statx each, on worker threads that start while the directory is still being
// read; on Windows the directory search itself reports the status (FindFirstFileExW), so no file
// is asked again.
//
// `directory` is a directory text ending with a separator, or empty for the current directory.
// Names come in UTF-8 (on POSIX their bytes as they are), in the order of the directory; "." and
// ".." never come, nor an entry the directory already marks as a directory, nor (POSIX) a name
// holding a backslash, which no path text can name. `wanted` is called on the caller's thread for
// each other name (its bytes are followed by a zero byte): it returns an empty slot to pass the
// name over. A name whose status cannot be read (gone since the directory was read) or that turns
// out to be a directory (a link to one) keeps `*present` false. `threads` 0:
// BlockPipeline::DefaultThreads().
//
// False when the directory cannot be opened (nothing is then asked) or reading it failed part way
// (what was asked is then no whole listing of it). `fullPrefix` gets the absolute drive form of the
// directory with a final backslash, in UTF-8, as the search's full paths hold it.
//
// `namesRead`, when given, is called on the caller's thread once the directory has been read to
// its end and `wanted` has seen every name, but possibly before the statuses are all in: the
// caller can order the names meanwhile, touching no status and no `present` flag. Its argument is
// how many threads the caller may use for that: the threads of the read, whose status reads are
// done or nearly so by then. It is not called when reading the directory failed.
using NamesReadFunction = std::function<void(unsigned freeThreads)>;
bool ReadDirectoryStatuses(const std::string& directory, const std::function<StatusSlot(std::string_view name)>& wanted,
                           std::string& fullPrefix, unsigned threads = 0, const NamesReadFunction& namesRead = {});

// The text of a long list of files, made block by block on a few worker threads while the caller
// takes the blocks' texts in list order. Each worker reads the statuses it needs with a
// FileStatusReader of its own, at the moment it makes the block, so a file gone or changed before
// then is seen as it then is. The caller gets exactly the text that one thread making the blocks
// one after another would give. The threads start with the pipeline and are joined when it is
// destroyed, so they live only as long as the one call that made it. Workers run at most a window
// of blocks ahead of the caller, so memory stays the same whatever the length of the list. A list
// too short to be worth a thread, a machine with one processor, or threads that cannot be started
// make the pipeline make each block on the caller's thread when it is taken.
// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();

class BlockPipeline {
public:
    // Threads used when none are asked for: the processors this process may use, at most this
    // many, since the status reads of one directory gain little beyond that.
    static constexpr unsigned kMaxThreads = 8;
    // Items of one block; a list of fewer than two blocks starts no thread.
    static constexpr std::size_t kBlockSize = 256;

    // Appends the text of the items first .. first + count - 1 to `text`. Called on several
    // threads at once, each with its own reader, for different blocks; it must touch nothing
    // that another call changes.
    using MakeBlock =
        std::function<void(std::size_t first, std::size_t count, FileStatusReader& statuses, std::string& text)>;

    // `threads` 0: DefaultThreads(), or ProcessorThreads() for one item a block (a whole file to
    // hash: work that keeps a processor busy by itself, unlike a status read); `blockSize` 0:
    // kBlockSize (tests use small ones).
    BlockPipeline(std::size_t items, MakeBlock make, unsigned threads = 0, std::size_t blockSize = 0);
    ~BlockPipeline();  // stops and joins the workers
    BlockPipeline(const BlockPipeline&) = delete;
    BlockPipeline& operator=(const BlockPipeline&) = delete;

    // The text of the next block, valid until the next call; false when every block has been
    // taken. An exception that `make` threw comes out here, on the caller's thread.
    bool Next(const std::string*& text);

    // From now on a block's text, once taken, stays valid past the next Next, until Release hands
    // it back: for a second thread that writes a part of each block while the caller goes on with
    // the next. Blocks are handed back in the order they were taken, each once; workers make no
    // block into a slot whose text is still held. Asked before the first Next. False when the
    // blocks are made on the caller's thread, whose one text each Next replaces.
    bool HoldTaken();
    // Hands back the oldest block taken since HoldTaken that is not yet handed back. Any thread
    // may call it, one at a time.
    void Release();

    // The worker threads running for this pipeline (0: blocks are made on the caller's thread).
    unsigned Threads() const;

    // The thread count used when none is asked for, on this machine.
    static unsigned DefaultThreads();
    // Every processor this process may use, without the cap: for work bound by the processor.
    static unsigned ProcessorThreads();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- File stamps and hashing ---------------------------------------------------------------

// What tells whether a file may have changed since it was last looked at: its size, its times
// to the resolution the file system keeps, and which file it is. A file rewritten in place with
// its size and modification time put back still differs in its change time.
struct FileStamp {
    int64_t size = 0;
    int64_t modifiedNs = 0;     // last modification, nanoseconds since 1970-01-01 UTC
    int64_t changedNs = 0;      // last status change (POSIX ctime; Windows ChangeTime)
    int64_t createdSeconds = 0; // as FileStatus::creationTime
    uint64_t volume = 0;        // device; Windows volume serial number
    uint64_t fileId = 0;        // inode; Windows file index
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file, links followed, without reading it; the path as FileStatusReader
// takes it. False when it is gone, cannot be looked at or is not a regular file. On Windows the
// file is opened for its attributes alone (no data access), since the directory search tells
// neither the change time nor the file identity.
bool GetFileStamp(const std::string& path, FileStamp& stamp);

// The digests the index can publish. A set of kinds is a bit mask of 1 << kind.
enum class HashKind : unsigned { Md5 = 0, Sha1 = 1, Sha256 = 2, Sha512 = 3 };
inline constexpr unsigned kHashKindCount = 4;
inline constexpr unsigned HashBit(HashKind kind) { return 1u << static_cast<unsigned>(kind); }

// The digests of every kind of a set over one stream of bytes, fed once.
class MultiHash {
public:
    explicit MultiHash(unsigned kinds);
    ~MultiHash();
    MultiHash(const MultiHash&) = delete;
    MultiHash& operator=(const MultiHash&) = delete;

    // False when a digest could not be made (the library refused); nothing is then finished.
    bool Ok() const;
    void Update(const void* data, std::size_t size);
    // Lower-case hexadecimal digests by kind; empty for kinds not in the set. Once only.
    std::vector<std::string> Finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The outcome of hashing one file.
struct FileHashes {
    std::vector<std::string> hex;  // by kind, as MultiHash::Finish
    uint64_t bytesRead = 0;
    std::string failure;           // why there are no digests, for the log; empty on success
};

// Reads the regular file `path` (a path as FileStatusReader takes it) from start to end in large
// sequential reads and hashes it with every kind of `kinds` in that one read. True with the
// digests only when the file opened is the one `expected` describes, and its stamp after the
// read and the bytes read still agree with it: a file that changed, was replaced or cut while it
// was read gets no digest. The open never waits: a named pipe or device in the file's place is
// refused, not read.
bool HashFile(const std::string& path, unsigned kinds, const FileStamp& expected, FileHashes& out);

// Whether the entry `name` of `directory` (a directory text ending with a separator, as a
// snapshot's prefix is, UTF-8 as FileStatusReader takes it) is a regular file that lies inside
// that directory once links are resolved: an entry that is itself a file, or a link (a
// junction or symbolic link on Windows) whose final target lies in the directory or below it.
// Inside with that file's stamp, links followed; else which of the others, with `why` for the log
// (a link whose way cannot be resolved counts as leading out).
enum class EntryPlace { Inside, Outside, NotRegularFile, Gone };
EntryPlace StampInside(const std::string& directory, const std::string& name, FileStamp& stamp, std::string& why);

// StampInside for many entries of one directory: the directory is opened once, so an entry that
// is itself a regular file costs one status read of its name alone, not of its whole path; only
// a link is resolved as StampInside resolves it. Where a directory cannot be opened so (Windows),
// each entry is checked by StampInside.
class DirectoryEntryCheck {
public:
    explicit DirectoryEntryCheck(const std::string& directory);
    ~DirectoryEntryCheck();
    DirectoryEntryCheck(const DirectoryEntryCheck&) = delete;
    DirectoryEntryCheck& operator=(const DirectoryEntryCheck&) = delete;

    // As StampInside(directory, name, stamp, why).
    EntryPlace StampInside(const std::string& name, FileStamp& stamp, std::string& why) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The identity of a directory (volume and file id, as FileStamp holds them): what tells one
// directory from a copy of it elsewhere. False when it cannot be looked at or is not known there.
bool GetDirectoryIdentity(const std::string& directory, uint64_t& volume, uint64_t& fileId);

// Wall-clock time now, nanoseconds since 1970-01-01 UTC, on the clock the file times follow.
int64_t NowNs();

// Removes a file of the index directory that this system wrote (a checksum file of a kind
// turned off). True when it is gone afterwards, also when it was not there.
bool RemoveFile(const std::string& path);

// Reads a small file of the index directory whole (the checksum cache), at most `limit` bytes.
// False when it is missing, larger, not a regular file or cannot be read.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes);

// Reads a file of the index directory (the checksum cache) from its start in pieces of at most
// 64 KiB, handing each to `take`, which returns false to stop. Nothing is read of a file larger
// than `limit` bytes, a missing one or one that is no regular file: false then, and when a read
// fails; true when the file was read to its end or `take` stopped.
bool ReadFileInPieces(const std::string& path, uint64_t limit, const std::function<bool(std::string_view)>& take);

// ---- Local time -----------------------------------------------------------------------------

// Seconds since 1970-01-01 00:00:00 UTC of a local calendar time of this machine, daylight saving
// worked out from the date. False when the time cannot be represented.
bool LocalTimeToUtcSeconds(int year, int month, int day, int hour, int minute, int second,
                           int64_t& utcSeconds);

// ---- Accounting file ------------------------------------------------------------------------

// A file opened for appending and held exclusively: a second opener of the same file, in this
// process or another, waits for it to be closed, up to kHeldWaitMilliseconds.
class ExclusiveAppendFile {
public:
    // How long Open waits for another writer that holds the file: far longer than a record takes
    // (a write and a flush to the disk), short enough for a caller on a host's event thread.
    static constexpr unsigned kHeldWaitMilliseconds = 2000;

    ExclusiveAppendFile();
    ~ExclusiveAppendFile();  // closes
    ExclusiveAppendFile(const ExclusiveAppendFile&) = delete;
    ExclusiveAppendFile& operator=(const ExclusiveAppendFile&) = delete;

    // Opens or creates `path` without truncating it; while another opener holds it, waits for it
    // to let go. False when it cannot be opened or is still held after the wait.
    bool Open(const std::string& path);
    // After a failed Open: whether it failed because another opener held the file.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // Appends `text` at the end in one piece and flushes it to the disk; a file that does not end
    // with a line end (an earlier writer died part way through a line) gets one first, so that
    // `text` starts a line of its own. When the write fails or comes up short (a full disk, the
    // file size limit) the file is cut back to its length before the call, and the answer is
    // false; a file that this open created is removed again then, so a failed first record leaves
    // no empty file behind.
    bool AppendWhole(const std::string& text);
    // False when closing reported an error.
    bool Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
    bool m_heldElsewhere = false;
};

// ---- Index files ----------------------------------------------------------------------------

// A text of the report manager (headers, the generator text) as the index files hold it: UTF-8,
// the encoding of the names in them. On Windows converted from the ANSI code page; on POSIX the
// bytes as they are.
std::string PageText(const std::string& text);

// Temporary files of ReplacementFile have names of one reserved form: the target's name, ".~",
// the writer's host (its host name, or on Windows its computer name, with every byte other than
// a letter, a digit or '-' as '_'), "~", the writer's process id in decimal, "-", a unique part in
// hexadecimal digits, ".tmp" ("index.htm.~station1~4711-1f.tmp"). Several hosts may write into
// one shared directory, and a process id tells nothing about another host's processes. The older
// form without the host ("index.htm.~4711-1f.tmp") is still recognised. Nothing else is ever given
// such a name by this system, and the directory listings leave every name of either form out.
bool IsReplacementTemporaryName(const std::string& name);
std::string ReplacementTemporaryName(const std::string& targetName, const std::string& host, unsigned long processId,
                                     unsigned long long unique);

// The name of this host as the system gives it now: the host name (POSIX), the computer name
// (Windows); empty when it cannot be had.
std::string HostName();

// A temporary file older than this is taken as left over whatever its process id says: no run
// writes one file for that long, and process ids come round again.
inline constexpr int64_t kStaleTemporarySeconds = 24 * 60 * 60;

// Makes the renames of several ReplacementFile commits durable together: a commit given it puts
// its file in place at once but leaves the sync that makes the rename last to Sync, which syncs
// each directory once for all the files renamed into it. Sync runs when it goes, too, so a rename
// made is never left unsynced by a caller that returns early.
class DirectorySync {
public:
    DirectorySync();
    ~DirectorySync();
    DirectorySync(const DirectorySync&) = delete;
    DirectorySync& operator=(const DirectorySync&) = delete;

    // Makes every rename of the commits given this object since the last Sync durable.
    void Sync();

private:
    friend class ReplacementFile;
    struct State;
    std::unique_ptr<State> m_state;
};

// A file that replaces `path` as a whole: written to a temporary file beside it and renamed over
// it by Commit, so readers see the old or the new file and never a half. Destroyed without a
// successful Commit, it removes its temporary file and leaves `path` as it was. Opening removes the
// temporary files of the same target that earlier writers left behind when they died: those of
// the reserved form of this host (or of the older form) whose process is gone, and those of any
// host that are older than kStaleTemporarySeconds; no other file is touched.
class ReplacementFile {
public:
    ReplacementFile();
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file. False when it cannot be made.
    bool Open(const std::string& path);
    // The same for a caller that has just read the directory of `path` itself: of what earlier
    // writers left, only `temporaries` (names of the reserved form the caller found there) are
    // looked at, so the directory is not read once more. Windows asks its search for the names of
    // the form alone, and takes no list.
    bool Open(const std::string& path, const std::vector<std::string>& temporaries);
    // Buffers and writes text. False once any write has failed.
    bool Write(std::string_view text);
    // Buffers and writes bytes as they are, line feeds too (a compressed file).
    bool WriteBytes(std::string_view bytes);
    // Gives the file this modification time (nanoseconds since 1970-01-01 UTC) when Commit puts it
    // in place, so that it appears with it: a copy then carries the time of its original.
    void SetModificationTime(int64_t modifiedNs);
    // From now on the bytes that reach the file (with the platform's line ends) are hashed, for
    // the PlacedFile that Commit gives.
    void DigestBytes();
    // The first half of Commit on its own: writes out what is buffered and brings the file's
    // bytes to the disk, so that Commit then only has to put it in place. It may run on another
    // thread than the writer's (never at the same time as another call on this file), so that
    // two files reach the disk side by side. False when a step failed; Commit then fails too.
    bool WriteOut();
    // Writes out what is buffered and starts bringing the file's bytes to the disk without
    // waiting for them, so that the WriteOut of files started this way one after another waits
    // little more than for one. False once a write has failed.
    bool StartWriteOut();
    // Writes out, flushes, closes and renames over `path`. False when any step failed; the
    // temporary file is then removed and `path` is unchanged.
    bool Commit();
    // The same, telling what was put in place: the stamp of the file written, taken from its own
    // handle before the rename (which may change its change time, not which file it is), and,
    // after DigestBytes, the SHA-256 of its bytes. Another writer may rename its file over
    // `path` at any moment after: only a file at `path` of the same volume, file id and size is
    // the one written here.
    struct PlacedFile {
        FileStamp written;
        std::string sha256;
    };
    bool Commit(PlacedFile& placed);
    // The same, leaving the sync that makes the rename durable to `sync`.
    bool Commit(PlacedFile& placed, DirectorySync& sync);

private:
    bool OpenWith(const std::string& path, const std::vector<std::string>* temporaries);

    struct State;
    std::unique_ptr<State> m_state;
};

// ---- Compressed copies ---------------------------------------------------------------------

// A piece of a file's bytes deflated on its own: the pieces of one file, made on several threads
// at once and joined in their order, followed by kDeflateEnd, are one deflate stream, so a gzip
// copy of a long file costs a fraction of the time one thread would take.
struct DeflatedPiece {
    std::string bytes;  // raw deflate, ending on a byte boundary with no final block
    uint32_t crc = 0;   // CRC-32 of the file's bytes of the piece
    uint64_t size = 0;  // their number
};
// Deflates the bytes that ReplacementFile::Write puts into a file for `text` (its line ends as on
// this platform). False when the library refused; the piece is then empty.
bool DeflateText(std::string_view text, DeflatedPiece& piece);
// The block that ends a stream of pieces: empty and final.
inline constexpr std::string_view kDeflateEnd{"\x03\x00", 2};
// The CRC-32 of two runs of bytes one after the other, from the CRC of each and the second's length.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize);
// The bytes of a gzip file of one member, at most `limit` of them. False when it is no whole
// gzip member, has anything after it or holds more.
bool Gunzip(std::string_view gz, std::size_t limit, std::string& bytes);

// ---- Text for people ------------------------------------------------------------------------

// `bytes` appended to `out` as valid UTF-8: a valid sequence as it is, each maximal ill-formed
// subpart (a byte that starts no sequence, or a sequence cut short by a byte that cannot follow)
// as one U+FFFD, the rule browsers and Python's decoder share. Every text for people and scripts
// takes names through it; only the checksum files keep a name's exact bytes.
void AppendValidUtf8(std::string& out, std::string_view bytes);
// Whether AppendValidUtf8 would append `bytes` unchanged.
bool IsValidUtf8(std::string_view bytes);
// Removes the temporary files of the target `path` that dead writers left, as opening a
// ReplacementFile for it does, without writing it: for outputs that a run does not write (turned
// off). `temporaries` as Open takes them, or null to read the directory.
void RemoveLeftoverTemporaries(const std::string& path, const std::vector<std::string>* temporaries);

// For tests: a function that every ReplacementFile::Commit of the process calls with the target's
// path text just before its rename, just after it, and once the rename is durable, so a test can
// put another writer's file in place at exactly that moment, or see in which order the files of a
// run were put in place and made to last. Null (the default) for none; set it while no Commit runs.
enum class CommitStep { BeforeRename, AfterRename, RenameSynced };
using CommitHook = std::function<void(const std::string& path, CommitStep step)>;
void SetCommitHookForTests(CommitHook hook);
// Calls the hook, if one is set (for the two sides of ReplacementFile).
void RunCommitHook(const std::string& path, CommitStep step);
// For tests: waits until the files that commits put out of place are closed. On POSIX a commit
// holds the file it replaces open across the rename and hands it to a thread of the process that
// closes it, so that freeing its blocks is not part of the call; this waits for that thread.
void WaitForReleasedFilesForTests();

// ---- The last failure of this thread --------------------------------------------------------

// The kind of a failure, so that a caller can act on it without reading the text. The numbers
// are those of the C interface's REPMAN_* failure codes and never change; new kinds are only ever
// appended.
enum class FailureCode : int32_t {
    Ok = 0,
    NotStarted = 1,        // no manager: not started, or stopped
    InvalidArgument = 2,   // an argument refused before anything was done
    BufferTooSmall = 3,    // the caller's buffer cannot hold the text
    NotFound = 4,          // a file, a directory or a drive that is not there
    NotADirectory = 5,     // something other than a directory where one must be
    Permission = 6,        // the system denied access
    ReadOnly = 7,          // a read-only file system or store
    NoSpace = 8,           // the disk or the quota is full
    FileTooLarge = 9,      // the file-size limit
    Busy = 10,             // another process or writer holds it
    DamagedStore = 11,     // the settings store is damaged or no settings database
    NothingToIndex = 12,   // no data file to list
    Io = 13,               // a read or write failed for another reason
    NoMemory = 14,
    SwitchedOff = 15,      // both index switches are off
    IsADirectory = 16,     // a directory where a file must be
    NameTooLong = 17,      // a path or name longer than the system takes
    StoreUnavailable = 18, // the settings store cannot be opened at all
    Internal = 19,         // an unexpected failure inside the library
};

// Why the last failed operation on the calling thread failed, in English, as one line
// ("<operation>: <subject>: <reason>"), with its code. It is written where the failure is found:
// every LogFailure below writes it too, whether or not the log is on, so the log, the command line
// and the C interface all give the same reason. An interface operation clears it when it starts
// and when it succeeds, so after a success it is empty and its code FailureCode::Ok. Text only: it
// never fails or throws.
//
// The subject is the caller's input or a path, echoed; the record holds valid UTF-8 on POSIX (each
// ill-formed part of the subject as U+FFFD, AppendValidUtf8) and at most 2,047 bytes: a longer
// record shortens the subject in its middle, and keeps the operation and the reason whole.
void ClearLastFailure();
void SetLastFailure(FailureCode code, std::string_view operation, std::string_view subject, std::string_view reason);
// "<operation>: <reason>", for a failure that has no subject of its own.
void SetLastFailure(FailureCode code, std::string_view operation, std::string_view reason);
// Refusals of an argument: the code is FailureCode::InvalidArgument.
void SetLastFailure(std::string_view operation, std::string_view subject, std::string_view reason);
void SetLastFailure(std::string_view operation, std::string_view reason);
// The record as it stands, valid until the thread's next operation; empty when its last operation
// did not fail or said no reason.
const char* LastFailure();
FailureCode LastFailureCode();

// ---- The failure log ------------------------------------------------------------------------

// Failures that operations pass over, or report only as -1, each as one line, when the host asks
// for it with REPMAN_LOG: "stderr", "syslog" (POSIX), "debug" (Windows: OutputDebugStringA), or
// the path of a file to append to. Unset or empty, nothing is logged and a call costs the test of
// one flag. A line is written in one piece and never waited for: a full pipe, a full disk or a
// log that cannot be opened loses the line, and never fails or stops the operation. The setting is
// read once per process (per load of the library). Bytes below 0x20 and 0x7F in the texts are
// shown as \xHH, so a file name cannot forge a line.
//
// A line reads "<local time> repman[<pid>]: <operation>: <subject>: <reason>", and the part after
// "]: " is what the thread's last-failure record then holds.

// The calling thread's last system error, as the failed call left it: taken at once, formatted
// only when a line is written.
struct SystemError {
    int number = 0;              // errno
    unsigned long windows = 0;   // GetLastError() on Windows, 0 elsewhere
};
SystemError LastSystemError();
// The code of a system error, as the side's system names it (errno; on Windows the Win32 error
// when there is one).
FailureCode CodeOfSystemError(SystemError error);

bool LogEnabled();
// With a system error the code is the error's (CodeOfSystemError); with a text reason the caller
// names it, and a text without one counts as FailureCode::Io.
void LogFailure(std::string_view operation, std::string_view subject, std::string_view reason,
                FailureCode code = FailureCode::Io);
void LogFailure(std::string_view operation, std::string_view subject, SystemError error);
// As LogFailure, with a path text as the subject; on POSIX the host path it stands for is shown too.
void LogPathFailure(std::string_view operation, const std::string& pathText, std::string_view reason,
                    FailureCode code = FailureCode::Io);
void LogPathFailure(std::string_view operation, const std::string& pathText, SystemError error);

}  // namespace repman::platform
