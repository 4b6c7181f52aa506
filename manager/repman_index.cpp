// The storage index operation: the manager's fields handed to the storage-index subsystem.
#include "manager/guard.h"
#include "manager/repman.h"
#include "storage_index/storage_index.h"

using repman::manager::GuardStatus;

int32_t CRepMan::GenerateIndex(double time, CString generator) {
    return GuardStatus([&]() -> int32_t {
        std::lock_guard lock(m_mutex);
        const bool page = m_reporting[ReportStorageIndex];
        const bool listing = m_reporting[ReportStorage00Index];
        if (!page && !listing) return -1;
        CStringArray files = CollectIndexFiles();
        if (!page) return 0;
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
