// The one snapshot of the index directory that every index file of a run is made from: the
// directory read once, each file's status read once, the rows in listing order. Writers handed the
// same snapshot always agree with each other about which files there are and what they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "repman/types.h"

namespace repman::storage_index {

// Entries are kept in blocks of this many bytes, laid on a boundary of as many, each with the names
// of its entries: an entry finds its name from its own address, with no pointer of its own.
inline constexpr std::size_t kSnapshotBlockBytes = 256 * 1024;

// One file as the run saw it. It lives only in a snapshot's blocks: it is never copied out of them.
struct SnapshotEntry {
    // The name's UTF-8 bytes as the directory holds them; they live as long as the snapshot.
    std::string_view Name() const {
        const auto block = reinterpret_cast<std::uintptr_t>(this) & ~static_cast<std::uintptr_t>(kSnapshotBlockBytes - 1);
        return {reinterpret_cast<const char*>(block + (nameAt & kOffsetMask)), nameAt >> kOffsetBits};
    }

    SnapshotEntry() = default;
    SnapshotEntry(const SnapshotEntry&) = delete;
    SnapshotEntry& operator=(const SnapshotEntry&) = delete;

    platform::EntryStatus status;  // read once, when the directory was read
    // Set by the snapshot alone; read through Name(): where in the entry's block the name lies
    // (the low bits) and its length in bytes (the high bits).
    uint32_t nameAt = 0;

    static constexpr unsigned kOffsetBits = 18;
    static constexpr uint32_t kOffsetMask = (uint32_t{1} << kOffsetBits) - 1;
    // No file system holds a longer name (they end at 255 UTF-16 units or 255 bytes).
    static constexpr std::size_t kLongestName = (std::size_t{1} << (32 - kOffsetBits)) - 1;
};
// One is held per listed file for the whole run: its directory is kept per run of entries and
// whether its status was read beside its name, so that the entry carries no padding.
static_assert(sizeof(SnapshotEntry) == 64, "a snapshot entry stays small");
static_assert(kSnapshotBlockBytes - 1 <= SnapshotEntry::kOffsetMask, "an entry reaches every byte of its block");

// Asks the memory for the cache line at `at`; a hint only.
inline void PrefetchLine(const void* at) {
#if defined(__GNUC__) && (defined(__x86_64__) || (defined(__i386__) && defined(__SSE__)))
    // As a statement of its own: the optimiser drops __builtin_prefetch from some loops.
    asm volatile("prefetcht0 (%0)" : : "r"(at));
#elif defined(__GNUC__)
    __builtin_prefetch(at);
#else
    (void)at;
#endif
}

class IndexSnapshot {
public:
    IndexSnapshot();  // empty: nothing listed
    ~IndexSnapshot();
    IndexSnapshot(IndexSnapshot&&) noexcept;
    IndexSnapshot& operator=(IndexSnapshot&&) noexcept;
    IndexSnapshot(const IndexSnapshot&) = delete;
    IndexSnapshot& operator=(const IndexSnapshot&) = delete;

    // The data files below `indexPath` that the patterns find, as CollectIndexFiles finds them:
    // each pattern's search text is the path text followed directly by the pattern; directories,
    // the two index files ("00Index", "index.htm", exact case) and the writers' temporary files are
    // left out; a pattern that is exactly "*.*" ends the patterns. Each directory the patterns
    // name is read once, whatever the number of patterns, and each file's status once, however
    // many patterns match it. A file whose status cannot be read then (gone since the directory
    // was read) is in no row. Rows: pattern by pattern in list order, within a pattern in byte
    // order of the names; a file that two patterns match stands in two rows.
    // `threads` 0: as many as the status reads of one directory gain from.
    // Files named in `alsoLeftOut` (exact case) are left out as the index files are: the outputs of
    // the run beside the two, while they are on.
    static IndexSnapshot Read(const CString& indexPath, const CStringArray& patterns, unsigned threads = 0,
                              const std::vector<std::string>& alsoLeftOut = {});

    // The files of a list of full paths (UTF-8, as Read's full paths are), in list order, repeats
    // kept, each status read now; a path whose status cannot be read is in no row.
    static IndexSnapshot FromPaths(const CStringArray& paths);

    // A file whose status was read elsewhere.
    struct KnownFile {
        std::string_view name;
        platform::EntryStatus status;
    };
    // The files of one directory (`prefix`, as Prefix gives it) with the statuses given, nothing
    // read, each in a row of its own in list order: for lists made without a directory read, as
    // a copy of another's rows with statuses read again. A name longer than any file system holds
    // (SnapshotEntry::kLongestName) is refused with std::length_error.
    static IndexSnapshot FromStatuses(const std::string& prefix, const std::vector<KnownFile>& files);

    // The rows the patterns found, gone files included: 0 when nothing matched, which the writers
    // refuse; a run whose files are all gone still writes files with no row.
    std::size_t Listed() const { return m_listed; }

