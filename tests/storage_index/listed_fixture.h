// Listed files made by hand for the tests of the writers and the cache: each refers to an entry of
// its own with the name and stamp given, kept for the whole test program as a snapshot keeps its
// entries for a run.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "storage_index/listing.h"

namespace repman::test_support {

// A text kept for the whole test program, for the views listed files take.
inline const char* KeptText(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// An entry of `name` whose status has `stamp`, a regular file of its directory.
inline const storage_index::SnapshotEntry* KeptEntry(const std::string& name, const platform::FileStamp& stamp) {
    static std::deque<storage_index::SnapshotEntry> entries;
    storage_index::SnapshotEntry& entry = entries.emplace_back();
    entry.nameView = std::string_view(KeptText(name), name.size());
    storage_index::SetStamp(entry.status, stamp);
    entry.status.regularEntry = 1;
    return &entry;
}

// A listed file of `name` and `stamp` with the digest texts `digests` of `kinds`, side by side in
// the order of the kinds.
inline storage_index::ListedFile Listed(const std::string& name, const platform::FileStamp& stamp,
                                        const std::string& digests, unsigned kinds, bool remember = true) {
    storage_index::ListedFile file;
    file.entry = KeptEntry(name, stamp);
    file.digests = KeptText(digests);
    file.kinds = static_cast<unsigned char>(kinds);
    file.remember = remember;
    return file;
}

}  // namespace repman::test_support
