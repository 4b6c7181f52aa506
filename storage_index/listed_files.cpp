// The files the JSON listing and the checksum files describe, with their digests, and the run of
// those outputs.
#include <algorithm>

#include "storage_index/compressed_copies.h"
#include "storage_index/listing.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {

constexpr unsigned kAllKinds = (1u << platform::kHashKindCount) - 1;

bool AnyKind(unsigned kinds) { return (kinds & kAllKinds) != 0; }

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

// The names of the outputs the library may write beside the two index files, and whether a
// record of the cache names one of them (a record of any other name is never acted on).
bool IsOutputName(std::string_view name) {
    if (name == kJsonListingName) return true;
    return std::any_of(kChecksumKinds.begin(), kChecksumKinds.end(),
                       [&](const ChecksumKind& kind) { return name == kind.fileName; });
}

// Whether `name` is an output this run asks for.
bool Wanted(const ExtraOutputs& outputs, std::string_view name) {
    if (name == kJsonListingName) return outputs.json;
    for (const ChecksumKind& kind : kChecksumKinds) {
        if (name == kind.fileName) return (outputs.checksums & platform::HashBit(kind.kind)) != 0;
    }
    return false;
}

// The last failure of this thread without the operation of writing, for a list of the files not
// written.
std::string FailureText() {
    std::string text = platform::LastFailure();
    const std::string_view operation = "write index: ";
    if (text.compare(0, operation.size(), operation) == 0) text.erase(0, operation.size());
    return text;
}

}  // namespace

bool OpenOutput(platform::ReplacementFile& file, const CString& path, const std::vector<std::string>* temporaries) {
    return temporaries != nullptr ? file.Open(path, *temporaries) : file.Open(path);
}

void RemoveDeadWritersTemporaries(const IndexSnapshot& snapshot, const CString& indexPath,
                                  const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        // Only among what the directory read found: no output is worth reading it once more.
        if (const auto* temporaries = snapshot.TemporariesBeside(indexPath + name)) {
            platform::RemoveLeftoverTemporaries(indexPath + name, temporaries);
        }
    }
}

std::vector<std::string> OutputsNotWritten(const ExtraOutputs& outputs, bool listing) {
    std::vector<std::string> names;
    if (!listing) names.emplace_back("00Index");
    if (!outputs.json) names.emplace_back(kJsonListingName);
    for (const ChecksumKind& kind : kChecksumKinds) {
        if (!(outputs.checksums & platform::HashBit(kind.kind))) names.emplace_back(kind.fileName);
    }
    // Whether or not it is written, what dead writers of it left goes: writing it clears the same.
    names.emplace_back(kChecksumCacheName);
    return names;
}

