// Reading the index directory once into the snapshot that every index writer of a run takes.
#include "storage_index/snapshot.h"
#include "storage_index/name_sort.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <utility>

#include "platform/wildcard.h"

namespace repman::storage_index {
namespace {

// Names are kept in blocks of this many bytes; a longer name gets a block of its own.
constexpr std::size_t kNameBlock = 64 * 1024;

// Every temporary name holds ".~"; only those are looked at closely.
bool IsTemporary(std::string_view name) {
    return name.find(".~") != std::string_view::npos && platform::IsReplacementTemporaryName(std::string(name));
}

}  // namespace

void IndexSnapshot::FreeMemory::operator()(void* memory) const { std::free(memory); }

IndexSnapshot::IndexSnapshot() = default;
IndexSnapshot::~IndexSnapshot() = default;
// The row count goes with the rows: a snapshot moved from lists nothing rather than rows it no
// longer holds.
IndexSnapshot::IndexSnapshot(IndexSnapshot&& other) noexcept { *this = std::move(other); }

IndexSnapshot& IndexSnapshot::operator=(IndexSnapshot&& other) noexcept {
    if (this == &other) return *this;
    m_prefixes = std::move(other.m_prefixes);
    m_read = std::move(other.m_read);
    m_entries = std::move(other.m_entries);
    m_present = std::move(other.m_present);
    m_entryCount = std::exchange(other.m_entryCount, 0);
    m_names = std::move(other.m_names);
    m_nameNext = std::exchange(other.m_nameNext, nullptr);
    m_nameRoom = std::exchange(other.m_nameRoom, 0);
    m_listed = std::exchange(other.m_listed, 0);
    m_rows = std::move(other.m_rows);
    m_rowCount = std::exchange(other.m_rowCount, 0);
    m_repeats = std::exchange(other.m_repeats, false);
    m_unique = std::move(other.m_unique);
    return *this;
}

std::string_view IndexSnapshot::Keep(std::string_view name) {
    const std::size_t need = name.size() + 1;
    if (need > m_nameRoom) {
        const std::size_t size = std::max(kNameBlock, need);
        m_names.push_back(std::make_unique<char[]>(size));
        m_nameNext = m_names.back().get();
        m_nameRoom = size;
    }
    char* at = m_nameNext;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    m_nameNext += need;
    m_nameRoom -= need;
    return {at, name.size()};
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

SnapshotEntry& IndexSnapshot::NewEntry() {
    if (m_entryCount % kEntryBlock == 0) {
        m_entries.push_back(std::make_unique<SnapshotEntry[]>(kEntryBlock));
        m_present.push_back(std::make_unique<bool[]>(kEntryBlock));  // value-initialised: false
    }
    return Entry(m_entryCount++);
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
        std::size_t first = 0, end = 0;
        // Its entries in name order, gone files included: ordered while the statuses are read.
        std::unique_ptr<KeyedEntry, FreeMemory> sorted;
        std::size_t sortedCount = 0;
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
            bool matched = false;
            const auto entry = static_cast<uint32_t>(snapshot.m_entryCount);
            for (const uint32_t p : ofDirectory) {
                if (!platform::NameMatches(searched[p].text, name.data())) continue;
                if (!onlyPattern) searched[p].matches.push_back(entry);
                matched = true;
            }
            if (!matched) return {};
            SnapshotEntry& kept = snapshot.NewEntry();
            kept.nameView = snapshot.Keep(name);
            kept.directory = prefixIndex;
            return {kept.nameView.data(), &kept.status, &snapshot.Present(entry)};
        };
        const auto markEveryEntry = [&] {
            if (!onlyPattern) return;
            Pattern& only = searched[ofDirectory.front()];
            only.everyEntry = true;
            only.first = firstEntry;
            only.end = snapshot.m_entryCount;
        };
        // The names are all known long before their statuses: they are put in order meanwhile.
        const NameOf nameOf = [&snapshot](uint32_t e) { return snapshot.Entry(e).Name(); };
        const auto orderNames = [&](unsigned freeThreads) {
            markEveryEntry();
            for (const uint32_t p : ofDirectory) {
                Pattern& pattern = searched[p];
                const std::size_t count = pattern.everyEntry ? pattern.end - pattern.first : pattern.matches.size();
                pattern.sorted.reset(static_cast<KeyedEntry*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(KeyedEntry))));
                if (!pattern.sorted) throw std::bad_alloc();
                pattern.sortedCount = count;
                KeyedEntry* const rows = pattern.sorted.get();
                if (pattern.everyEntry) {
                    for (std::size_t e = pattern.first; e < pattern.end; ++e) {
                        rows[e - pattern.first] = Keyed(snapshot.Entry(e).Name(), static_cast<uint32_t>(e));
                    }
                } else {
                    for (std::size_t i = 0; i < count; ++i) rows[i] = Keyed(snapshot.Entry(pattern.matches[i]).Name(), pattern.matches[i]);
                }
                SortByName(rows, count, nameOf, freeThreads);
            }
        };
        std::string prefix;
        const bool complete = platform::ReadDirectoryStatuses(directories[d], wanted, prefix, threads, orderNames);
        snapshot.m_prefixes.push_back(prefix);
        markEveryEntry();
        if (complete) snapshot.m_read.push_back(std::move(read));
        if (!complete) {
            // A directory that could not be read to its end lists nothing rather than a part.
            for (std::size_t e = firstEntry; e < snapshot.m_entryCount; ++e) snapshot.Present(e) = false;
            for (const uint32_t p : ofDirectory) {
                searched[p].sorted.reset();
                searched[p].sortedCount = 0;
            }
        }
    }

    // The rows: each pattern's names in their order, without the files that were gone. The entry
    // numbers of a lone pattern are written over its own sort rows, each before the rows it was
    // read from, and the block then shrinks to them.
    const auto indexAt = [](const unsigned char* sorted, std::size_t i) {
        uint32_t index = 0;
        std::memcpy(&index, sorted + i * sizeof(KeyedEntry) + offsetof(KeyedEntry, index), sizeof index);
        return index;
    };
    std::size_t present = 0;
    for (const Pattern& pattern : searched) {
        const auto* sorted = reinterpret_cast<const unsigned char*>(pattern.sorted.get());
        for (std::size_t i = 0; i < pattern.sortedCount; ++i) present += snapshot.Present(indexAt(sorted, i)) ? 1 : 0;
    }
    const bool inPlace = searched.size() == 1 && searched.front().sorted;
    auto* rows = static_cast<unsigned char*>(inPlace ? static_cast<void*>(searched.front().sorted.release())
                                                     : std::malloc(std::max<std::size_t>(present, 1) * sizeof(uint32_t)));
    if (!rows) throw std::bad_alloc();
    snapshot.m_rows.reset(reinterpret_cast<uint32_t*>(rows));
    std::vector<bool> seen(snapshot.m_entryCount, false);
    std::size_t next = 0;
    for (Pattern& pattern : searched) {
        snapshot.m_listed += pattern.everyEntry ? pattern.end - pattern.first : pattern.matches.size();
        const auto* sorted = inPlace ? rows : reinterpret_cast<const unsigned char*>(pattern.sorted.get());
        for (std::size_t i = 0; i < pattern.sortedCount; ++i) {
            const uint32_t index = indexAt(sorted, i);
            if (!snapshot.Present(index)) continue;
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
        if (snapshot.m_prefixes.empty() || snapshot.m_prefixes.back() != prefix) snapshot.m_prefixes.push_back(prefix);
        const auto index = static_cast<uint32_t>(snapshot.m_entryCount);
        SnapshotEntry& entry = snapshot.NewEntry();
        entry.nameView = snapshot.Keep(std::string_view(path).substr(prefix.size()));
        entry.directory = static_cast<uint32_t>(snapshot.m_prefixes.size() - 1);
        const bool present = platform::GetEntryStatus(path, entry.status);
        known.emplace(path, std::make_pair(index, present));
        if (!present) continue;
        rows[snapshot.m_rowCount++] = index;
        snapshot.m_unique.push_back(index);
    }
    return snapshot;
}

}  // namespace repman::storage_index
