// Sorting the rows of a snapshot by name, on several threads when the list is long.
#include "storage_index/name_sort.h"

#include <algorithm>
#include <atomic>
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
// Buckets per thread: a thread done early takes another, so uneven buckets even out.
constexpr std::size_t kBucketsPerThread = 4;
// Sample rows per bucket: the more, the nearer the buckets come to even.
constexpr std::size_t kSamplePerBucket = 64;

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

NameBuckets::NameBuckets(const KeyedEntry* rows, const std::vector<std::size_t>& starts, const NameKeys& keys,
                         const NameOf& nameOf, unsigned threads)
    : m_keys(keys), m_nameOf(nameOf) {
    const std::size_t count = starts.back(), stretches = starts.size() - 1;
    const Before before{nameOf, keys.LowKeyMask(), keys.KeyedBytes()};
    // One sample row from each of even stretches of the list, at a place in it picked at random,
    // so that names repeating with the stretch's length do not all land in one bucket.
    const std::size_t wanted = std::max(threads, 1u) * kBucketsPerThread;
    const std::size_t samples = std::min(count, wanted * kSamplePerBucket);
    std::vector<KeyedEntry> sample(samples);
    uint32_t state = 0x9E3779B9u;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::size_t from = count * i / samples, to = count * (i + 1) / samples;
        state = state * 1103515245u + 12345u;
        sample[i] = rows[from + (state >> 8) % (to - from)];
    }
    std::sort(sample.begin(), sample.end(), before);
    const std::size_t buckets = std::max<std::size_t>(std::min(wanted, samples), 1);
    for (std::size_t b = 1; b < buckets; ++b) m_splitters.push_back(sample[b * samples / buckets]);

    // Each stretch's rows counted per bucket on a thread of its own, then the counts become the
    // places: bucket by bucket, within a bucket stretch by stretch.
    m_stride = (buckets + 7) / 8 * 8 + 8;
    m_next.assign(stretches * m_stride, 0);
    RunParts(stretches, [&](std::size_t stretch) {
        std::vector<std::size_t> counts(buckets, 0);
        for (std::size_t i = starts[stretch]; i < starts[stretch + 1]; ++i) ++counts[Of(rows[i])];
        std::copy(counts.begin(), counts.end(), NextPlaces(stretch));
    });
    m_begin.resize(buckets + 1);
    std::size_t at = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        m_begin[b] = at;
        for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
            std::size_t& place = NextPlaces(stretch)[b];
            const std::size_t counted = place;
            place = at;
            at += counted;
        }
    }
    m_begin[buckets] = at;
}

std::size_t NameBuckets::Of(const KeyedEntry& row) const {
    const Before before{m_nameOf, m_keys.LowKeyMask(), m_keys.KeyedBytes()};
    return static_cast<std::size_t>(std::upper_bound(m_splitters.begin(), m_splitters.end(), row, before) -
                                    m_splitters.begin());
}

void NameBuckets::SortEach(KeyedEntry* rows, unsigned threads, std::size_t parallelFrom) const {
    threads = std::max(threads, 1u);
    const std::size_t buckets = m_begin.size() - 1;
    const std::size_t share = (m_begin.back() + threads - 1) / threads;
    const auto size = [&](std::size_t b) { return m_begin[b + 1] - m_begin[b]; };
    std::vector<std::size_t> left;
    for (std::size_t b = 0; b < buckets; ++b) {
        if (size(b) > share) {
            SortByName(rows + m_begin[b], size(b), m_keys, m_nameOf, threads, parallelFrom);
        } else if (size(b) > 1) {
            left.push_back(b);
        }
    }
    // The largest first, so that the last a thread takes is a small one.
    std::sort(left.begin(), left.end(), [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
    std::atomic<std::size_t> taken{0};
    RunParts(std::min<std::size_t>(threads, left.size()), [&](std::size_t) {
        for (std::size_t i = taken++; i < left.size(); i = taken++) {
            SortByName(rows + m_begin[left[i]], size(left[i]), m_keys, m_nameOf, 1);
        }
    });
}

}  // namespace repman::storage_index
