// The storage index operation: the manager's fields handed to the storage-index subsystem.
#include <optional>

#include "manager/beside_the_caller.h"
#include "manager/guard.h"
#include "manager/repman.h"
#include "manager/time_check.h"
#include "storage_index/compressed_copies.h"
#include "storage_index/listing.h"
#include "storage_index/storage_index.h"

using repman::manager::BesideTheCaller;
using repman::manager::GuardStatus;
using repman::storage_index::IndexSnapshot;
namespace index = repman::storage_index;

namespace {

// Why the patterns found nothing, for the last-failure record: the person who asked needs to know
// whether to make the directory, to correct the path or to bring data files. Looked into only
// once nothing was found, so an index that is made costs nothing more.
void NoDataFileFound(const CString& indexPath, const CStringArray& patterns) {
    namespace platform = repman::platform;
    // The patterns are joined to the index path, so the directory searched is its part up to the
    // last separator ("D:\Data" searches D:\ for "Data*.obs").
    const auto cut = indexPath.find_last_of("\\/");
    const CString directory = cut == CString::npos ? CString() : indexPath.substr(0, cut + 1);
    if (!directory.empty() && !platform::IsDirectory(directory)) {
        // Without its final separator, so that a file of that name is found as what it is.
        const CString named = directory.size() > 3 ? directory.substr(0, directory.size() - 1) : directory;
        platform::FileStatus status;
        const bool present = platform::GetFileStatus(named, status);
        platform::LogPathFailure("generate index", directory, present ? "not a directory" : "the directory does not exist",
                                 present ? platform::FailureCode::NotADirectory : platform::FailureCode::NotFound);
        return;
    }
    CString names;
    for (const CString& pattern : patterns) {
        names += (names.empty() ? "" : " ") + pattern;
        if (pattern == "*.*") break;  // the patterns after it are not searched
    }
    platform::LogPathFailure("generate index", directory.empty() ? indexPath : directory,
                             patterns.empty() ? CString("no index patterns are set")
                                              : "no data file matches the patterns " + names,
                             platform::FailureCode::NothingToIndex);
}

// The page links the other outputs of the run once a listing or a checksum file is among them;
// 00Index alone, as the index has always been written, leaves the page as it was.
index::PageExtras PageExtrasOf(const index::ExtraOutputs& extra, bool listing) {
    index::PageExtras page;
    page.compressed = extra.compressed;
    if (!extra.json && extra.checksums == 0) return page;
    if (listing) page.alsoHere.emplace_back("00Index");
    if (extra.json) page.alsoHere.emplace_back(index::kJsonListingName);
    for (const index::ChecksumKind& kind : index::kChecksumKinds) {
        if (extra.checksums & repman::platform::HashBit(kind.kind)) page.alsoHere.emplace_back(kind.fileName);
    }
    return page;
}

}  // namespace

int32_t CRepMan::GenerateIndex(double time, CString generator) {
    return GenerateIndexRun(time, std::move(generator), false);
}

int32_t CRepMan::GenerateIndexRehash(double time, CString generator) {
    return GenerateIndexRun(time, std::move(generator), true);
}

