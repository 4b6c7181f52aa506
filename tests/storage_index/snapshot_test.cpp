// The one snapshot of a run: which files, in which order, with which status, read how often.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "storage_index/name_sort.h"
#include "storage_index/snapshot.h"
#include "storage_index/storage_index.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using storage_index::IndexSnapshot;
using test_support::Copy;
using test_support::IndexDirectory;
using test_support::TempEnvironment;

std::vector<std::string> RowNames(const IndexSnapshot& snapshot) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < snapshot.Rows(); ++i) names.emplace_back(snapshot.Row(i).Name());
    return names;
}

// The entry numbers of `names` in the order SortByName puts them, every list split between threads.
std::vector<uint32_t> SortedOrder(const std::vector<std::string>& names, unsigned threads,
                                  uint32_t largestIndex = 0) {
    storage_index::NameAlphabet alphabet;
    for (const std::string& name : names) alphabet.Note(name);
    const storage_index::NameKeys keys(alphabet, std::max<uint32_t>(largestIndex, static_cast<uint32_t>(names.size())));
    std::vector<storage_index::KeyedEntry> rows;
    for (std::size_t i = 0; i < names.size(); ++i) rows.push_back(keys.Keyed(names[i], static_cast<uint32_t>(i)));
    storage_index::SortByName(rows, keys, [&](uint32_t i) { return std::string_view(names[i]); }, threads, /*parallelFrom=*/1);
    std::vector<uint32_t> order;
    for (const storage_index::KeyedEntry& row : rows) order.push_back(keys.IndexOf(row));
    return order;
}

class Snapshot : public ::testing::Test {
protected:
    TempEnvironment env;
    IndexDirectory dir{env};
};

TEST_F(Snapshot, WithinEachPatternNamesStandInByteOrder) {
    // Made in an order of their own (no two the same but for letter case, which Windows would take
    // for one file); byte order puts upper case before "_", lower case after,
    // digits by character, not by number, and bytes beyond ASCII last.
    const std::vector<std::string> made = {"b.05o", "~x.05o", "A9.05o", "_u.05o", "Bx.05o", "a.05o", "A10.05o",
#if !defined(_WIN32)
                                           "\xC3\xA9t\xC3\xA9.05o",
#endif
                                           "b.05d"};
    for (const std::string& name : made) dir.Add(name);
    std::vector<std::string> all = {"A10.05o", "A9.05o", "Bx.05o", "_u.05o", "a.05o", "b.05d", "b.05o", "~x.05o"};
#if !defined(_WIN32)
    all.push_back("\xC3\xA9t\xC3\xA9.05o");
#endif
    // "b*" matches without regard to case; the patterns keep their order, and "*.*" lists each
    // file again and ends the patterns.
    std::vector<std::string> expected = {"Bx.05o", "b.05d", "b.05o"};
    expected.insert(expected.end(), all.begin(), all.end());
    const IndexSnapshot snapshot = IndexSnapshot::Read(dir.Text(), {"b*", "*.*", "a*"});
    EXPECT_EQ(RowNames(snapshot), expected);

    // Both index files of a run stand in that order too.
    env.SetVariable("TZ", "UTC0");
    ASSERT_TRUE(storage_index::WritePlainIndex(snapshot, dir.Text()));
    std::vector<std::string> listed;
    const std::string listing = test_support::ReadText(dir.Host() / "00Index");
    for (std::size_t at = 0; at < listing.size(); at = listing.find('\n', at) + 1) {
        listed.push_back(listing.substr(at, listing.find(' ', at) - at));
    }
    EXPECT_EQ(listed, expected);
}

