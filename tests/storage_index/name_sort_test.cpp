// Splitting a list around pivots with every thread at each split: the order is byte order of the
// names whatever the names and the threads, and each row stands once.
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

// The entry numbers of `names` in the order SortByName puts them, a list of `parallelFrom` rows or
// more split on several threads.
std::vector<uint32_t> SortedOrder(const std::vector<std::string>& names, unsigned threads, std::size_t parallelFrom) {
    storage_index::NameAlphabet alphabet;
    for (const std::string& name : names) alphabet.Note(name);
    const storage_index::NameKeys keys(alphabet, static_cast<uint32_t>(names.size()));
    std::vector<KeyedEntry> rows;
    for (std::size_t i = 0; i < names.size(); ++i) rows.push_back(keys.Keyed(names[i], static_cast<uint32_t>(i)));
    storage_index::SortByName(rows, keys, [&](uint32_t i) { return std::string_view(names[i]); }, threads, parallelFrom);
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

// Lists whose splits leave rows on the wrong side in some threads' stretches and not in others:
// names that tie on their keys and are told apart only beyond them, station files in the order of
// no sort, a few names repeated, one name or one long beginning nearly everywhere (the pivot is
// then that name, and nothing orders before it), and lists of fewer rows than threads.
TEST(NameSort, SplitsOnThreadsOrderAsOneSortDoes) {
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
        {"one name nearly everywhere", 3000,
         [&](int i, uint32_t& state) { return i % 40 == 3 ? Random(state, 9, station) : std::string("abcd0010.24o"); }},
        {"one long beginning nearly everywhere", 3000,
         [&](int i, uint32_t& state) {
             return (i % 40 == 3 ? std::string() : std::string("SAMEPREFIX12345-")) + Random(state, 3, station);
         }},
        {"fewer rows than threads", 5, [&](int, uint32_t& state) { return Random(state, 4, station); }},
        {"two rows", 2, [&](int i, uint32_t&) { return std::string(i ? "a" : "b"); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        uint32_t state = 2024;
        for (int i = 0; i < c.count; ++i) names.push_back(c.name(i, state));
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        const std::size_t n = names.size();
        for (const std::size_t parallelFrom : {std::size_t{1}, std::size_t{64}}) {
            for (const unsigned threads : {1u, 2u, 3u, 8u}) {
                const std::vector<uint32_t> order = SortedOrder(names, threads, parallelFrom);
                ASSERT_EQ(order.size(), n) << c.what;
                std::vector<bool> seen(n, false);
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_LT(order[i], n) << c.what;
                    ASSERT_FALSE(seen[order[i]]) << c.what << ": a row twice, at " << i;
                    seen[order[i]] = true;
                    ASSERT_EQ(names[order[i]], expected[i]) << c.what << ", at " << i << " with " << threads
                                                            << " threads, split from " << parallelFrom << " rows";
                }
            }
        }
    }
}

}  // namespace
}  // namespace repman
