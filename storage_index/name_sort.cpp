// Sorting the rows of a snapshot by name, on several threads when the list is long.
#include "storage_index/name_sort.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <system_error>
#include <thread>

namespace repman::storage_index {

namespace {

// Rows whose median picks the pivot of a split.
constexpr std::size_t kPivotSample = 511;
// Bits of a row that hold the key and the entry number.
constexpr unsigned kRowBits = 96;

}  // namespace

NameKeys::NameKeys(const NameAlphabet& alphabet, uint32_t largestIndex) {
    unsigned used = 0;
    for (std::size_t c = 0; c < alphabet.m_used.size(); ++c) {
        if (alphabet.m_used[c]) m_rank[c] = static_cast<uint8_t>(++used);
    }
    m_bits = std::max(1u, static_cast<unsigned>(std::bit_width(used)));
    const auto indexBits = static_cast<unsigned>(std::bit_width(largestIndex));
    m_indexMask = static_cast<uint32_t>((uint64_t{1} << indexBits) - 1);
    m_chars = std::min<std::size_t>(NameAlphabet::kKeyedBytes, (kRowBits - indexBits) / m_bits);
    m_shift = kRowBits - static_cast<unsigned>(m_chars) * m_bits;
}

KeyedEntry NameKeys::Keyed(std::string_view name, uint32_t index) const {
    // The ranks one after another in a 128-bit number, then moved up to bit 95.
    uint64_t high = 0, low = 0;
    for (std::size_t i = 0; i < m_chars; ++i) {
        const uint64_t rank = i < name.size() ? m_rank[static_cast<unsigned char>(name[i])] : 0u;
        high = (high << m_bits) | (low >> (64 - m_bits));
        low = (low << m_bits) | rank;
    }
    if (m_shift >= 64) {
        high = low << (m_shift - 64);
        low = 0;
    } else if (m_shift > 0) {
        high = (high << m_shift) | (low >> (64 - m_shift));
        low <<= m_shift;
    }
    return {(high << 32) | (low >> 32), static_cast<uint32_t>(low) | index};
}

namespace {

// Names hold no zero byte and no byte that was not noted, so equal keys mean equal first bytes as
// far as the keys reach, and only what follows them is left to compare.
struct Before {
    const NameOf& nameOf;
    uint32_t lowKey;
    std::size_t keyed;
    bool operator()(const KeyedEntry& a, const KeyedEntry& b) const {
        if (a.key != b.key) return a.key < b.key;
        const uint32_t x = a.low & lowKey, y = b.low & lowKey;
        if (x != y) return x < y;
        const uint32_t lowA = a.low & ~lowKey, lowB = b.low & ~lowKey;
        const std::string_view p = nameOf(lowA);
        const std::string_view q = nameOf(lowB);
        return (p.size() > keyed ? p.substr(keyed) : std::string_view()) <
               (q.size() > keyed ? q.substr(keyed) : std::string_view());
    }
};

// Moves the rows for which `goesFirst` holds to the front and returns where the rest begin. The
// answer for a row is added to a position rather than branched on: against a pivot it is as
// likely one way as the other, and a mispredicted branch per row costs more than the extra stores.
template <typename GoesFirst>
KeyedEntry* SplitBefore(KeyedEntry* first, KeyedEntry* last, const GoesFirst& goesFirst) {
    KeyedEntry* front = first;
    for (KeyedEntry* row = first; row != last; ++row) {
        const KeyedEntry moved = *row;
        const bool ahead = goesFirst(moved);
        *row = *front;
        *front = moved;
        front += ahead ? 1 : 0;
    }
    return front;
}

}  // namespace

void SortByName(KeyedEntry* rows, std::size_t count, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                std::size_t parallelFrom) {
    const Before before{nameOf, keys.LowKeyMask(), keys.KeyedBytes()};
    // Split in place around a pivot, the two sides on threads of their own, until each side has
    // one thread: no second array of the rows' size, which at a million rows is as large as the rows.
    const std::function<void(KeyedEntry*, KeyedEntry*, unsigned)> sort = [&](KeyedEntry* first, KeyedEntry* last,
                                                                          unsigned available) {
        while (available > 1 && static_cast<std::size_t>(last - first) >= std::max<std::size_t>(parallelFrom, 2)) {
            const std::size_t size = static_cast<std::size_t>(last - first);
            // The median of a spread sample keeps the sides near even.
            KeyedEntry sample[kPivotSample];
            for (std::size_t i = 0; i < kPivotSample; ++i) sample[i] = first[size * i / kPivotSample];
            std::nth_element(sample, sample + kPivotSample / 2, sample + kPivotSample, before);
            const KeyedEntry pivot = sample[kPivotSample / 2];
            KeyedEntry* const middle = SplitBefore(first, last, [&](const KeyedEntry& row) { return before(row, pivot); });
            if (middle == first) {
                // Nothing orders before the pivot: the rows equal to it are in place, the rest follows.
                first = SplitBefore(first, last, [&](const KeyedEntry& row) { return !before(pivot, row); });
                continue;
            }
            const auto leftThreads = static_cast<unsigned>(std::clamp<std::size_t>(
                (available * static_cast<std::size_t>(middle - first) + size / 2) / size, 1, available - 1));
            std::thread left;
            try {
                left = std::thread(std::cref(sort), first, middle, leftThreads);
            } catch (const std::system_error&) {
                sort(first, middle, 1);  // no thread to spare: done here
            }
            sort(middle, last, available - leftThreads);
            if (left.joinable()) left.join();
            return;
        }
        std::sort(first, last, before);
    };
    sort(rows, rows + count, threads <= 1 || count < parallelFrom ? 1 : threads);
}

}  // namespace repman::storage_index
