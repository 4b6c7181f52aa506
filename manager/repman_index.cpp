// The storage index operation: the manager's fields handed to the storage-index subsystem.
#include "manager/guard.h"
#include "manager/repman.h"
#include "storage_index/storage_index.h"

using repman::manager::GuardStatus;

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
        std::lock_guard lock(m_mutex);
        const bool page = m_reporting[ReportStorageIndex];
        const bool listing = m_reporting[ReportStorage00Index];
        if (!page && !listing) {
            repman::platform::SetLastFailure("generate index", "index.htm and 00Index", "both index switches are off");
            return -1;
        }
        CStringArray files = CollectIndexFiles();
        if (!page) return 0;
        if (files.empty()) return NoDataFileFound(m_indexPath, m_indexExtensions), -1;
        // Each writer reads the status of every file itself, so a file removed after the page
        // was written is not listed in "00Index" as if it were still there.
        if (!WriteIndexHtml(files, time, std::move(generator))) return -1;
        if (!listing) return 0;
        // The list is not needed after the listing, so it is handed over rather than copied.
        return WritePlainIndex(std::move(files)) ? 0 : -1;
    });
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