std::vector<ListedFile> GatherListedFiles(const IndexSnapshot& snapshot, unsigned kinds, const ChecksumCache& cache,
                                          const HashProgressFunction& progress, ExtraReport& report) {
    std::vector<ListedFile> listed;
    listed.reserve(snapshot.Files());
    std::vector<const std::string*> prefixes;  // each file's directory, for the check below
    bool identityKnown = true;
    for (std::size_t i = 0; i < snapshot.Files(); ++i) {
        const SnapshotEntry& entry = snapshot.File(i);
        ListedFile file;
        file.name = entry.name;
        file.path = snapshot.FullPath(entry);
        file.stamp = StampOf(entry.status);
        file.prefix = &snapshot.Prefix(entry);
        if (file.stamp.fileId == 0 && file.stamp.volume == 0) identityKnown = false;
        listed.push_back(std::move(file));
    }
    // Byte order, each name once (the snapshot holds each file once already).
    std::sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) { return a.name < b.name; });
    listed.erase(std::unique(listed.begin(), listed.end(),
                             [](const ListedFile& a, const ListedFile& b) { return a.name == b.name; }),
                 listed.end());
    if (!AnyKind(kinds)) return listed;

    // Only a regular file of the directory is hashed: one a link leads to outside it could be a
    // file that the user who put the link there may not read, and publishing its digests (or
    // taking them from the cache) would tell what it holds. The entry keeps its rows in every
    // listing; it gets no digest anywhere. Where the directory search told neither the change
    // time nor which file it is, the stamp of the file found here is the one used: without it a
    // file rewritten in place, or another renamed into its place, could keep an old digest.
    std::vector<char> hashable(listed.size(), 0);
    std::vector<platform::EntryPlace> place(listed.size(), platform::EntryPlace::Gone);
    std::vector<std::string> why(listed.size());
    const auto check = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
        for (std::size_t i = first; i < first + count; ++i) {
            platform::FileStamp inside;
            place[i] = platform::StampInside(*listed[i].prefix, listed[i].name, inside, why[i]);
            if (place[i] != platform::EntryPlace::Inside) continue;
            if (!identityKnown) {
                listed[i].stamp = inside;
            } else if (!(inside == listed[i].stamp)) {
                why[i] = "changed since the directory was read";
                continue;
            }
            hashable[i] = 1;
        }
    };
    {
        platform::BlockPipeline checks(listed.size(), check);
        for (const std::string* text = nullptr; checks.Next(text);) {
        }
    }
    if (!identityKnown) {
        // A file gone, or no regular file, is left out where the search could not tell; a link
        // out of the directory stays listed, without digests.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (!hashable[i] && place[i] != platform::EntryPlace::Outside) continue;
            if (kept != i) {
                listed[kept] = std::move(listed[i]);
                hashable[kept] = hashable[i];
                why[kept] = std::move(why[i]);
            }
            ++kept;
        }
        listed.resize(kept);
        hashable.resize(kept);
        why.resize(kept);
    }

    // What the cache vouches for is taken from it; the rest is read, once for every kind.
    std::vector<std::size_t> toHash;
    HashProgress state;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (!hashable[i]) {
            platform::LogPathFailure("hash file", listed[i].path, "no checksum: " + why[i]);
            continue;
        }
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

std::vector<std::string> OwnOutputsTurnedOff(const ExtraOutputs& outputs, const ChecksumCache& cache,
                                             const CString& indexPath) {
    std::vector<std::string> names;
    for (const ChecksumCache::Output& output : cache.Outputs()) {
        if (!IsOutputName(output.name) || Wanted(outputs, output.name)) continue;
        if (ChecksumCache::Owns(indexPath, output)) names.push_back(output.name);
    }
    return names;
}

std::vector<std::string> ExtraOutputNames(const ExtraOutputs& outputs, const ChecksumCache& cache,
                                          const std::vector<std::string>& removed) {
    std::vector<std::string> names;
    if (outputs.json) names.emplace_back(kJsonListingName);
    for (const ChecksumKind& kind : kChecksumKinds) {
        if (outputs.checksums & platform::HashBit(kind.kind)) names.emplace_back(kind.fileName);
    }
    names.insert(names.end(), removed.begin(), removed.end());
    if (outputs.json || AnyKind(outputs.checksums) || cache.Present()) names.emplace_back(kChecksumCacheName);
    return names;
}

