// Sorting the rows of a snapshot into byte order of their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace repman::storage_index {

// A row to sort: the first twelve bytes of its name as numbers that order as they do, and which
// entry it is. The names of one station and day differ within their first twelve bytes
// ("abcd0010.24o", "abcd0010.24d"), so nearly every comparison touches neither the entry nor the
// name, and the row stays as small as a key and a pointer would be.
struct KeyedEntry {
    uint64_t key;
    uint32_t key2;
    uint32_t index;
};

// The row of the name `name` of entry `index`.
KeyedEntry Keyed(std::string_view name, uint32_t index);

// The name of an entry, for the rows whose keys tie.
using NameOf = std::function<std::string_view(uint32_t index)>;

// Rows from which splitting the list between several threads pays for the threads.
inline constexpr std::size_t kParallelSortRows = 64 * 1024;

// Byte order of the names (unsigned bytes; a name before every longer name it begins), in place.
// A list of `parallelFrom` rows or more is split around pivots between `threads` threads, each
// side sorted on threads of its own.
void SortByName(KeyedEntry* rows, std::size_t count, const NameOf& nameOf, unsigned threads,
                std::size_t parallelFrom = kParallelSortRows);
inline void SortByName(std::vector<KeyedEntry>& rows, const NameOf& nameOf, unsigned threads,
                       std::size_t parallelFrom = kParallelSortRows) {
    SortByName(rows.data(), rows.size(), nameOf, threads, parallelFrom);
}

}  // namespace repman::storage_index
