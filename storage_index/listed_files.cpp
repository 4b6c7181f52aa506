// The files the JSON listing and the checksum files describe, with their digests, and the run of
// those outputs.
#include <algorithm>

#include "storage_index/compressed_copies.h"
#include "storage_index/listing.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {

bool AnyKind(unsigned kinds) { return (kinds & ((1u << platform::kHashKindCount) - 1)) != 0; }

struct Hashed {
    bool ok = false;
    platform::FileHashes result;
    int64_t finishedNs = 0;
};

platform::FileStamp StampOf(const platform::EntryStatus& status) {
    platform::FileStamp stamp;
    stamp.size = status.size;
    stamp.modifiedNs = status.modification.seconds * 1000000000 + status.modification.nanoseconds;
    stamp.changedNs = status.statusChange.seconds * 1000000000 + status.statusChange.nanoseconds;
    stamp.createdSeconds = status.creation.seconds;
    stamp.volume = status.device;
    stamp.fileId = status.fileId;
    return stamp;
}

}  // namespace

std::vector<ListedFile> GatherListedFiles(const IndexSnapshot& snapshot, unsigned kinds, const ChecksumCache& cache,
                                          const HashProgressFunction& progress, ExtraReport& report) {
    std::vector<ListedFile> listed;
    listed.reserve(snapshot.Files());
    bool identityKnown = true;
    for (std::size_t i = 0; i < snapshot.Files(); ++i) {
        const SnapshotEntry& entry = snapshot.File(i);
        ListedFile file;
        file.name = entry.name;
        file.path = snapshot.FullPath(entry);
        file.stamp = StampOf(entry.status);
        if (file.stamp.fileId == 0 && file.stamp.volume == 0) identityKnown = false;
        listed.push_back(std::move(file));
    }
    // Byte order, each name once (the snapshot holds each file once already).
    std::sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const ListedFile& a, const ListedFile& b) { return a.name == b.name; }),
                 listed.end());
    if (!AnyKind(kinds)) return listed;

    if (!identityKnown) {
        // The directory search told neither the change time nor which file it is: without them a
        // file rewritten in place, or another renamed into its place, could keep an old digest.
        std::vector<char> present(listed.size(), 0);
        const auto stamp = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
            for (std::size_t i = first; i < first + count; ++i) {
                present[i] = platform::GetFileStamp(listed[i].path, listed[i].stamp) ? 1 : 0;
            }
        };
        {
            platform::BlockPipeline stamps(listed.size(), stamp);
            for (const std::string* text = nullptr; stamps.Next(text);) {
            }
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!present[i]) continue;
            if (kept != i) listed[kept] = std::move(listed[i]);
            ++kept;
        }
        listed.resize(kept);
    }

    // What the cache vouches for is taken from it; the rest is read, once for every kind.
    std::vector<std::size_t> toHash;
    HashProgress state;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (cache.Find(listed[i].name, listed[i].stamp, kinds, listed[i].hex)) {
            listed[i].remember = true;
        } else {
            toHash.push_back(i);
            state.bytesTotal += static_cast<uint64_t>(listed[i].stamp.size);
        }
    }
    state.filesTotal = toHash.size();
    report.filesToHash = toHash.size();
    if (toHash.empty()) return listed;
    if (progress) progress(state);

    std::vector<Hashed> hashed(toHash.size());
    const auto hash = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
        for (std::size_t k = first; k < first + count; ++k) {
            const ListedFile& file = listed[toHash[k]];
            hashed[k].ok = platform::HashFile(file.path, kinds, file.stamp, hashed[k].result);
            hashed[k].finishedNs = platform::NowNs();
        }
    };
    // One file a block: the files are few and long, and each worker reads its own.
    platform::BlockPipeline pipeline(toHash.size(), hash, 0, 1);
    std::size_t next = 0;
    for (const std::string* text = nullptr; pipeline.Next(text); ++next) {
        ListedFile& file = listed[toHash[next]];
        Hashed& result = hashed[next];
        state.filesDone += 1;
        state.bytesDone += static_cast<uint64_t>(file.stamp.size);
        report.bytesHashed += result.result.bytesRead;
        if (result.ok) {
            report.filesHashed += 1;
            file.hex = std::move(result.result.hex);
            // Changed within the window before it was read: the same stamp could still come
            // with other bytes, so the next run reads it again.
            const int64_t lastChange = std::max(file.stamp.modifiedNs, file.stamp.changedNs);
            file.remember = result.finishedNs - lastChange > kRacyWindowNs;
        } else {
            platform::LogPathFailure("hash file", file.path, "no checksum: " + result.result.failure);
        }
        if (progress) progress(state);
    }
    return listed;
}

