// The files the JSON listing and the checksum files describe, with their digests, and the run of
// those outputs.
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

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

// The bytes of the files' names; the entries stand in directory order, so each waits for memory.
uint64_t NameBytes(const std::vector<ListedFile>& listed) {
    uint64_t nameBytes = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        PrefetchListed(listed, i);
        nameBytes += listed[i].Name().size();
    }
    return nameBytes;
}

// Reads the files `toHash` (indexes into the list) on the workers, each once for every kind.
void HashListed(ListedFiles& result, const std::vector<std::size_t>& toHash, unsigned kinds,
                const HashProgressFunction& progress, ExtraReport& report) {
    std::vector<ListedFile>& listed = result.files;
    if (toHash.empty()) return;
    const auto pathOf = [&](const ListedFile& file) { return result.snapshot->FullPath(*file.entry); };
    HashProgress progressState;
    for (const std::size_t i : toHash) progressState.bytesTotal += static_cast<uint64_t>(listed[i].Stamp().size);
    progressState.filesTotal = toHash.size();
    if (progress) progress(progressState);

    std::vector<Hashed> hashed(toHash.size());
    const auto hash = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
        for (std::size_t k = first; k < first + count; ++k) {
            const ListedFile& file = listed[toHash[k]];
            hashed[k].ok = platform::HashFile(pathOf(file), kinds, file.Stamp(), hashed[k].result);
            hashed[k].finishedNs = platform::NowNs();
        }
    };
    // One file a block: the files are few and long, and each worker reads its own.
    platform::BlockPipeline pipeline(toHash.size(), hash, 0, 1);
    std::size_t next = 0;
    for (const std::string* text = nullptr; pipeline.Next(text); ++next) {
        ListedFile& file = listed[toHash[next]];
        Hashed& outcome = hashed[next];
        progressState.filesDone += 1;
        progressState.bytesDone += static_cast<uint64_t>(file.Stamp().size);
        report.bytesHashed += outcome.result.bytesRead;
        if (outcome.ok) {
            report.filesHashed += 1;
            std::string& digests = result.hashed.emplace_back();
            for (unsigned kind = 0; kind < platform::kHashKindCount; ++kind) {
                if (kinds & (1u << kind)) digests += outcome.result.hex[kind];
            }
            outcome.result.hex.clear();
            file.digests = digests.data();  // a deque's elements stay where they are
            file.kinds = static_cast<unsigned char>(kinds);
            // Changed within the window before it was read: the same stamp could still come
            // with other bytes, so the next run reads it again.
            const platform::FileStamp stamp = file.Stamp();
            const int64_t lastChange = std::max(stamp.modifiedNs, stamp.changedNs);
            file.remember = outcome.finishedNs - lastChange > kRacyWindowNs;
        } else {
            platform::LogPathFailure("hash file", pathOf(file), "no checksum: " + outcome.result.failure);
        }
        if (progress) progress(progressState);
    }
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

