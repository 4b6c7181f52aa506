// Sorting the rows of a snapshot into byte order of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "storage_index/snapshot.h"

namespace repman::storage_index {

// A row to sort, with the first eight bytes of its name as one number that orders as they do, so
// that most comparisons touch neither the entry nor the name.
struct KeyedEntry {
    uint64_t key;
    const SnapshotEntry* entry;
};

uint64_t SortKey(std::string_view name);

// Rows from which sorting on several threads pays for the second array it merges into.
inline constexpr std::size_t kParallelSortRows = 256 * 1024;

// Byte order of the names (unsigned bytes; a name before every longer name it begins). A list of
// `parallelFrom` rows or more is sorted in parts on `threads` threads and the parts merged
// pairwise, also in parallel.
void SortByName(std::vector<KeyedEntry>& rows, unsigned threads, std::size_t parallelFrom = kParallelSortRows);

}  // namespace repman::storage_index