std::vector<std::string> ExtraOutputNames(const ExtraOutputs& outputs, const ChecksumCache& cache) {
    std::vector<std::string> names;
    if (outputs.json) names.emplace_back(kJsonListingName);
    const unsigned kinds = outputs.checksums | cache.WrittenKinds();
    for (const ChecksumKind& kind : kChecksumKinds) {
        if (kinds & platform::HashBit(kind.kind)) names.emplace_back(kind.fileName);
    }
    if (AnyKind(outputs.checksums) || cache.Loaded()) names.emplace_back(kChecksumCacheName);
    return names;
}

bool WriteExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& wanted,
                       const ChecksumCache& cache, const HashProgressFunction& progress, ExtraReport& report) {
    const unsigned kinds = wanted.checksums & ((1u << platform::kHashKindCount) - 1);
    bool ok = true;
    // A checksum file of a kind turned off would vouch for files as they were: gone at once.
    for (const ChecksumKind& kind : kChecksumKinds) {
        const unsigned bit = platform::HashBit(kind.kind);
        if ((cache.WrittenKinds() & bit) && !(kinds & bit) && !platform::RemoveFile(indexPath + kind.fileName)) {
            platform::LogPathFailure("remove checksum file", indexPath + kind.fileName, platform::LastSystemError());
            ok = false;
        }
    }
    if (!wanted.json && kinds == 0) {
        if (cache.Loaded() && ok) platform::RemoveFile(indexPath + kChecksumCacheName);
        return ok;
    }

    const std::vector<ListedFile> listed = GatherListedFiles(snapshot, kinds, cache, progress, report);
    // The cache vouched for every file listed and remembers no other: each output would come out
    // as the last run wrote it, so one that nobody has touched since is left as it is.
    const bool sameFiles = cache.Loaded() && kinds != 0 && report.filesToHash == 0 && listed.size() == cache.Entries();
    std::vector<ChecksumCache::Output> outputs;
    bool allKept = true;
    const auto write = [&](const char* name, unsigned outputKinds, int64_t rows, const auto& make) {
        const ChecksumCache::Output* before = sameFiles ? cache.FindOutput(name) : nullptr;
        platform::FileStamp now;
        // A listing kept as it is keeps its gzip copy too, when the copy is of it.
        const bool copyCurrent = !wanted.compressed || name != std::string(kJsonListingName) ||
                                 IsCompressedCopyOf(indexPath + name, false);
        if (before != nullptr && before->kinds == outputKinds && platform::GetFileStamp(indexPath + name, now) &&
            now == before->stamp && copyCurrent) {
            outputs.push_back(*before);
            NoteWrittenRows(name, rows);
            return true;
        }
        allKept = false;
        if (!make()) return false;
        NoteWrittenRows(name, rows);
        ChecksumCache::Output output{name, outputKinds, {}};
        if (platform::GetFileStamp(indexPath + name, output.stamp)) outputs.push_back(std::move(output));
        return true;
    };
    if (wanted.json &&
        !write(kJsonListingName, kinds, static_cast<int64_t>(listed.size()),
               [&] { return WriteJsonListing(listed, indexPath, kinds, wanted.compressed); })) {
        ok = false;
    }
    unsigned written = 0;
    for (const ChecksumKind& kind : kChecksumKinds) {
        const unsigned bit = platform::HashBit(kind.kind);
        if (!(kinds & bit)) continue;
        const auto index = static_cast<unsigned>(kind.kind);
        const auto rows = std::count_if(listed.begin(), listed.end(),
                                        [&](const ListedFile& f) { return !f.hex.empty() && !f.hex[index].empty(); });
        int64_t made = 0;
        if (write(kind.fileName, bit, rows, [&] { return WriteChecksumFile(listed, indexPath, kind.kind, made); })) {
            written |= bit;
        } else {
            ok = false;
        }
    }
    if (kinds != 0) {
        // Files the last run wrote that this one could not remove stay on record, so a later run
        // removes them.
        const unsigned onRecord = written | (ok ? 0u : (cache.WrittenKinds() & ~kinds));
        const std::string text = ChecksumCache::Format(listed, onRecord, outputs);
        if (!(allKept && text == cache.Text())) {
            platform::ReplacementFile file;
            const CString path = indexPath + kChecksumCacheName;
            if (!file.Open(path) || !file.Write(text) || !file.Commit()) {
                // The next run then reads every file again; nothing is listed wrongly.
                platform::LogPathFailure("write checksum cache", path, platform::LastSystemError());
            }
        }
    } else if (cache.Loaded() && ok) {
        platform::RemoveFile(indexPath + kChecksumCacheName);
    }
    return ok;
}

}  // namespace repman::storage_index
