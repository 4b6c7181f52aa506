// Listed files made by hand for the tests of the writers and the cache: each refers to an entry
// of a snapshot made with the names and stamps given, kept for the whole test program as a
// snapshot keeps its entries for a run.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage_index/listing.h"
#include "storage_index/snapshot.h"

namespace repman::test_support {

// A text kept for the whole test program, for the views listed files take.
inline const char* KeptText(std::string text) {
    static std::deque<std::string> texts;
    return texts.emplace_back(std::move(text)).c_str();
}

// Listed files of one snapshot: Add each, then take Files() once.
class HandListed {
public:
    // A regular file of its directory named `name` whose status has `stamp`, with the digest
    // texts `digests` of `kinds`, side by side in the order of the kinds.
    void Add(const std::string& name, const platform::FileStamp& stamp, const std::string& digests, unsigned kinds,
             bool remember = true) {
        storage_index::IndexSnapshot::KnownFile file;
        file.name = std::string_view(KeptText(name), name.size());
        storage_index::SetStamp(file.status, stamp);
        file.status.regularEntry = 1;
        m_known.push_back(file);
        storage_index::ListedFile listed;
        listed.digests = KeptText(digests);
        listed.kinds = static_cast<unsigned char>(kinds);
        listed.remember = remember;
        m_listed.push_back(listed);
    }
    std::vector<storage_index::ListedFile> Files() {
        static std::deque<storage_index::IndexSnapshot> snapshots;
        const storage_index::IndexSnapshot& snapshot =
            snapshots.emplace_back(storage_index::IndexSnapshot::FromStatuses("", m_known));
        for (std::size_t i = 0; i < m_listed.size(); ++i) m_listed[i].entry = &snapshot.Row(i);
        return std::move(m_listed);
    }

private:
    std::vector<storage_index::IndexSnapshot::KnownFile> m_known;
    std::vector<storage_index::ListedFile> m_listed;
};

// One listed file made as HandListed makes them.
inline storage_index::ListedFile Listed(const std::string& name, const platform::FileStamp& stamp,
                                        const std::string& digests, unsigned kinds, bool remember = true) {
    HandListed one;
    one.Add(name, stamp, digests, kinds, remember);
    return one.Files().front();
}

}  // namespace repman::test_support