bool WriteExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& wanted,
                       ChecksumCache& cache, const std::vector<std::string>& removals,
                       const HashProgressFunction& progress, ExtraReport& report, std::vector<std::string>& failures) {
    const unsigned kinds = wanted.checksums & kAllKinds;
    const std::size_t failuresBefore = failures.size();

    // An output of the library's own whose kind is off would vouch for files as they were: gone
    // at once. One that cannot be removed stays on record, so that a later run removes it.
    std::vector<ChecksumCache::Output> onRecord;
    for (const std::string& name : removals) {
        if (platform::RemoveFile(indexPath + name)) continue;
        platform::LogPathFailure("remove output", indexPath + name, platform::LastSystemError());
        failures.push_back(platform::LastFailure());
        if (const ChecksumCache::Output* output = cache.FindOutput(name)) onRecord.push_back(*output);
    }

    uint64_t volume = 0, fileId = 0;
    const bool located = ChecksumCache::DirectoryIdentity(indexPath, volume, fileId);
    const CString cachePath = indexPath + kChecksumCacheName;
    const auto writeCache = [&](const std::string& text) {
        platform::ReplacementFile file;
        if (OpenOutput(file, cachePath, snapshot.TemporariesBeside(cachePath)) && file.Write(text) && file.Commit()) {
            return;
        }
        // The next run then reads every file again; nothing is listed wrongly, but the run says so.
        platform::LogPathFailure("write index", cachePath, platform::LastSystemError());
        failures.push_back(FailureText());
    };

    if (!wanted.json && kinds == 0) {
        if (!onRecord.empty() && located) {
            writeCache(ChecksumCache::Format({}, volume, fileId, onRecord));
        } else if (cache.Present()) {
            platform::RemoveFile(cachePath);
        }
        return failures.size() == failuresBefore;
    }

    uint64_t nameBytes = 0;
    for (std::size_t i = 0; i < snapshot.Files(); ++i) nameBytes += snapshot.File(i).name.size();
    cache.LoadEntries(indexPath, ChecksumCache::SizeLimit(snapshot.Files(), nameBytes));
    if (wanted.rehash) cache.ForgetEntries();

    const std::vector<ListedFile> listed = GatherListedFiles(snapshot, kinds, cache, progress, report);
    // The cache vouched for every file listed and remembers no other: each output would come out
    // as the last run wrote it, so one that is still the library's own is left as it is.
    const bool sameFiles = cache.Loaded() && kinds != 0 && report.filesToHash == 0 && listed.size() == cache.Entries();
    std::vector<ChecksumCache::Output> outputs;
    bool allKept = removals.empty();
    const auto write = [&](const char* name, unsigned outputKinds, int64_t rows, const auto& make) {
        const CString path = indexPath + name;
        const ChecksumCache::Output* before = sameFiles ? cache.FindOutput(name) : nullptr;
        // A listing kept as it is keeps its gzip copy too, when the copy is of it.
        const bool copyCurrent = !wanted.compressed || name != std::string(kJsonListingName) ||
                                 IsCompressedCopyOf(indexPath + name, false);
        if (before != nullptr && before->kinds == outputKinds && copyCurrent && ChecksumCache::Owns(indexPath, *before)) {
            outputs.push_back(*before);
            NoteWrittenRows(name, rows);
            return;
        }
        allKept = false;
        platform::ReplacementFile::PlacedFile placed;
        if (!make(placed)) {
            failures.push_back(FailureText());
            return;
        }
        NoteWrittenRows(name, rows);
        // Recorded as this run's own only when the name still leads to the file written: another
        // run may have put its own in place since the rename.
        platform::FileStamp now;
        const bool identified = placed.written.volume != 0 || placed.written.fileId != 0;
        if (identified && !placed.sha256.empty() && platform::GetFileStamp(path, now) &&
            now.volume == placed.written.volume && now.fileId == placed.written.fileId &&
            now.size == placed.written.size) {
            outputs.push_back({name, outputKinds, now, placed.sha256});
        } else {
            // The next run writes it again rather than trust a file it cannot tell for its own.
            platform::LogPathFailure("write index", path,
                                     identified ? "replaced by another writer's file at once; not kept on record"
                                                : "which file was written cannot be told; not kept on record");
        }
    };
    if (wanted.json) {
        write(kJsonListingName, kinds, static_cast<int64_t>(listed.size()),
              [&](platform::ReplacementFile::PlacedFile& placed) {
                  return WriteJsonListing(listed, indexPath, kinds, snapshot.TemporariesBeside(indexPath + kJsonListingName),
                                          &placed, wanted.compressed);
              });
    }
    for (const ChecksumKind& kind : kChecksumKinds) {
        const unsigned bit = platform::HashBit(kind.kind);
        if (!(kinds & bit)) continue;
        const auto index = static_cast<unsigned>(kind.kind);
        const auto rows = std::count_if(listed.begin(), listed.end(),
                                        [&](const ListedFile& f) { return !f.hex.empty() && !f.hex[index].empty(); });
        int64_t made = 0;
        const CString path = indexPath + kind.fileName;
        write(kind.fileName, bit, rows, [&](platform::ReplacementFile::PlacedFile& placed) {
            return WriteChecksumFile(listed, indexPath, kind.kind, made, snapshot.TemporariesBeside(path), &placed);
        });
    }
    outputs.insert(outputs.end(), onRecord.begin(), onRecord.end());
    if (!located) {
        platform::LogPathFailure("write index", cachePath, "the directory's identity cannot be read; no cache kept");
    } else if (!(allKept && sameFiles && outputs == cache.Outputs())) {
        writeCache(ChecksumCache::Format(listed, volume, fileId, outputs));
    }
    return failures.size() == failuresBefore;
}

}  // namespace repman::storage_index