TEST_F(Snapshot, AMovedSnapshotTakesItsRowsAlong) {
    dir.Add("a.04o");
    dir.Add("b.04o");
    IndexSnapshot first = IndexSnapshot::Read(dir.Text(), {"*.04o"});
    IndexSnapshot second = std::move(first);
    EXPECT_EQ(RowNames(second), (std::vector<std::string>{"a.04o", "b.04o"}));
    // What is left behind lists nothing rather than rows it no longer holds.
    EXPECT_EQ(first.Rows(), 0u);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(first.Files(), 0u);
    IndexSnapshot third;
    third = std::move(second);
    EXPECT_EQ(RowNames(third), (std::vector<std::string>{"a.04o", "b.04o"}));
    EXPECT_EQ(second.Rows(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST_F(Snapshot, AFileOfTwoPatternsIsReadOnceAndStandsTwice) {
    dir.Add("a.04o", 3000);
    dir.Add("b.04d", 10);
    const IndexSnapshot snapshot = IndexSnapshot::Read(dir.Text(), {"*.??o", "*.*"});
    ASSERT_EQ(RowNames(snapshot), (std::vector<std::string>{"a.04o", "a.04o", "b.04d"}));
    // One entry behind both rows: one status, read once.
    EXPECT_EQ(&snapshot.Row(0), &snapshot.Row(1));
    ASSERT_EQ(snapshot.Files(), 2u);
    EXPECT_EQ(snapshot.File(0).Name(), "a.04o");
    EXPECT_EQ(snapshot.File(1).Name(), "b.04d");
    EXPECT_EQ(Copy(snapshot.Row(0).status.size), 3000);
    EXPECT_EQ(snapshot.FullPath(snapshot.Row(2)), dir.PathOf("b.04d"));
}

TEST_F(Snapshot, StatusesAreThoseOfTheFilesWhateverTheThreads) {
    // Enough files for many batches of status reads on several threads, of every name length, so
    // that a status landing in another file's entry shows.
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) {
        std::string name = std::string(static_cast<std::size_t>(1 + i % 90), static_cast<char>('a' + i % 26)) +
                           std::to_string(i) + ".dat";
        dir.Add(name, static_cast<std::size_t>(i));
        names.push_back(name);
    }
    std::filesystem::create_directories(dir.Host() / "sub.dat");
    dir.Add("index.htm");
    dir.Add("00Index");
    for (const unsigned threads : {1u, 2u, 8u}) {
        const IndexSnapshot snapshot = IndexSnapshot::Read(dir.Text(), {"*.*"}, threads);
        ASSERT_EQ(snapshot.Rows(), names.size()) << threads;
        ASSERT_EQ(snapshot.Listed(), names.size()) << threads;
        for (std::size_t i = 0; i < snapshot.Rows(); ++i) {
            const auto& entry = snapshot.Row(i);
            if (i > 0) {
                ASSERT_LT(snapshot.Row(i - 1).Name(), entry.Name());
            }
            const std::string name(entry.Name());
            const std::size_t digits = name.find_first_of("0123456789");
            ASSERT_EQ(Copy(entry.status.size), std::stoll(name.substr(digits))) << name << " with " << threads;
            platform::EntryStatus alone;
            ASSERT_TRUE(platform::GetEntryStatus(snapshot.FullPath(entry), alone)) << name;
            EXPECT_EQ(Copy(entry.status.modification.seconds), Copy(alone.modification.seconds)) << name;
            EXPECT_EQ(Copy(entry.status.modification.nanoseconds), Copy(alone.modification.nanoseconds)) << name;
            EXPECT_EQ(Copy(entry.status.creation.seconds), Copy(alone.creation.seconds)) << name;
            EXPECT_EQ(Copy(entry.status.fileId), Copy(alone.fileId)) << name;
        }
    }
    // With repeats the files are still each once, in the order of the rows where they first stand.
    const IndexSnapshot twice = IndexSnapshot::Read(dir.Text(), {"*1.dat", "*.*"});
    ASSERT_EQ(twice.Files(), names.size());
    const std::size_t first = static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [](const std::string& n) { return n.size() >= 5 && n.compare(n.size() - 5, 5, "1.dat") == 0; }));
    ASSERT_EQ(twice.Rows(), names.size() + first);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < twice.Files(); ++i) {
        EXPECT_TRUE(seen.insert(twice.File(i).Name()).second) << twice.File(i).Name();
        if (i < first) {
            EXPECT_EQ(&twice.File(i), &twice.Row(i));
        }
    }
}

