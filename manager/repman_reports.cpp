// Report directories, report file names and accounting records: not built yet.
#include "manager/repman.h"

int32_t CRepMan::GetReportDirectory(double, CString&) { return -1; }
void CRepMan::CopyTree(const CString&, const CString&) {}
int32_t CRepMan::MakeReportFileName(CString&, double, IXApp*, const char*, const char*, const char*,
                                    const char*, bool) {
    return -1;
}
int32_t CRepMan::WriteAccountingRecord(CString, const char*, const mTime*, const mTime*, int32_t,
                                       const char*, const char*, const char*, const char*, const char*) {
    return -1;
}
