// The storage index operation: the manager's fields handed to the storage-index subsystem.
#include "manager/guard.h"
#include "manager/repman.h"
#include "manager/time_check.h"
#include "storage_index/storage_index.h"

using repman::manager::GuardStatus;
using repman::storage_index::IndexSnapshot;

int32_t CRepMan::GenerateIndex(double time, CString generator) {
    return GuardStatus([&]() -> int32_t {
        if (!repman::manager::FiniteTime(time, "generate index")) return -1;
        std::lock_guard lock(m_mutex);
        repman::storage_index::ClearWrittenRows();
        const bool page = m_reporting[ReportStorageIndex];
        const bool listing = m_reporting[ReportStorage00Index];
        if (!page && !listing) return -1;
        // One read of the directory and of each file's status, which every index file of the run
        // is written from, so that the files always agree with each other.
        const IndexSnapshot snapshot = IndexSnapshot::Read(m_indexPath, m_indexExtensions);
        if (!page) return 0;
        if (!repman::storage_index::WriteIndexHtml(snapshot, m_indexPath, m_indexHeaders, time, generator)) return -1;
        if (!listing) return 0;
        return repman::storage_index::WritePlainIndex(snapshot, m_indexPath) ? 0 : -1;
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
