// The storage index: not built yet.
#include "manager/repman.h"

int32_t CRepMan::GenerateIndex(double, CString) { return -1; }
CStringArray CRepMan::CollectIndexFiles() { return {}; }
bool CRepMan::WriteIndexHtml(CStringArray, double, CString) { return false; }
bool CRepMan::WritePlainIndex(CStringArray) { return false; }
