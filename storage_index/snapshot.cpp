// Reading the index directory once into the snapshot that every index writer of a run takes.
#include "storage_index/snapshot.h"
#include "storage_index/name_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/wildcard.h"

namespace repman::storage_index {
namespace {

// Every temporary name holds ".~"; only those are looked at closely.
bool IsTemporary(std::string_view name) {
    return name.find(".~") != std::string_view::npos && platform::IsReplacementTemporaryName(std::string(name));
}

}  // namespace

void IndexSnapshot::FreeMemory::operator()(void* memory) const { std::free(memory); }

void IndexSnapshot::FreeBlock::operator()(SnapshotEntry* block) const {
    ::operator delete(static_cast<void*>(block), std::align_val_t{kSnapshotBlockBytes});
}

IndexSnapshot::IndexSnapshot() = default;
IndexSnapshot::~IndexSnapshot() = default;
// The row count goes with the rows: a snapshot moved from lists nothing rather than rows it no
// longer holds.
IndexSnapshot::IndexSnapshot(IndexSnapshot&& other) noexcept { *this = std::move(other); }

IndexSnapshot& IndexSnapshot::operator=(IndexSnapshot&& other) noexcept {
    if (this == &other) return *this;
    m_prefixes = std::move(other.m_prefixes);
    m_directoryRuns = std::move(other.m_directoryRuns);
    m_read = std::move(other.m_read);
    m_entries = std::move(other.m_entries);
    m_blockEnd = std::move(other.m_blockEnd);
    m_entryCount = std::exchange(other.m_entryCount, 0);
    m_nameTop = std::exchange(other.m_nameTop, 0);
    m_listed = std::exchange(other.m_listed, 0);
    m_rows = std::move(other.m_rows);
    m_rowCount = std::exchange(other.m_rowCount, 0);
    m_repeats = std::exchange(other.m_repeats, false);
    m_unique = std::move(other.m_unique);
    return *this;
}

uint32_t IndexSnapshot::NewEntry(std::string_view name, uint32_t directory) {
    const std::size_t need = name.size() + 1;
    std::size_t slot = m_entryCount % kEntryBlock;
    if (m_entries.empty() || slot == 0 || (slot + 1) * sizeof(SnapshotEntry) + need > m_nameTop) {
        // A new block; its first slot holds its number.
        const auto number = static_cast<uint32_t>(m_entries.size());
        void* const memory = ::operator new(kSnapshotBlockBytes, std::align_val_t{kSnapshotBlockBytes});
        m_entries.emplace_back(static_cast<SnapshotEntry*>(memory));
        std::memcpy(memory, &number, sizeof number);
        m_blockEnd.push_back(1);
        m_entryCount = std::size_t{number} * kEntryBlock + 1;
        m_nameTop = kSnapshotBlockBytes;
        slot = 1;
    }
    char* const block = reinterpret_cast<char*>(m_entries.back().get());
    m_nameTop -= need;
    std::memcpy(block + m_nameTop, name.data(), name.size());
    new (block + m_nameTop + name.size()) bool(false);  // Present, and the name's end for the status read
    SnapshotEntry* const entry = new (block + slot * sizeof(SnapshotEntry)) SnapshotEntry;
    entry->nameAt = static_cast<uint32_t>(m_nameTop) | static_cast<uint32_t>(name.size() << SnapshotEntry::kOffsetBits);
    const auto number = static_cast<uint32_t>(m_entryCount++);
    m_blockEnd.back() = static_cast<uint32_t>(slot + 1);
    if (m_directoryRuns.empty() || m_directoryRuns.back().directory != directory) m_directoryRuns.push_back({number, directory});
    return number;
}

uint32_t IndexSnapshot::NumberOf(const SnapshotEntry& entry) const {
    const auto at = reinterpret_cast<std::uintptr_t>(&entry);
    const std::uintptr_t start = at & ~static_cast<std::uintptr_t>(kSnapshotBlockBytes - 1);
    uint32_t block = 0;
    std::memcpy(&block, reinterpret_cast<const void*>(start), sizeof block);
    return static_cast<uint32_t>(std::size_t{block} * kEntryBlock + (at - start) / sizeof(SnapshotEntry));
}

const std::string& IndexSnapshot::Prefix(const SnapshotEntry& entry) const {
    if (m_directoryRuns.size() == 1) return m_prefixes[m_directoryRuns.front().directory];
    const uint32_t number = NumberOf(entry);
    const auto after = std::upper_bound(m_directoryRuns.begin(), m_directoryRuns.end(), number,
                                        [](uint32_t n, const DirectoryRun& run) { return n < run.first; });
    return m_prefixes[std::prev(after)->directory];
}

std::size_t IndexSnapshot::EntriesIn(std::size_t first, std::size_t end) const {
    std::size_t entries = 0;
    for (std::size_t block = first / kEntryBlock; block * kEntryBlock < end; ++block) {
        // A block's entries hold the numbers from its second slot up to the slots in use.
        const std::size_t low = std::max(first, block * kEntryBlock + 1);
        const std::size_t high = std::min(end, block * kEntryBlock + m_blockEnd[block]);
        if (high > low) entries += high - low;
    }
    return entries;
}

template <typename Use>
void IndexSnapshot::ForEachEntry(std::size_t first, std::size_t end, const Use& use) const {
    for (std::size_t e = first; e < end;) {
        const std::size_t block = e / kEntryBlock, slot = e % kEntryBlock;
        if (slot == 0) {
            ++e;
        } else if (slot >= m_blockEnd[block]) {
            e = (block + 1) * kEntryBlock;
        } else {
            use(e++);
        }
    }
}

const std::vector<std::string>* IndexSnapshot::TemporariesBeside(const CString& path) const {
    std::string directory;
    std::string name;
    if (!platform::SplitSearchText(path, directory, name)) return nullptr;
    for (const ReadDirectory& read : m_read) {
        if (read.text == directory) return &read.temporaries;
    }
    return nullptr;
}

std::string IndexSnapshot::FullPath(const SnapshotEntry& entry) const {
    std::string path = Prefix(entry);
    path += entry.Name();
    return path;
}

IndexSnapshot IndexSnapshot::Read(const CString& indexPath, const CStringArray& patterns, unsigned threads,
                                  const std::vector<std::string>& alsoLeftOut) {
    IndexSnapshot snapshot;
    // The patterns searched: up to and with the first that is exactly "*.*", which has found
    // every file already; later patterns could only add repeats.
    struct Pattern {
        std::string text;  // in UTF-8, the form of the names
        uint32_t directory = 0;
        std::vector<uint32_t> matches;  // entries, in the order of the directory
        // The only pattern of its directory: it matched every entry made while reading it, so the
        // list is not kept.
        bool everyEntry = false;
        std::size_t first = 0, end = 0, everyCount = 0;
        // Its entries in name order, gone files included: ordered while the statuses are read.
        std::unique_ptr<KeyedEntry, FreeMemory> sorted;
        std::size_t sortedCount = 0;
        uint32_t indexMask = 0;  // of the sort rows' low words
    };
    std::vector<Pattern> searched;
    std::vector<std::string> directories;  // the directory parts, as path texts
    for (const CString& pattern : patterns) {
        std::string directory;
        std::string namePattern;
        if (platform::SplitSearchText(indexPath + pattern, directory, namePattern)) {
            const auto known = std::find(directories.begin(), directories.end(), directory);
            const auto index = static_cast<uint32_t>(known - directories.begin());
            if (known == directories.end()) directories.push_back(directory);
            Pattern& added = searched.emplace_back();
            added.text = platform::PageText(namePattern);
            added.directory = index;
        }
        if (pattern == "*.*") break;
    }

    std::vector<uint32_t> ofDirectory;  // the patterns of the directory being read
    for (uint32_t d = 0; d < directories.size(); ++d) {
        ofDirectory.clear();
        for (uint32_t p = 0; p < searched.size(); ++p) {
            if (searched[p].directory == d) ofDirectory.push_back(p);
        }
        const std::size_t firstEntry = snapshot.m_entryCount;
        std::size_t madeEntries = 0;
        NameAlphabet alphabet;
        const bool onlyPattern = ofDirectory.size() == 1;
        const auto prefixIndex = static_cast<uint32_t>(snapshot.m_prefixes.size());
        // Each name is matched against the directory's patterns as it comes, in memory.
        ReadDirectory read{directories[d], {}};
        const auto wanted = [&](std::string_view name) -> platform::StatusSlot {
            // The index files describe the directory; they are not part of it. Nor are the files
            // the writers are making them in: gone a moment later.
            if (name == "00Index" || name == "index.htm") return {};
            if (IsTemporary(name)) {
                read.temporaries.emplace_back(name);
                return {};
            }
            if (!alsoLeftOut.empty() && std::find(alsoLeftOut.begin(), alsoLeftOut.end(), name) != alsoLeftOut.end()) {
                return {};
            }
            // The first pattern that matches; the entry is made before the later ones are tried.
            std::size_t first = 0;
            while (first < ofDirectory.size() && !platform::NameMatches(searched[ofDirectory[first]].text, name.data())) ++first;
            if (first == ofDirectory.size() || name.size() > SnapshotEntry::kLongestName) return {};
            const uint32_t made = snapshot.NewEntry(name, prefixIndex);
            if (!onlyPattern) {
                searched[ofDirectory[first]].matches.push_back(made);
                for (std::size_t i = first + 1; i < ofDirectory.size(); ++i) {
                    if (platform::NameMatches(searched[ofDirectory[i]].text, name.data())) searched[ofDirectory[i]].matches.push_back(made);
                }
            }
            ++madeEntries;
            alphabet.Note(name);
            SnapshotEntry& kept = snapshot.Entry(made);
            return {kept.Name().data(), &kept.status, &snapshot.Present(made)};
        };
        const auto markEveryEntry = [&] {
            if (!onlyPattern) return;
            Pattern& only = searched[ofDirectory.front()];
            only.everyEntry = true;
            only.first = firstEntry;
            only.end = snapshot.m_entryCount;
            only.everyCount = madeEntries;
        };
        // The names are all known long before their statuses: they are put in order meanwhile.
        const NameOf nameOf = [&snapshot](uint32_t e) { return snapshot.Entry(e).Name(); };
        const auto orderNames = [&](unsigned freeThreads) {
            markEveryEntry();
            const NameKeys keys(alphabet, static_cast<uint32_t>(snapshot.m_entryCount));
            for (const uint32_t p : ofDirectory) {
                Pattern& pattern = searched[p];
                const std::size_t count = pattern.everyEntry ? pattern.everyCount : pattern.matches.size();
                pattern.sorted.reset(static_cast<KeyedEntry*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(KeyedEntry))));
                if (!pattern.sorted) throw std::bad_alloc();
                pattern.sortedCount = count;
                pattern.indexMask = keys.IndexOfLow(~uint32_t{0});
                KeyedEntry* const rows = pattern.sorted.get();
                // The rows are keyed on every free thread, each taking whole blocks of entries (or
                // a stretch of the matches) and its place among the rows from the counts before it.
                const std::size_t parts = std::clamp<std::size_t>(count / kParallelKeyRows, 1, std::max(freeThreads, 1u));
                if (pattern.everyEntry) {
                    const std::size_t firstBlock = pattern.first / kEntryBlock;
                    const std::size_t blocks = (pattern.end + kEntryBlock - 1) / kEntryBlock - firstBlock;
                    std::vector<std::size_t> from(parts + 1), at(parts + 1, 0);
                    for (std::size_t part = 0; part <= parts; ++part) {
                        from[part] = std::clamp((firstBlock + blocks * part / parts) * kEntryBlock, pattern.first, pattern.end);
                        if (part > 0) at[part] = at[part - 1] + snapshot.EntriesIn(from[part - 1], from[part]);
                    }
                    RunParts(parts, [&](std::size_t part) {
                        std::size_t i = at[part];
                        snapshot.ForEachEntry(from[part], from[part + 1], [&](std::size_t e) {
                            rows[i++] = keys.Keyed(snapshot.Entry(e).Name(), static_cast<uint32_t>(e));
                        });
                    });
                } else {
                    RunParts(parts, [&](std::size_t part) {
                        for (std::size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
                            rows[i] = keys.Keyed(snapshot.Entry(pattern.matches[i]).Name(), pattern.matches[i]);
                        }
                    });
                }
                SortByName(rows, count, keys, nameOf, freeThreads);
            }
        };
        std::string prefix;
        const bool complete = platform::ReadDirectoryStatuses(directories[d], wanted, prefix, threads, orderNames);
        snapshot.m_prefixes.push_back(prefix);
        markEveryEntry();
        if (complete) snapshot.m_read.push_back(std::move(read));
        if (!complete) {
            // A directory that could not be read to its end lists nothing rather than a part.
            snapshot.ForEachEntry(firstEntry, snapshot.m_entryCount, [&](std::size_t e) { snapshot.Present(e) = false; });
            for (const uint32_t p : ofDirectory) {
                searched[p].sorted.reset();
                searched[p].sortedCount = 0;
            }
        }
    }

    // The rows: each pattern's names in their order, without the files that were gone. The entry
    // numbers of a lone pattern are written over its own sort rows, each before the rows it was
    // read from, and the block then shrinks to them.
    const auto indexAt = [](const unsigned char* sorted, std::size_t i, uint32_t mask) {
        uint32_t low = 0;
        std::memcpy(&low, sorted + i * sizeof(KeyedEntry) + offsetof(KeyedEntry, low), sizeof low);
        return low & mask;
    };
    const std::vector<uint64_t> presentBits = snapshot.PresentBits(threads);
    const auto isPresent = [&](uint32_t e) { return (presentBits[e / 64] >> (e % 64) & 1u) != 0; };
    std::size_t present = 0;
    for (const Pattern& pattern : searched) {
        const auto* sorted = reinterpret_cast<const unsigned char*>(pattern.sorted.get());
        for (std::size_t i = 0; i < pattern.sortedCount; ++i) {
            present += isPresent(indexAt(sorted, i, pattern.indexMask)) ? 1 : 0;
        }
    }
    const bool inPlace = searched.size() == 1 && searched.front().sorted;
    auto* rows = static_cast<unsigned char*>(inPlace ? static_cast<void*>(searched.front().sorted.release())
                                                     : std::malloc(std::max<std::size_t>(present, 1) * sizeof(uint32_t)));
    if (!rows) throw std::bad_alloc();
    snapshot.m_rows.reset(reinterpret_cast<uint32_t*>(rows));
    std::vector<bool> seen(snapshot.m_entryCount, false);
    std::size_t next = 0;
    for (Pattern& pattern : searched) {
        snapshot.m_listed += pattern.everyEntry ? pattern.everyCount : pattern.matches.size();
        const auto* sorted = inPlace ? rows : reinterpret_cast<const unsigned char*>(pattern.sorted.get());
        for (std::size_t i = 0; i < pattern.sortedCount; ++i) {
            const uint32_t index = indexAt(sorted, i, pattern.indexMask);
            if (!isPresent(index)) continue;
            std::memcpy(rows + next * sizeof(uint32_t), &index, sizeof index);
            ++next;
            if (seen[index]) snapshot.m_repeats = true;
            seen[index] = true;
        }
        pattern.sorted.reset();
        pattern.matches = {};
    }
    snapshot.m_rowCount = next;
    if (inPlace) {
        void* const shrunk = std::realloc(rows, std::max<std::size_t>(next, 1) * sizeof(uint32_t));
        if (shrunk) {
            (void)snapshot.m_rows.release();
            snapshot.m_rows.reset(static_cast<uint32_t*>(shrunk));
        }
    }
    // The files once each: the rows themselves unless a file stands in two of them.
    if (snapshot.m_repeats) {
        std::vector<bool> kept(snapshot.m_entryCount, false);
        for (std::size_t row = 0; row < next; ++row) {
            const uint32_t e = snapshot.m_rows.get()[row];
            if (kept[e]) continue;
            kept[e] = true;
            snapshot.m_unique.push_back(e);
        }
    }
    return snapshot;
}

