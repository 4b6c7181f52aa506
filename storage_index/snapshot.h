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

// One file as the run saw it.
struct SnapshotEntry {
    // The name's UTF-8 bytes as the directory holds them; they live as long as the snapshot.
    std::string_view Name() const { return nameView; }

    std::string_view nameView;  // set by the snapshot alone; read through Name()
    platform::EntryStatus status;  // read once, when the directory was read
    uint32_t directory = 0;        // which of the snapshot's directories holds it (IndexSnapshot::Prefix)
};
// One is held per listed file for the whole run: whether its status was read is kept beside the
// entries (every entry of a row has one), so that the entry carries no padding.
static_assert(sizeof(SnapshotEntry) <= 80, "a snapshot entry stays small");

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
        // An entry may straddle two cache lines; a name is asked for only once its entry has had
        // time to arrive, or reading the name's address would wait for the entry.
        if (row + kPrefetchEntries < m_rowCount) {
            const char* entry = reinterpret_cast<const char*>(&Row(row + kPrefetchEntries));
            PrefetchLine(entry);
            PrefetchLine(entry + sizeof(SnapshotEntry) - 1);
        }
        if (row + kPrefetchNames < m_rowCount) PrefetchLine(Row(row + kPrefetchNames).nameView.data());
    }

    // The absolute form of the entry's directory with a final backslash, in UTF-8.
    const std::string& Prefix(const SnapshotEntry& entry) const { return m_prefixes[entry.directory]; }
    // The entry's full path: Prefix followed by the name.
    std::string FullPath(const SnapshotEntry& entry) const;

private:
    std::string_view Keep(std::string_view name);  // a copy of the name, followed by a zero byte
    SnapshotEntry& NewEntry();
    SnapshotEntry& Entry(std::size_t i) { return m_entries[i / kEntryBlock][i % kEntryBlock]; }
    const SnapshotEntry& Entry(std::size_t i) const { return m_entries[i / kEntryBlock][i % kEntryBlock]; }
    bool& Present(std::size_t i) { return m_present[i / kEntryBlock][i % kEntryBlock]; }

    // How far ahead of the row being made its entry and its name are asked for.
    static constexpr std::size_t kPrefetchEntries = 32, kPrefetchNames = 16;
    // Entries in blocks that never move: the status reads write into them while more are added.
    static constexpr std::size_t kEntryBlock = 4096;

    std::vector<std::string> m_prefixes;
    struct ReadDirectory {
        std::string text;  // the directory part of the search texts
        std::vector<std::string> temporaries;
    };
    std::vector<ReadDirectory> m_read;  // the directories read to their end
    std::vector<std::unique_ptr<SnapshotEntry[]>> m_entries;
    std::vector<std::unique_ptr<bool[]>> m_present;  // per entry, in the same blocks: its status was read
    std::size_t m_entryCount = 0;
    std::vector<std::unique_ptr<char[]>> m_names;  // the names' bytes, in blocks that never move
    char* m_nameNext = nullptr;                    // the free part of the last block
    std::size_t m_nameRoom = 0;                    // its size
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