// Entries of several directories, more than a block of them each, names long and short: every row
// keeps its own name, status and directory, read as a directory and as a list of paths.
TEST_F(Snapshot, EachEntryKeepsItsDirectoryAcrossBlocks) {
    std::filesystem::create_directories(dir.Host() / "sub");
    std::vector<std::string> top, sub;
    for (int i = 0; i < 4500; ++i) {
        const std::string name = std::string(static_cast<std::size_t>(1 + (i * 37) % 200), 'n') + std::to_string(i) + ".dat";
        (i % 3 == 0 ? sub : top).push_back(name);
        dir.Add(i % 3 == 0 ? "sub/" + name : name, static_cast<std::size_t>(i % 7));
    }
    std::sort(top.begin(), top.end());
    std::sort(sub.begin(), sub.end());
    const auto check = [&](const IndexSnapshot& snapshot, const std::vector<CString>& paths) {
        ASSERT_EQ(snapshot.Rows(), paths.size());
        for (std::size_t i = 0; i < snapshot.Rows(); ++i) {
            const auto& entry = snapshot.Row(i);
            ASSERT_EQ(snapshot.FullPath(entry), paths[i]) << i;
            const std::string name(entry.Name());
            const int number = std::stoi(name.substr(name.find_first_not_of('n')));
            ASSERT_EQ(Copy(entry.status.size), number % 7) << paths[i];
        }
    };
    std::vector<CString> paths;
    for (const std::string& name : sub) paths.push_back(dir.PathOf("sub\\" + name));
    for (const std::string& name : top) paths.push_back(dir.PathOf(name));
    check(IndexSnapshot::Read(dir.Text(), {"sub\\*.dat", "*.dat"}), paths);

    // Paths of the two directories in turn, and one whose name no file system holds: it counts as
    // listed and stands in no row.
    CStringArray alternating;
    std::vector<CString> expected;
    for (std::size_t i = 0; i < std::min(top.size(), sub.size()); ++i) {
        for (const CString& path : {dir.PathOf(top[i]), dir.PathOf("sub\\" + sub[i])}) {
            alternating.push_back(path);
            expected.push_back(path);
        }
        if (i == 100) alternating.push_back(dir.PathOf(std::string(20000, 'x')));
    }
    const IndexSnapshot listed = IndexSnapshot::FromPaths(alternating);
    EXPECT_EQ(listed.Listed(), alternating.size());
    check(listed, expected);
}

TEST_F(Snapshot, NothingMatchedAndMissingDirectoriesListNothing) {
    dir.Add("a.04o");
    struct Case {
        CString indexPath;
        CStringArray patterns;
    } cases[] = {
        {dir.Text(), {"*.zip"}},
        {dir.Text(), {}},
        {"D:\\missing\\", {"*.*"}},
        {"Q:\\unmapped\\", {"*.*"}},
    };
    for (const Case& c : cases) {
        const IndexSnapshot snapshot = IndexSnapshot::Read(c.indexPath, c.patterns);
        EXPECT_EQ(snapshot.Listed(), 0u) << c.indexPath;
        EXPECT_EQ(snapshot.Rows(), 0u) << c.indexPath;
        EXPECT_FALSE(storage_index::WriteIndexHtml(snapshot, dir.Text(), {}, 0.0, "g")) << c.indexPath;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Host() / "index.htm"));
}

TEST_F(Snapshot, AListOfPathsKeepsItsOrderAndLeavesOutWhatIsGone) {
    dir.Add("b.04o", 5);
    dir.Add("a.04o", 2048);
    const IndexSnapshot snapshot =
        IndexSnapshot::FromPaths({dir.PathOf("b.04o"), dir.PathOf("gone"), dir.PathOf("a.04o"), dir.PathOf("b.04o")});
    EXPECT_EQ(snapshot.Listed(), 4u);
    EXPECT_EQ(RowNames(snapshot), (std::vector<std::string>{"b.04o", "a.04o", "b.04o"}));
    EXPECT_EQ(Copy(snapshot.Row(1).status.size), 2048);
    EXPECT_EQ(snapshot.FullPath(snapshot.Row(1)), dir.PathOf("a.04o"));
    EXPECT_EQ(snapshot.Files(), 2u);
}

}  // namespace
}  // namespace repman