ListedFiles ListFiles(const IndexSnapshot& snapshot, unsigned kinds, ChecksumCache& cache, const CString& indexPath,
                      bool rehash, bool digestsLater) {
    ListedFiles result;
    result.snapshot = &snapshot;
    std::vector<ListedFile>& listed = result.files;
    const bool hashing = AnyKind(kinds);

    // Only a regular file of the directory is hashed: one a link leads to outside it could be a
    // file that the user who put the link there may not read, and publishing its digests (or
    // taking them from the cache) would tell what it holds. The entry keeps its rows in every
    // listing; it gets no digest anywhere. Where the directory search told neither the change
    // time nor which file it is, the stamp of the file found here is the one used: without it a
    // file rewritten in place, or another renamed into its place, could keep an old digest.
    // `hashable` ends as 1 for a file to hash, else 0; links out of the directory are told
    // apart while the stamps are checked, for a search that could not tell them.
    enum : char { kNotHashable = 0, kToHash = 1, kOutside = 2 };
    std::vector<char>& state = result.hashable;
    // Why a file gets no digest, for the log: few files, so kept by index beside the list.
    std::mutex whyLock;
    std::vector<std::pair<std::size_t, std::string>>& why = result.refused;
    const auto check = [&](std::size_t first, std::size_t count, bool identityKnown) {
        std::string name, reason;
        const std::string* directory = nullptr;
        std::unique_ptr<platform::DirectoryEntryCheck> entries;
        const auto refuse = [&](std::size_t i, std::string text) {
            const std::lock_guard<std::mutex> hold(whyLock);
            why.emplace_back(i, std::move(text));
        };
        for (std::size_t i = first; i < first + count; ++i) {
            platform::FileStamp inside;
            const platform::FileStamp listedStamp = listed[i].Stamp();
            if (!(listed[i].RegularEntry() && identityKnown)) {
                // Opened only for an entry whose place is to be found out.
                const std::string* prefix = &snapshot.Prefix(*listed[i].entry);
                if (prefix != directory || entries == nullptr) {
                    directory = prefix;
                    entries = std::make_unique<platform::DirectoryEntryCheck>(*directory);
                }
                name.assign(listed[i].Name());
                reason.clear();
                const platform::EntryPlace place = entries->StampInside(name, inside, reason);
                if (place != platform::EntryPlace::Inside) {
                    if (place == platform::EntryPlace::Outside) state[i] = kOutside;
                    refuse(i, std::move(reason));
                    continue;
                }
            } else {
                // The directory read found the entry itself a regular file, and read its own
                // status: it is inside the directory, with the stamp listed.
                inside = listedStamp;
            }
            if (!identityKnown) {
                // Each block writes only its own files' places of the table.
                platform::EntryStatus& restamped = result.restamped[i];
                restamped = listed[i].entry->status;
                SetStamp(restamped, inside);
                listed[i].restamped = &restamped;
            } else if (!(inside == listedStamp)) {
                refuse(i, "changed since the directory was read");
                continue;
            }
            state[i] = kToHash;
        }
    };

    // Byte order, each name once. With one pattern the snapshot's files stand in that order
    // already; only rows of several patterns need sorting. The list is made on the workers, and
    // each block checked as it is made while the files are in order and known by their identity
    // so far; where they turn out not to be, the checks are made again once the list is final.
    // A block costs the caller a wake-up, more than a file costs a worker: blocks of thousands.
    const std::size_t block = 16 * platform::BlockPipeline::kBlockSize;
    listed.resize(snapshot.Files());
    if (hashing) state.assign(listed.size(), kNotHashable);
    std::atomic<bool> unordered{false}, identityUnknown{false};
    // Summed here, where each entry is read anyway, for the most bytes the cache may take.
    std::atomic<uint64_t> nameBytes{0};
    const auto fill = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
        bool known = !identityUnknown.load(std::memory_order_relaxed);
        uint64_t bytes = 0;
        for (std::size_t i = first; i < first + count; ++i) {
            snapshot.Prefetch(i);
            const SnapshotEntry& entry = snapshot.File(i);
            listed[i].entry = &entry;
            bytes += entry.Name().size();
            if (entry.status.fileId == 0 && entry.status.device == 0) known = false;
            if (i > first && !(listed[i - 1].Name() < entry.Name())) unordered.store(true, std::memory_order_relaxed);
        }
        nameBytes.fetch_add(bytes, std::memory_order_relaxed);
        if (!known) identityUnknown.store(true, std::memory_order_relaxed);
        if (hashing && known && !unordered.load(std::memory_order_relaxed)) check(first, count, true);
    };
    {
        platform::BlockPipeline pipeline(listed.size(), fill, 0, block);
        for (const std::string* text = nullptr; pipeline.Next(text);) {
        }
    }
    for (std::size_t i = block; i < listed.size() && !unordered; i += block) {
        if (!(listed[i - 1].Name() < listed[i].Name())) unordered = true;
    }
    if (unordered) {
        // The first of the files of one name (in the order of the rows) is the one listed.
        std::stable_sort(listed.begin(), listed.end(), [](const ListedFile& a, const ListedFile& b) { return a.Name() < b.Name(); });
        listed.erase(std::unique(listed.begin(), listed.end(),
                                 [](const ListedFile& a, const ListedFile& b) { return a.Name() == b.Name(); }),
                     listed.end());
    }
    result.nameBytes = unordered ? NameBytes(listed) : nameBytes.load();
    if (!hashing) return result;
    const bool identityKnown = !identityUnknown;
    if (!identityKnown) result.restamped.resize(listed.size());
    if (unordered || !identityKnown) {
        state.assign(listed.size(), kNotHashable);
        why.clear();
        const auto checkBlock = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
            check(first, count, identityKnown);
        };
        platform::BlockPipeline checks(listed.size(), checkBlock);
        for (const std::string* text = nullptr; checks.Next(text);) {
        }
    }
    std::sort(why.begin(), why.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (!identityKnown) {
        // A file gone, or no regular file, is left out where the search could not tell; a link
        // out of the directory stays listed, without digests.
        std::size_t kept = 0, reason = 0, reasonsKept = 0;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const bool hasReason = reason < why.size() && why[reason].first == i;
            if (state[i] == kNotHashable) {
                reason += hasReason;
                continue;
            }
            if (hasReason) {
                why[reasonsKept++] = {kept, std::move(why[reason++].second)};
            }
            listed[kept] = listed[i];
            state[kept] = state[i];
            ++kept;
        }
        listed.resize(kept);
        state.resize(kept);
        why.resize(reasonsKept);
    }
    if (!identityKnown) result.nameBytes = NameBytes(listed);
    for (char& one : state) one = one == kToHash ? kToHash : kNotHashable;

    // What the cache vouches for, read once the stamps are final, in the files' order; the rest
    // is read, once for every kind.
    if (rehash) {
        cache.ForgetEntries();
    } else {
        cache.LoadFor(indexPath, ChecksumCache::SizeLimit(listed.size(), result.nameBytes), listed, state, kinds,
                      !digestsLater);
        result.digestsPending = digestsLater && cache.Loaded();
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (state[i] == kToHash && listed[i].kinds == 0) result.toHash.push_back(i);
    }
    return result;
}

