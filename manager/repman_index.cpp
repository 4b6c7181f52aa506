// The storage index operation: the manager's fields handed to the storage-index subsystem.
#include "manager/guard.h"
#include "manager/repman.h"
#include "manager/time_check.h"
#include "storage_index/listing.h"
#include "storage_index/storage_index.h"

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
        platform::LogPathFailure("generate index", directory,
                                 platform::GetFileStatus(named, status) ? "not a directory" : "the directory does not exist");
        return;
    }
    CString names;
    for (const CString& pattern : patterns) {
        names += (names.empty() ? "" : " ") + pattern;
        if (pattern == "*.*") break;  // the patterns after it are not searched
    }
    platform::LogPathFailure("generate index", directory.empty() ? indexPath : directory,
                             patterns.empty() ? CString("no index patterns are set")
                                              : "no data file matches the patterns " + names);
}

}  // namespace

int32_t CRepMan::GenerateIndex(double time, CString generator) {
    return GuardStatus([&]() -> int32_t {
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
        // passed over.
        index::ExtraOutputs extra;
        extra.json = m_indexJson;
        if (!index::ParseChecksumKinds(m_indexChecksums, extra.checksums)) {
            repman::platform::LogFailure("index checksums", m_indexChecksums, "not a list of known kinds; none made");
            extra.checksums = 0;
        }
        index::ChecksumCache cache;
        if (!m_indexPath.empty()) cache.Load(m_indexPath);

        // One read of the directory and of each file's status, which every index file of the run
        // is written from, so that the files always agree with each other.
        const IndexSnapshot snapshot =
            IndexSnapshot::Read(m_indexPath, m_indexExtensions, 0, index::ExtraOutputNames(extra, cache));
        if (!page) return 0;
        if (snapshot.Listed() == 0) return NoDataFileFound(m_indexPath, m_indexExtensions), -1;
        // Both files from one walk over the rows; the listing is put in place only once the page is.
        const auto written = index::WriteIndexFiles(snapshot, m_indexPath, m_indexHeaders, time, generator, listing);
        if (!written.page || (listing && !written.listing)) return -1;
        if (!extra.json && extra.checksums == 0 && !cache.Loaded()) return 0;

        index::HashProgressFunction progress;
        if (m_progress != nullptr) {
            progress = [function = m_progress, context = m_progressContext](const index::HashProgress& p) {
                function(context, p.filesDone, p.filesTotal, p.bytesDone, p.bytesTotal);
            };
        }
        index::ExtraReport report;
        const bool ok = index::WriteExtraOutputs(snapshot, m_indexPath, extra, cache, progress, report);
        m_lastFilesHashed = static_cast<int64_t>(report.filesHashed);
        m_lastBytesHashed = static_cast<int64_t>(report.bytesHashed);
        return ok ? 0 : -1;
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
