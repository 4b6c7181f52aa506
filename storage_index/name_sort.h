// Sorting the rows of a snapshot into byte order of their names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace repman::storage_index {

// The bytes that the beginnings of a list's names use. The names of one directory use few of the
// 255 byte values, so a byte of a name's beginning needs fewer than eight bits in a sort key.
class NameAlphabet {
public:
    // Notes the beginning of a name that will be sorted; every name keyed must be noted first.
    void Note(std::string_view name) {
        const std::size_t n = name.size() < kKeyedBytes ? name.size() : kKeyedBytes;
        for (std::size_t i = 0; i < n; ++i) m_used[static_cast<unsigned char>(name[i])] = true;
    }

    // Bytes of a name's beginning that a key holds at most.
    static constexpr std::size_t kKeyedBytes = 12;

private:
    friend class NameKeys;
    std::array<bool, 256> m_used{};
};

// A row to sort, 12 bytes: as many of its name's first bytes as fit, each as its rank among the
// bytes the names use, packed into the high bits so that the rows order as the names do, and
// which entry it is in the low bits. The names of one station and day differ within their first
// twelve bytes ("abcd0010.24o", "abcd0010.24d"), which fit when the names use fewer than 64 byte
// values, so nearly every comparison touches neither the entry nor the name.
#pragma pack(push, 4)
struct KeyedEntry {
    uint64_t key;  // the first 64 bits
    uint32_t low;  // the rest of the key, then the entry number
};
#pragma pack(pop)
static_assert(sizeof(KeyedEntry) == 12, "a sort row carries no padding");

// How the names of one list become rows.
class NameKeys {
public:
    // For the noted names of entries numbered up to `largestIndex`.
    NameKeys(const NameAlphabet& alphabet, uint32_t largestIndex);

    KeyedEntry Keyed(std::string_view name, uint32_t index) const;
    uint32_t IndexOf(const KeyedEntry& row) const { return row.low & m_indexMask; }
    // The low word of a row as it lies in memory, without its key.
    uint32_t IndexOfLow(uint32_t low) const { return low & m_indexMask; }

    // The name bytes a key holds: names whose keys are equal share these (or all of a shorter name).
    std::size_t KeyedBytes() const { return m_chars; }
    // The bits of the low word that belong to the key.
    uint32_t LowKeyMask() const { return ~m_indexMask; }

private:
    std::array<uint8_t, 256> m_rank{};  // 0 stands for the end of a name
    unsigned m_bits = 8;                // per byte
    std::size_t m_chars = 0;
    unsigned m_shift = 0;  // of the packed bytes up to bit 95
    uint32_t m_indexMask = 0;
};

// The name of an entry, for the rows whose keys tie.
using NameOf = std::function<std::string_view(uint32_t index)>;

// Rows from which splitting the list between several threads pays for the threads.
inline constexpr std::size_t kParallelSortRows = 64 * 1024;

// Byte order of the names (unsigned bytes; a name before every longer name it begins), in place.
// A list of `parallelFrom` rows or more is split around pivots between `threads` threads, each
// split made on all the threads of its part of the list, each side sorted on threads of its own.
void SortByName(KeyedEntry* rows, std::size_t count, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                std::size_t parallelFrom = kParallelSortRows);
inline void SortByName(std::vector<KeyedEntry>& rows, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                       std::size_t parallelFrom = kParallelSortRows) {
    SortByName(rows.data(), rows.size(), keys, nameOf, threads, parallelFrom);
}

// Runs `part(p)` for every p below `parts`, each on a thread of its own and the first on the
// caller; a part whose thread cannot be started is done on the caller too.
void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& part);

}  // namespace repman::storage_index