void HashListedFiles(ListedFiles& listed, unsigned kinds, const HashProgressFunction& progress, ExtraReport& report) {
    for (const auto& [i, text] : listed.refused) {
        platform::LogPathFailure("hash file", listed.snapshot->FullPath(*listed.files[i].entry),
                                 "no checksum: " + text);
    }
    listed.refused.clear();
    report.filesToHash = listed.toHash.size();
    HashListed(listed, listed.toHash, kinds, progress, report);
    listed.toHash.clear();
}

void FillCachedDigests(ListedFiles& gathered, unsigned kinds, ChecksumCache& cache, const CString& indexPath,
                       const HashProgressFunction& progress, ExtraReport& report) {
    if (!gathered.digestsPending) return;
    gathered.digestsPending = false;
    std::vector<ListedFile>& listed = gathered.files;
    // Those the cache vouched for, read again with their digests; a file it no longer vouches
    // for (replaced meanwhile by another run) is hashed.
    std::vector<char> vouched(listed.size(), 0);
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (listed[i].kinds == 0 || listed[i].digests != nullptr) continue;
        vouched[i] = 1;
        listed[i].kinds = 0;
        listed[i].remember = false;
    }
    cache.LoadFor(indexPath, ChecksumCache::SizeLimit(listed.size(), gathered.nameBytes), listed, vouched, kinds, true);
    std::vector<std::size_t> toHash;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (vouched[i] && listed[i].kinds == 0) toHash.push_back(i);
    }
    report.filesToHash += toHash.size();
    HashListed(gathered, toHash, kinds, progress, report);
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

void CheckExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& wanted,
                       ChecksumCache& cache, ExtraOutputsCheck& check) {
    const unsigned kinds = wanted.checksums & kAllKinds;
    // The digests the cache vouches for are read only once something is to be written.
    check.gathered = ListFiles(snapshot, kinds, cache, indexPath, wanted.rehash, true);
    const ListedFiles& gathered = check.gathered;
    // The cache vouches for every file listed and remembers no other: each output would come out
    // as the last run wrote it, so one that is still the library's own is left as it is.
    check.sameFiles =
        cache.Loaded() && kinds != 0 && gathered.toHash.empty() && gathered.files.size() == cache.Entries();
    // Which outputs of the last run are still its own, each on a worker of its own: they are the
    // longest files of the run, read through their SHA-256 unless their stamp vouches for them.
    std::vector<const ChecksumCache::Output*>& recorded = check.recorded;
    recorded.clear();
    if (check.sameFiles) {
        if (wanted.json) recorded.push_back(cache.FindOutput(kJsonListingName));
        for (const ChecksumKind& kind : kChecksumKinds) {
            if (kinds & platform::HashBit(kind.kind)) recorded.push_back(cache.FindOutput(kind.fileName));
        }
        recorded.erase(std::remove(recorded.begin(), recorded.end(), nullptr), recorded.end());
    }
    check.owned.assign(recorded.size(), 0);
    {
        const auto own = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string&) {
            for (std::size_t i = first; i < first + count; ++i) {
                check.owned[i] = cache.StillOwns(indexPath, *recorded[i]);
            }
        };
        platform::BlockPipeline checks(recorded.size(), own, 0, 1);
        for (const std::string* text = nullptr; checks.Next(text);) {
        }
    }
    check.made = true;
}