std::vector<uint64_t> IndexSnapshot::PresentBits(unsigned threads) const {
    std::vector<uint64_t> bits((m_entryCount + 63) / 64, 0);
    // Whole blocks to each thread: a block's bits fill whole words, so no two threads write one.
    const auto collect = [&](std::size_t firstBlock, std::size_t endBlock) {
        ForEachEntry(firstBlock * kEntryBlock, std::min(endBlock * kEntryBlock, m_entryCount), [&](std::size_t e) {
            const std::string_view name = Entry(e).Name();
            if (name.data()[name.size()] != 0) bits[e / 64] |= uint64_t{1} << (e % 64);
        });
    };
    static_assert(kEntryBlock % 64 == 0, "a block's bits fill whole words");
    const std::size_t blocks = m_entries.size();
    if (threads == 0) threads = platform::UsableProcessors();
    const std::size_t parts = std::max<std::size_t>(std::min<std::size_t>(threads, (blocks + 1) / 2), 1);
    RunParts(parts, [&](std::size_t part) { collect(blocks * part / parts, blocks * (part + 1) / parts); });
    return bits;
}

IndexSnapshot IndexSnapshot::FromPaths(const CStringArray& paths) {
    IndexSnapshot snapshot;
    std::unordered_map<std::string, std::pair<uint32_t, bool>> known;  // the entry, and whether present
    snapshot.m_listed = paths.size();
    snapshot.m_rows.reset(static_cast<uint32_t*>(std::malloc(std::max<std::size_t>(paths.size(), 1) * sizeof(uint32_t))));
    if (!snapshot.m_rows) throw std::bad_alloc();
    uint32_t* const rows = snapshot.m_rows.get();
    for (const CString& path : paths) {
        const auto found = known.find(path);
        if (found != known.end()) {
            if (found->second.second) {
                rows[snapshot.m_rowCount++] = found->second.first;
                snapshot.m_repeats = true;
            }
            continue;
        }
        const std::size_t cut = path.find_last_of("\\/");
        const std::string prefix = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
        const std::string_view name = std::string_view(path).substr(prefix.size());
        if (name.size() > SnapshotEntry::kLongestName) {
            // No file system holds such a name: the file is not there.
            known.emplace(path, std::make_pair(0u, false));
            continue;
        }
        if (snapshot.m_prefixes.empty() || snapshot.m_prefixes.back() != prefix) snapshot.m_prefixes.push_back(prefix);
        const uint32_t index = snapshot.NewEntry(name, static_cast<uint32_t>(snapshot.m_prefixes.size() - 1));
        SnapshotEntry& entry = snapshot.Entry(index);
        const bool present = platform::GetEntryStatus(path, entry.status);
        known.emplace(path, std::make_pair(index, present));
        if (!present) continue;
        rows[snapshot.m_rowCount++] = index;
        snapshot.m_unique.push_back(index);
    }
    return snapshot;
}

IndexSnapshot IndexSnapshot::FromStatuses(const std::string& prefix, const std::vector<KnownFile>& files) {
    IndexSnapshot snapshot;
    snapshot.m_listed = files.size();
    snapshot.m_rows.reset(static_cast<uint32_t*>(std::malloc(std::max<std::size_t>(files.size(), 1) * sizeof(uint32_t))));
    if (!snapshot.m_rows) throw std::bad_alloc();
    snapshot.m_prefixes.push_back(prefix);
    for (const KnownFile& file : files) {
        if (file.name.size() > SnapshotEntry::kLongestName) throw std::length_error("a file name longer than any file system holds");
        const uint32_t index = snapshot.NewEntry(file.name, 0);
        snapshot.Entry(index).status = file.status;
        snapshot.m_rows.get()[snapshot.m_rowCount++] = index;
    }
    return snapshot;
}

}  // namespace repman::storage_index
