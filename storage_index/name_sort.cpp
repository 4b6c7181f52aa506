// Sorting the rows of a snapshot by name, on several threads when the list is long.
#include "storage_index/name_sort.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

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

// A stretch of rows.
struct Span {
    KeyedEntry* begin;
    std::size_t size;
};

// Swaps the k-th row of `a` with the k-th row of `b`, for k from `from` up to `to`; each list of
// spans is read as the rows of its spans one after another.
void SwapAlong(const std::vector<Span>& a, const std::vector<Span>& b, std::size_t from, std::size_t to) {
    std::size_t inA = 0, inB = 0;  // the spans holding row `from`, and how far into them it lies
    std::size_t offA = from, offB = from;
    while (inA < a.size() && offA >= a[inA].size) offA -= a[inA++].size;
    while (inB < b.size() && offB >= b[inB].size) offB -= b[inB++].size;
    for (std::size_t k = from; k < to;) {
        const std::size_t take = std::min({to - k, a[inA].size - offA, b[inB].size - offB});
        std::swap_ranges(a[inA].begin + offA, a[inA].begin + offA + take, b[inB].begin + offB);
        k += take;
        offA += take;
        offB += take;
        if (offA == a[inA].size) {
            ++inA;
            offA = 0;
        }
        if (offB == b[inB].size) {
            ++inB;
            offB = 0;
        }
    }
}

// SplitBefore on `parts` threads: each splits a stretch of its own, then the rows of the second
// kind that lie before the split of the whole trade places with as many of the first kind that
// lie after it, each thread an even share of them. Nothing is held beside the rows.
template <typename GoesFirst>
KeyedEntry* SplitBeforeOnThreads(KeyedEntry* first, KeyedEntry* last, std::size_t parts, const GoesFirst& goesFirst) {
    const auto size = static_cast<std::size_t>(last - first);
    parts = std::min(parts, size);
    if (parts <= 1) return SplitBefore(first, last, goesFirst);
    const auto begin = [&](std::size_t part) { return first + size * part / parts; };
    std::vector<KeyedEntry*> fronts(parts);
    RunParts(parts, [&](std::size_t part) { fronts[part] = SplitBefore(begin(part), begin(part + 1), goesFirst); });
    KeyedEntry* middle = first;
    for (std::size_t part = 0; part < parts; ++part) middle += fronts[part] - begin(part);
    // Rows of the second kind before the middle, and of the first kind after it: as many of each.
    std::vector<Span> late, early;
    std::size_t misplaced = 0;
    for (std::size_t part = 0; part < parts; ++part) {
        KeyedEntry* const lateEnd = std::min(begin(part + 1), middle);
        if (fronts[part] < lateEnd) {
            late.push_back({fronts[part], static_cast<std::size_t>(lateEnd - fronts[part])});
            misplaced += late.back().size;
        }
        KeyedEntry* const earlyBegin = std::max(begin(part), middle);
        if (earlyBegin < fronts[part]) early.push_back({earlyBegin, static_cast<std::size_t>(fronts[part] - earlyBegin)});
    }
    RunParts(std::min(parts, misplaced), [&](std::size_t part) {
        const std::size_t shares = std::min(parts, misplaced);
        SwapAlong(late, early, misplaced * part / shares, misplaced * (part + 1) / shares);
    });
    return middle;
}

}  // namespace

void RunParts(std::size_t parts, const std::function<void(std::size_t part)>& part) {
    if (parts == 0) return;
    std::vector<std::thread> helpers;
    std::vector<std::size_t> left;
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            helpers.emplace_back(std::cref(part), p);
        } catch (const std::system_error&) {
            left.push_back(p);
        }
    }
    part(0);
    for (const std::size_t p : left) part(p);
    for (std::thread& helper : helpers) helper.join();
}

void SortByName(KeyedEntry* rows, std::size_t count, const NameKeys& keys, const NameOf& nameOf, unsigned threads,
                std::size_t parallelFrom) {
    const Before before{nameOf, keys.LowKeyMask(), keys.KeyedBytes()};
    // Split in place around a pivot, the two sides on threads of their own, until each side has
    // one thread: no second array of the rows' size, which at a million rows is as large as the rows.
    const std::function<void(KeyedEntry*, KeyedEntry*, unsigned)> sort = [&](KeyedEntry* first, KeyedEntry* last,
                                                                          unsigned available) {
        while (available > 1 && static_cast<std::size_t>(last - first) >= std::max<std::size_t>(parallelFrom, 2)) {
            const std::size_t size = static_cast<std::size_t>(last - first);
            // A pivot from a spread sample that leaves each side as many rows as it will have
            // threads: with three, a third of the rows for one and the rest for two, so that no
            // thread is left with more than its share at the end.
            KeyedEntry sample[kPivotSample];
            for (std::size_t i = 0; i < kPivotSample; ++i) sample[i] = first[size * i / kPivotSample];
            KeyedEntry* const chosen = sample + kPivotSample * (available / 2) / available;
            std::nth_element(sample, chosen, sample + kPivotSample, before);
            const KeyedEntry pivot = *chosen;
            KeyedEntry* const middle =
                SplitBeforeOnThreads(first, last, available, [&](const KeyedEntry& row) { return before(row, pivot); });
            if (middle == first) {
                // Nothing orders before the pivot: the rows equal to it are in place, the rest follows.
                first = SplitBeforeOnThreads(first, last, available, [&](const KeyedEntry& row) { return !before(pivot, row); });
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
