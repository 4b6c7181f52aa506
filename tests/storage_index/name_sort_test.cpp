// Keying a list in stretches and ordering it by buckets on several threads: the order is byte order
// of the names whatever the names, the threads and the stretches, and each row stands once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage_index/name_sort.h"

namespace repman {
namespace {

using storage_index::KeyedEntry;

// The entry numbers of `names` in the order KeyInNameOrder puts them, keyed in the stretches
// that begin at `starts` (and end at the list's end).
std::vector<uint32_t> BucketOrder(const std::vector<std::string>& names, std::vector<std::size_t> starts,
                                  unsigned threads, std::size_t parallelFrom) {
    storage_index::NameAlphabet alphabet;
    for (const std::string& name : names) alphabet.Note(name);
    const storage_index::NameKeys keys(alphabet, static_cast<uint32_t>(names.size()));
    const storage_index::NameOf nameOf = [&](uint32_t i) { return std::string_view(names[i]); };
    starts.push_back(names.size());
    const auto keyStretch = [&](std::size_t stretch, const auto& put) {
        for (std::size_t i = starts[stretch]; i < starts[stretch + 1]; ++i) put(keys.Keyed(names[i], static_cast<uint32_t>(i)));
    };
    std::vector<KeyedEntry> rows(names.size());
    storage_index::KeyInNameOrder(rows.data(), starts, keyStretch, keys, nameOf, threads, parallelFrom);
    std::vector<uint32_t> order;
    for (const KeyedEntry& row : rows) order.push_back(keys.IndexOf(row));
    return order;
}

std::string Random(uint32_t& state, std::size_t length, const std::string& bytes) {
    std::string text;
    for (std::size_t c = 0; c < length; ++c) {
        state = state * 1103515245u + 12345u;
        text += bytes[(state >> 16) % bytes.size()];
    }
    return text;
}

// Lists that put rows beside the splitters, on them, and all in one bucket: names that tie on
// their keys and are told apart only beyond them, a few names repeated (every splitter is then
// equal to many rows), one name nearly everywhere, names that repeat with the sample's spacing,
// lists in order and in reverse, and lists just long enough for buckets.
TEST(NameSort, BucketsOnThreadsOrderAsOneSortDoes) {
    std::string every;
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    const std::string station = "ST0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcde.odngm";
    const auto numbered = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "ST%04d%c%c.%02d%c", i / 130, 'A' + i % 26, 'a' + (i / 26) % 5, i % 100,
                      "odngm"[i % 5]);
        return std::string(text);
    };
    struct Case {
        const char* what;
        int count;
        std::function<std::string(int, uint32_t&)> name;
    };
    const std::vector<Case> cases = {
        {"every byte, beginnings shared beyond the keys", 3000,
         [&](int, uint32_t& state) {
             static const char* const kShared[] = {"", "SAMEPREFIX", "SAMEPREFIX12", "SAMEPREFIX12345"};
             state = state * 1103515245u + 12345u;
             return kShared[(state >> 28) % 4] + Random(state, 1 + (state >> 8) % 6, every);
         }},
        {"station files, keys that hold whole names", 3000, [&](int i, uint32_t&) { return numbered(i * 7919 % 3000); }},
        {"station files behind a beginning longer than the keys", 3000,
         [&](int i, uint32_t&) { return "ARCHIVE-2024-" + numbered(i * 7919 % 3000); }},
        {"seven names over and over", 3000, [&](int i, uint32_t&) { return "abcd001" + std::to_string(i * 5 % 7) + ".24o"; }},
        {"one name", 3000, [](int, uint32_t&) { return std::string("abcd0010.24o"); }},
        {"one name nearly everywhere", 3000,
         [&](int i, uint32_t& state) { return i % 40 == 3 ? Random(state, 9, station) : std::string("abcd0010.24o"); }},
        {"one long beginning nearly everywhere", 3000,
         [&](int i, uint32_t& state) {
             return (i % 40 == 3 ? std::string() : std::string("SAMEPREFIX12345-")) + Random(state, 3, station);
         }},
        {"names repeating with the sample's spacing", 4096,
         [&](int i, uint32_t& state) { return (i % 64 == 0 ? "b" : "a") + Random(state, 11, station); }},
        {"in order", 3000, [&](int i, uint32_t&) { return numbered(i); }},
        {"in reverse", 3000, [&](int i, uint32_t&) { return numbered(3000 - i); }},
        {"just long enough for buckets", 65, [&](int, uint32_t& state) { return Random(state, 4, station); }},
        {"too short for buckets", 63, [&](int, uint32_t& state) { return Random(state, 4, station); }},
    };
    constexpr std::size_t kParallelFrom = 64;
    for (const Case& c : cases) {
        std::vector<std::string> names;
        uint32_t state = 2024;
        for (int i = 0; i < c.count; ++i) names.push_back(c.name(i, state));
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        const std::size_t n = names.size();
        const std::vector<std::vector<std::size_t>> layouts = {
            {0}, {0, n / 3, 2 * n / 3}, {0, n / 9, n / 9, n / 2, n - 1, n - 1, n - 1, n - 1}};
        for (const std::vector<std::size_t>& starts : layouts) {
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                const std::vector<uint32_t> order = BucketOrder(names, starts, threads, kParallelFrom);
                ASSERT_EQ(order.size(), n) << c.what;
                std::vector<bool> seen(n, false);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_LT(order[i], n) << c.what;
                    ASSERT_FALSE(seen[order[i]]) << c.what << ": a row twice, at " << i;
                    seen[order[i]] = true;
                    ASSERT_EQ(names[order[i]], expected[i]) << c.what << ", at " << i << " with " << threads
                                                            << " threads in " << starts.size() << " stretches";
                }
            }
        }
    }
}

}  // namespace
}  // namespace repman
