// Sorting the rows of a snapshot into byte order of their names.
#pragma once

#include <algorithm>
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
// side sorted on threads of its own.
void SortByName(KeyedEntry* rows, std::size_t count, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                std::size_t parallelFrom = kParallelSortRows);
inline void SortByName(std::vector<KeyedEntry>& rows, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                       std::size_t parallelFrom = kParallelSortRows) {
    SortByName(rows.data(), rows.size(), keys, nameOf, threads, parallelFrom);
}

// Runs `part(p)` for every p below `parts`, each on a thread of its own and the first on the
// caller; a part whose thread cannot be started is done on the caller too.
void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& part);

// The buckets that a list keyed in stretches is put in name order by: splitters picked from a
// sample of the rows, and for each stretch the place in each bucket where its next row goes.
// Every row of a bucket orders before every row of the next, so sorting each bucket on its own
// orders the list.
class NameBuckets {
public:
    // For `rows` as keyed, stretch p from starts[p] up to starts[p + 1], for `threads` threads: the
    // rows of each stretch are counted per bucket on a thread of its own.
    NameBuckets(const KeyedEntry* rows, const std::vector<std::size_t>& starts, const NameKeys& keys,
                const NameOf& nameOf, unsigned threads);

    // The bucket of a row: how many splitters do not order after it.
    std::size_t Of(const KeyedEntry& row) const;
    // Per bucket, where the next row of stretch `stretch` goes; the caller moves each on as it puts a row.
    std::size_t* NextPlaces(std::size_t stretch) { return m_next.data() + stretch * m_stride; }

    // Sorts each bucket of `rows` once all are in, on `threads` threads: a bucket of more rows than
    // a thread's share (rows that repeat a name) is split between all of them first.
    void SortEach(KeyedEntry* rows, unsigned threads, std::size_t parallelFrom) const;

private:
    const NameKeys& m_keys;
    const NameOf& m_nameOf;
    std::vector<KeyedEntry> m_splitters;  // in name order: bucket b holds the rows from splitter b - 1 on
    std::vector<std::size_t> m_begin;     // where each bucket's rows begin, and the end of the last
    // Per stretch, per bucket, each stretch a cache line apart from the next: the threads that
    // put the rows move their own on for every row.
    std::vector<std::size_t> m_next;
    std::size_t m_stride = 0;
};

// Keys the rows of a list into `rows` (room for starts.back()) and puts them in byte order of their
// names, every thread at work from the start and with no second array of the rows: the rows of each
// stretch are keyed where they stand, counted per bucket, then keyed again straight into their
// buckets (keying is cheaper than holding the rows twice), and each bucket is sorted on its own.
// `keyStretch(p, put)` calls put(row) for each row of stretch p, starts[p + 1] - starts[p] of them,
// the same rows in the same order every time. A list shorter than `parallelFrom` rows, or one
// thread, is sorted on one thread once keyed.
template <typename KeyStretch>
void KeyInNameOrder(KeyedEntry* rows, const std::vector<std::size_t>& starts, const KeyStretch& keyStretch,
                    const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                    std::size_t parallelFrom = kParallelSortRows) {
    const std::size_t stretches = starts.size() - 1, count = starts.back();
    RunParts(stretches, [&](std::size_t stretch) {
        KeyedEntry* next = rows + starts[stretch];
        keyStretch(stretch, [&](const KeyedEntry& row) { *next++ = row; });
    });
    if (threads <= 1 || count < std::max<std::size_t>(parallelFrom, 2)) {
        SortByName(rows, count, keys, nameOf, 1);
        return;
    }
    NameBuckets buckets(rows, starts, keys, nameOf, threads);
    RunParts(stretches, [&](std::size_t stretch) {
        std::size_t* const next = buckets.NextPlaces(stretch);
        keyStretch(stretch, [&](const KeyedEntry& row) { rows[next[buckets.Of(row)]++] = row; });
    });
    buckets.SortEach(rows, threads, parallelFrom);
}

}  // namespace repman::storage_index