namespace repman {
namespace {

// The sort in parts on several threads gives the order one sort gives, for any number of parts,
// with names that share long beginnings and names that begin others.
TEST(SnapshotSort, InPartsOnThreadsAsInOne) {
    std::vector<std::string> names;
    uint32_t state = 12345;
    for (int i = 0; i < 20000; ++i) {
        state = state * 1103515245u + 12345u;
        // Beginnings shorter than the keys, as long as them, and longer.
        static const char* const kShared[] = {"", "SAMEPREFIX", "SAMEPREFIX12", "SAMEPREFIX12345"};
        std::string name = kShared[(state >> 28) % 4];
        const std::size_t length = (state >> 8) % 12;
        for (std::size_t c = 0; c < length; ++c) {
            state = state * 1103515245u + 12345u;
            name += static_cast<char>(1 + (state >> 16) % 255);
        }
        if (name.empty()) name = "x";
        names.push_back(name);
    }
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return std::string_view(a) < std::string_view(b);
    });
    for (const unsigned threads : {1u, 2u, 3u, 7u, 8u}) {
        const std::vector<uint32_t> order = SortedOrder(names, threads);
        ASSERT_EQ(order.size(), expected.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            ASSERT_EQ(names[order[i]], expected[i]) << "at " << i << " with " << threads << " threads";
        }
    }
}

// Keys packed from the ranks of the bytes the names use: few bytes and many, entry numbers of few
// bits and of all 32, names that tie within the keyed bytes and beyond them. The order is byte order.
TEST(SnapshotSort, KeysOfEveryWidthOrderAsTheNames) {
    struct Case {
        const char* what;
        std::string bytes;  // the names' bytes, besides the shared beginnings
        uint32_t largestIndex;
    };
    std::string every;
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    const std::vector<Case> cases = {
        {"two bytes", "ab", 0},
        {"digits", "0123456789", 0},
        {"63 bytes", every.substr(40, 63), 0},
        {"64 bytes", every.substr(40, 64), 0},
        {"every byte", every, 0},
        {"every byte, 32-bit entry numbers", every, 0xFFFFFFFFu},
        {"digits, 32-bit entry numbers", "0123456789", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        uint32_t state = 99;
        for (int i = 0; i < 6000; ++i) {
            state = state * 1103515245u + 12345u;
            // Shared beginnings of up to 14 bytes, so that keys of 8 to 12 bytes tie and do not.
            std::string name(static_cast<std::size_t>((state >> 24) % 15), c.bytes[0]);
            const std::size_t length = (state >> 8) % 5;
            for (std::size_t k = 0; k < length; ++k) {
                state = state * 1103515245u + 12345u;
                name += c.bytes[(state >> 16) % c.bytes.size()];
            }
            if (name.empty()) name = c.bytes.substr(c.bytes.size() - 1);
            names.push_back(name);
        }
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            return std::string_view(a) < std::string_view(b);
        });
        for (const unsigned threads : {1u, 4u}) {
            const std::vector<uint32_t> order = SortedOrder(names, threads, c.largestIndex);
            ASSERT_EQ(order.size(), names.size()) << c.what;
            for (std::size_t i = 0; i < order.size(); ++i) {
                ASSERT_EQ(names[order[i]], expected[i]) << c.what << ", at " << i << " with " << threads << " threads";
            }
        }
    }
}

// Orders that starve a split around a pivot: every name the same, a few names many times over,
// names already in order and in reverse. Each must end sorted, and end at all.
TEST(SnapshotSort, SplitsEndOnRepeatsAndOrderedInput) {
    struct Case {
        const char* what;
        std::function<std::string(int)> name;
    };
    const auto numbered = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "ST%08d.24o", i);
        return std::string(text);
    };
    const std::vector<Case> cases = {
        {"all equal", [](int) { return std::string("abcd0010.24o"); }},
        {"two names", [](int i) { return std::string(i % 2 ? "abcd0010.24o" : "abcd0010.24d"); }},
        {"equal beyond the keys", [](int i) { return "SAMEPREFIX12-" + std::to_string(i % 3); }},
        {"in order", numbered},
        {"in reverse", [&](int i) { return numbered(100000 - i); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (int i = 0; i < 5000; ++i) names.push_back(c.name(i));
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        for (const unsigned threads : {2u, 5u, 8u}) {
            const std::vector<uint32_t> order = SortedOrder(names, threads);
            ASSERT_EQ(order.size(), names.size());
            std::vector<bool> seen(names.size(), false);
            for (std::size_t i = 0; i < order.size(); ++i) {
                ASSERT_EQ(names[order[i]], expected[i]) << c.what << ", at " << i << " with " << threads << " threads";
                ASSERT_FALSE(seen[order[i]]) << c.what << ": a row twice";
                seen[order[i]] = true;
            }
        }
    }
}

}  // namespace
}  // namespace repman
