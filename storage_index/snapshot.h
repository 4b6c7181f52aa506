// The one snapshot of the index directory that every index file of a run is made from: the
// directory read once, each file's status read once, the rows in listing order. Writers handed the
// same snapshot always agree with each other about which files there are and what they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "repman/types.h"

namespace repman::storage_index {

// One file as the run saw it.
struct SnapshotEntry {
    std::string_view name;         // UTF-8 bytes as the directory holds them; lives as long as the snapshot
    platform::EntryStatus status;  // read once, when the directory was read
    uint32_t directory = 0;        // which of the snapshot's directories holds it (IndexSnapshot::Prefix)
    bool present = false;          // the status was read; every entry of a row is present
};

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
    std::size_t Rows() const { return m_rows.size(); }
    const SnapshotEntry& Row(std::size_t row) const { return *m_rows[row]; }

    // Every present file once, in the order of the rows where it first stands.
    std::size_t Files() const { return m_unique.size(); }
    const SnapshotEntry& File(std::size_t i) const { return *m_unique[i]; }

    // The absolute form of the entry's directory with a final backslash, in UTF-8.
    const std::string& Prefix(const SnapshotEntry& entry) const { return m_prefixes[entry.directory]; }
    // The entry's full path: Prefix followed by the name.
    std::string FullPath(const SnapshotEntry& entry) const;

private:
    std::string_view Keep(std::string_view name);  // a copy of the name, followed by a zero byte

    std::vector<std::string> m_prefixes;
    std::deque<SnapshotEntry> m_entries;           // stable addresses: the status reads write into them
    std::vector<std::unique_ptr<char[]>> m_names;  // the names' bytes, in blocks that never move
    char* m_nameNext = nullptr;                    // the free part of the last block
    std::size_t m_nameRoom = 0;                    // its size
    std::size_t m_listed = 0;
    std::vector<const SnapshotEntry*> m_rows;
    std::vector<const SnapshotEntry*> m_unique;
};

}  // namespace repman::storage_index