int32_t CRepMan::GenerateIndexRun(double time, CString generator, bool rehash) {
    return GuardStatus([&]() -> int32_t {
        namespace platform = repman::platform;
        if (!repman::manager::UsableTime(time, "generate index")) return -1;
        std::lock_guard lock(m_mutex);
        index::ClearWrittenRows();
        m_lastFilesHashed = 0;
        m_lastBytesHashed = 0;
        const bool page = m_reporting[ReportStorageIndex];
        const bool listing = m_reporting[ReportStorage00Index];
        // The switches are the caller's to name, in the terms of its interface: no record here.
        if (!page && !listing) return -1;

        // The outputs beside the two files, and the checksum files the last run left, are not
        // data: they are left out of every listing. A stored kind this version does not know is
        // told once and passed over; the kinds it knows are made, and no file is removed for it.
        index::ExtraOutputs extra;
        extra.json = m_indexJson;
        extra.compressed = m_indexCompressed;
        extra.rehash = rehash;
        std::string unknown;
        index::SplitChecksumKinds(m_indexChecksums, extra.checksums, unknown);
        if (!unknown.empty()) {
            const std::string made = index::ChecksumKindsText(extra.checksums);
            platform::LogFailure("index checksums", m_indexChecksums,
                                 "not kinds this version makes: " + unknown + "; made " +
                                     (made.empty() ? std::string("none") : made) + ", and no file of theirs is touched");
        }
        index::ChecksumCache cache;
        if (!m_indexPath.empty()) cache.LoadOutputs(m_indexPath);
        std::vector<std::string> failures;
        const auto noteFailure = [&failures] {
            std::string failure = platform::LastFailure();
            const std::string_view operation = "write index: ";
            if (failure.compare(0, operation.size(), operation) == 0) failure.erase(0, operation.size());
            failures.push_back(failure);
        };
        // Read before the directory, so that what this run removes is in no listing of it. Copies
        // turned off go then too; one that stays is not the library's.
        const std::vector<std::string> removals =
            page ? index::OwnOutputsTurnedOff(extra, cache, m_indexPath) : std::vector<std::string>();
        if (page && !m_indexCompressed && !m_indexPath.empty() && !index::RemoveCompressedCopies(m_indexPath)) {
            noteFailure();
        }
        std::vector<std::string> leftOut = index::ExtraOutputNames(extra, cache, removals);
        if (m_indexCompressed) {
            for (std::string& name : index::CompressedCopyNames()) leftOut.push_back(std::move(name));
        }

        // One read of the directory and of each file's status, which every index file of the run
        // is written from, so that the files always agree with each other.
        const IndexSnapshot snapshot = IndexSnapshot::Read(m_indexPath, m_indexExtensions, 0, leftOut);
        if (!page) return 0;
        if (snapshot.Listed() == 0) return NoDataFileFound(m_indexPath, m_indexExtensions), -1;
        // What the other outputs read before they write depends on nothing the two files change:
        // it is read while they are written, when the processors would otherwise wait for their
        // writes to reach the disk. What it has to tell is told after them, on this thread. Even on
        // two processors, which make the two files' rows, it finds that time: the files' writes
        // and syncs leave them waiting. On one it would only take turns with the writer.
        index::ExtraOutputsCheck checked;
        std::optional<BesideTheCaller> checking;
        if ((extra.json || extra.checksums != 0) && platform::BlockPipeline::DefaultThreads() > 1) {
            checking.emplace([&] { index::CheckExtraOutputs(snapshot, m_indexPath, extra, cache, checked); });
        }
        // Both files from one walk over the rows; the listing is put in place only once the page is.
        const auto written =
            index::WriteIndexFiles(snapshot, m_indexPath, m_indexHeaders, time, generator, listing, PageExtrasOf(extra, listing));
        if (checking) checking->Join();
        if (!written.page) return -1;
        if (listing && !written.listing) noteFailure();
        if (!written.copies) noteFailure();
        index::RemoveDeadWritersTemporaries(snapshot, m_indexPath, index::OutputsNotWritten(extra, listing));
        if (!extra.json && extra.checksums == 0 && !cache.Present()) return failures.empty() ? 0 : -1;

        index::HashProgressFunction progress;
        if (m_progress != nullptr) {
            progress = [function = m_progress, context = m_progressContext](const index::HashProgress& p) {
                function(context, p.filesDone, p.filesTotal, p.bytesDone, p.bytesTotal);
            };
        }
        index::ExtraReport report;
        index::WriteExtraOutputs(snapshot, m_indexPath, extra, cache, removals, progress, report, failures, &checked);
        m_lastFilesHashed = static_cast<int64_t>(report.filesHashed);
        m_lastBytesHashed = static_cast<int64_t>(report.bytesHashed);
        if (failures.empty()) return 0;
        // Each file that was not written, not only the last: a full disk takes several at once.
        if (failures.size() > 1) {
            std::string all;
            for (const std::string& failure : failures) all += (all.empty() ? "" : "; ") + failure;
            platform::SetLastFailure("write index", std::to_string(failures.size()) + " files not written: " + all);
        }
        return -1;
    });
}

bool CRepMan::LastIndexRows(const CString& fileName, int64_t& rows) {
    return repman::storage_index::WrittenRows(fileName, rows);
}

CStringArray CRepMan::CollectIndexFiles() {
    return repman::storage_index::CollectIndexFiles(m_indexPath, m_indexExtensions);
}

bool CRepMan::WriteIndexHtml(CStringArray files, double time, CString generator) {
    return repman::storage_index::WriteIndexHtml(std::move(files), m_indexPath, m_indexHeaders, time,
                                                 generator);
}

bool CRepMan::WritePlainIndex(CStringArray files) {
    return repman::storage_index::WritePlainIndex(std::move(files), m_indexPath);
}
