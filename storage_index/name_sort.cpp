// Sorting the rows of a snapshot by name, on several threads when the list is long.
#include "storage_index/name_sort.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

namespace repman::storage_index {

namespace {

// Bytes of the name that the keys hold.
constexpr std::size_t kKeyBytes = 12;
// Rows whose median picks the pivot of a split.
constexpr std::size_t kPivotSample = 511;

}  // namespace

KeyedEntry Keyed(std::string_view name, uint32_t index) {
    const auto byte = [&](std::size_t i) -> uint64_t { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
    uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | byte(i);
    uint64_t key2 = 0;
    for (std::size_t i = 8; i < kKeyBytes; ++i) key2 = (key2 << 8) | byte(i);
    return {key, static_cast<uint32_t>(key2), index};
}

namespace {

// Names hold no zero byte, so equal keys mean equal first twelve bytes, and only what follows
// them is left to compare.
struct Before {
    const NameOf& nameOf;
    bool operator()(const KeyedEntry& a, const KeyedEntry& b) const {
        if (a.key != b.key) return a.key < b.key;
        if (a.key2 != b.key2) return a.key2 < b.key2;
        const std::string_view x = nameOf(a.index);
        const std::string_view y = nameOf(b.index);
        return (x.size() > kKeyBytes ? x.substr(kKeyBytes) : std::string_view()) <
               (y.size() > kKeyBytes ? y.substr(kKeyBytes) : std::string_view());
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

void SortByName(KeyedEntry* rows, std::size_t count, const NameOf& nameOf, unsigned threads, std::size_t parallelFrom) {
    const Before before{nameOf};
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