bool WriteExtraOutputs(const IndexSnapshot& snapshot, const CString& indexPath, const ExtraOutputs& wanted,
                       ChecksumCache& cache, const std::vector<std::string>& removals,
                       const HashProgressFunction& progress, ExtraReport& report, std::vector<std::string>& failures,
                       ExtraOutputsCheck* checked) {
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
    // Written as it is formatted, never held whole.
    const auto writeCache = [&](const std::vector<ListedFile>& files, const std::vector<ChecksumCache::Output>& kept) {
        platform::ReplacementFile file;
        if (OpenOutput(file, cachePath, snapshot.TemporariesBeside(cachePath)) &&
            ChecksumCache::FormatTo(files, volume, fileId, kept, [&](std::string_view piece) { return file.Write(piece); }) &&
            file.Commit()) {
            return;
        }
        // The next run then reads every file again; nothing is listed wrongly, but the run says so.
        platform::LogPathFailure("write index", cachePath, platform::LastSystemError());
        failures.push_back(FailureText());
    };

    if (!wanted.json && kinds == 0) {
        if (!onRecord.empty() && located) {
            writeCache({}, onRecord);
        } else if (cache.Present()) {
            platform::RemoveFile(cachePath);
        }
        return failures.size() == failuresBefore;
    }

    ExtraOutputsCheck checkedHere;
    if (checked == nullptr || !checked->made) {
        CheckExtraOutputs(snapshot, indexPath, wanted, cache, checkedHere);
        checked = &checkedHere;
    }
    ListedFiles& gathered = checked->gathered;
    HashListedFiles(gathered, kinds, progress, report);
    const std::vector<ListedFile>& listed = gathered.files;
    bool sameFiles = checked->sameFiles;
    const std::vector<const ChecksumCache::Output*>& recorded = checked->recorded;
    const std::vector<char>& owned = checked->owned;
    const auto stillOwn = [&](const ChecksumCache::Output* output) {
        const auto at = std::find(recorded.begin(), recorded.end(), output);
        return at != recorded.end() && owned[static_cast<std::size_t>(at - recorded.begin())] != 0;
    };

    // Each output asked for, and the record of the last run's file when that file is kept as it is.
    struct Planned {
        const char* name;
        unsigned kinds;
        const ChecksumCache::Output* kept;
    };
    std::vector<Planned> plan;
    const auto planned = [&](const char* name, unsigned outputKinds) {
        const ChecksumCache::Output* before = sameFiles ? cache.FindOutput(name) : nullptr;
        // A listing kept as it is keeps its gzip copy too, when the copy is of it.
        const bool copyCurrent = before == nullptr || !wanted.compressed || name != std::string(kJsonListingName) ||
                                 IsCompressedCopyOf(indexPath + name, false);
        const bool kept = before != nullptr && before->kinds == outputKinds && copyCurrent && stillOwn(before);
        plan.push_back({name, outputKinds, kept ? before : nullptr});
    };
    if (wanted.json) planned(kJsonListingName, kinds);
    for (const ChecksumKind& kind : kChecksumKinds) {
        if (kinds & platform::HashBit(kind.kind)) planned(kind.fileName, platform::HashBit(kind.kind));
    }
    const auto cacheToWrite = [&](const std::vector<ChecksumCache::Output>& outputs, bool allKept) {
        return located && !(allKept && sameFiles && outputs == cache.Outputs());
    };
    {
        std::vector<ChecksumCache::Output> keptOutputs;
        bool allKept = removals.empty();
        for (const Planned& output : plan) {
            if (output.kept != nullptr) keptOutputs.push_back(*output.kept);
            allKept = allKept && output.kept != nullptr;
        }
        keptOutputs.insert(keptOutputs.end(), onRecord.begin(), onRecord.end());
        if (!allKept || cacheToWrite(keptOutputs, allKept)) {
            const uint64_t toHashBefore = report.filesToHash;
            FillCachedDigests(gathered, kinds, cache, indexPath, progress, report);
            if (report.filesToHash != toHashBefore) {
                // The cache was replaced meanwhile: nothing of the last run's is taken as it was.
                sameFiles = false;
                for (Planned& output : plan) output.kept = nullptr;
            }
        }
    }

    std::vector<ChecksumCache::Output> outputs;
    bool allKept = removals.empty();
    const auto write = [&](const Planned& output, int64_t rows, const auto& make) {
        const CString path = indexPath + output.name;
        if (output.kept != nullptr) {
            outputs.push_back(*output.kept);
            NoteWrittenRows(output.name, rows);
            return;
        }
        allKept = false;
        platform::ReplacementFile::PlacedFile placed;
        if (!make(placed)) {
            failures.push_back(FailureText());
            return;
        }
        NoteWrittenRows(output.name, rows);
        // Recorded as this run's own only when the name still leads to the file written: another
        // run may have put its own in place since the rename.
        platform::FileStamp now;
        const bool identified = placed.written.volume != 0 || placed.written.fileId != 0;
        if (identified && !placed.sha256.empty() && platform::GetFileStamp(path, now) &&
            now.volume == placed.written.volume && now.fileId == placed.written.fileId &&
            now.size == placed.written.size) {
            outputs.push_back({output.name, output.kinds, now, placed.sha256});
        } else {
            // The next run writes it again rather than trust a file it cannot tell for its own.
            platform::LogPathFailure("write index", path,
                                     identified ? "replaced by another writer's file at once; not kept on record"
                                                : "which file was written cannot be told; not kept on record");
        }
    };
    for (const Planned& output : plan) {
        if (output.name == std::string(kJsonListingName)) {
            write(output, static_cast<int64_t>(listed.size()), [&](platform::ReplacementFile::PlacedFile& placed) {
                return WriteJsonListing(listed, indexPath, kinds, snapshot.TemporariesBeside(indexPath + kJsonListingName),
                                        &placed, wanted.compressed);
            });
            continue;
        }
        const ChecksumKind& kind = *std::find_if(kChecksumKinds.begin(), kChecksumKinds.end(),
                                                 [&](const ChecksumKind& k) { return output.name == std::string(k.fileName); });
        const unsigned bit = platform::HashBit(kind.kind);
        const auto rows = std::count_if(listed.begin(), listed.end(), [&](const ListedFile& f) { return (f.kinds & bit) != 0; });
        int64_t made = 0;
        const CString path = indexPath + kind.fileName;
        write(output, rows, [&](platform::ReplacementFile::PlacedFile& placed) {
            return WriteChecksumFile(listed, indexPath, kind.kind, made, snapshot.TemporariesBeside(path), &placed);
        });
    }
    outputs.insert(outputs.end(), onRecord.begin(), onRecord.end());
    if (!located) {
        platform::LogPathFailure("write index", cachePath, "the directory's identity cannot be read; no cache kept");
    } else if (cacheToWrite(outputs, allKept)) {
        writeCache(listed, outputs);
    }
    return failures.size() == failuresBefore;
}

}  // namespace repman::storage_index