    // The rows, in listing order.
    std::size_t Rows() const { return m_rowCount; }
    const SnapshotEntry& Row(std::size_t row) const { return Entry(m_rows.get()[row]); }

    // Every present file once, in the order of the rows where it first stands.
    std::size_t Files() const { return m_repeats ? m_unique.size() : m_rowCount; }
    const SnapshotEntry& File(std::size_t i) const { return m_repeats ? Entry(m_unique[i]) : Row(i); }

    // The writers' temporary files (of the reserved form) that the read found in the directory of
    // `path` (a path text, as the index files' paths are), or null when the snapshot did not read
    // that directory to its end: a writer there need not read it again to clear what dead writers left.
    const std::vector<std::string>* TemporariesBeside(const CString& path) const;

    // Asks the memory for the entries and the names of the rows a little after `row`: rows stand
    // in name order and their entries in directory order, so without it each row waits for
    // memory. A hint only; it changes nothing.
    void Prefetch(std::size_t row) const {
        // An entry fills one cache line of its block; a name is asked for only once its entry has
        // had time to arrive, or reading the name's place would wait for the entry.
        if (row + kPrefetchEntries < m_rowCount) PrefetchLine(&Row(row + kPrefetchEntries));
        if (row + kPrefetchNames < m_rowCount) PrefetchLine(Row(row + kPrefetchNames).Name().data());
    }

    // The absolute form of the entry's directory with a final backslash, in UTF-8.
    const std::string& Prefix(const SnapshotEntry& entry) const;
    // The entry's full path: Prefix followed by the name.
    std::string FullPath(const SnapshotEntry& entry) const;

private:
    // A new entry named `name` (at most SnapshotEntry::kLongestName bytes), in a directory of
    // m_prefixes: its number, the name kept in its block followed by a zero byte.
    uint32_t NewEntry(std::string_view name, uint32_t directory);
    // The number of an entry of this snapshot.
    uint32_t NumberOf(const SnapshotEntry& entry) const;
    SnapshotEntry& Entry(std::size_t i) { return m_entries[i / kEntryBlock].get()[i % kEntryBlock]; }
    const SnapshotEntry& Entry(std::size_t i) const { return m_entries[i / kEntryBlock].get()[i % kEntryBlock]; }
    // Whether the entry's status was read: the byte after its name, a zero until then, which ends
    // the name for the status read and is not read as part of it.
    bool& Present(std::size_t i) {
        const std::string_view name = Entry(i).Name();
        return *reinterpret_cast<bool*>(const_cast<char*>(name.data() + name.size()));
    }
    // Every entry's Present, one bit each, by entry number: read once the statuses are all in.
    std::vector<uint64_t> PresentBits(unsigned threads) const;
    // Calls `use` with the number of each entry in [first, end): numbers of no entry lie between.
    template <typename Use>
    void ForEachEntry(std::size_t first, std::size_t end, const Use& use) const;
    // How many entries have numbers in [first, end).
    std::size_t EntriesIn(std::size_t first, std::size_t end) const;

    // How far ahead of the row being made its entry and its name are asked for.
    static constexpr std::size_t kPrefetchEntries = 32, kPrefetchNames = 16;
    // Sort rows a thread keys at least: fewer cost less than the thread.
    static constexpr std::size_t kParallelKeyRows = 32 * 1024;
    // Entry numbers per block: a block's entries fill it from its start, their names from its end,
    // until the two meet; the numbers the block then has no entry for are numbers of no entry.
    // Its first slot holds the block's number, so that an entry finds its own.
    static constexpr std::size_t kEntryBlock = kSnapshotBlockBytes / sizeof(SnapshotEntry);

    std::vector<std::string> m_prefixes;
    // Which prefix the entries from a number on have, in order of the numbers.
    struct DirectoryRun {
        uint32_t first;
        uint32_t directory;
    };
    std::vector<DirectoryRun> m_directoryRuns;
    struct ReadDirectory {
        std::string text;  // the directory part of the search texts
        std::vector<std::string> temporaries;
    };
    std::vector<ReadDirectory> m_read;  // the directories read to their end
    struct FreeBlock {
        void operator()(SnapshotEntry* block) const;
    };
    // Blocks that never move: the status reads write into them while more are added.
    std::vector<std::unique_ptr<SnapshotEntry, FreeBlock>> m_entries;
    std::vector<uint32_t> m_blockEnd;  // per block: the slots in use, its first included
    std::size_t m_entryCount = 0;      // the next entry's number
    std::size_t m_nameTop = 0;         // where in the last block its lowest name begins
    std::size_t m_listed = 0;
    // The rows as entry numbers, in memory of the C heap: the sort rows of a lone pattern become
    // these in place and the block then shrinks, so that the two are never held side by side.
    struct FreeMemory {
        void operator()(void* memory) const;
    };
    std::unique_ptr<uint32_t, FreeMemory> m_rows;
    std::size_t m_rowCount = 0;
    bool m_repeats = false;            // a file stands in two rows
    std::vector<uint32_t> m_unique;    // with repeats: each file once
};

}  // namespace repman::storage_index
