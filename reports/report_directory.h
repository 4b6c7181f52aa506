// The dated report directory below the root, and the copy of the host's XSL resources beside it.
#pragma once

#include <functional>

#include "repman/time.h"
#include "repman/types.h"

namespace repman::reports {

// "Year.%02d\" of the year modulo 1000: "Year.05\", "Year.999\", "Year.100\".
CString YearLevel(int year);
// "Month." + the English three-letter name + "\" ("Month.Mar\"). A month outside 1..12 gives
// "Month.%02d\" of its number, still one level.
CString MonthLevel(int month);
// "Day.%02d\" ("Day.07\").
CString DayLevel(int day);

// Where the host's XSL resources are copied from: the directory of the host executable `modulePath`
// followed by "\XMLRes\" (a path without a backslash is taken whole). False when the result would
// not fit in the room of the Windows calls; `source` is then left empty.
bool XslSourceDirectory(const CString& modulePath, CString& source);

// What making a report directory needs from its owner.
struct ReportDirectoryServices {
    // Writes "Update XSL Scripts" = false to the owner's settings section.
    std::function<void()> storeXslSwitchCleared;
    // The host executable's full path; false when it cannot be read.
    std::function<bool(CString&)> moduleFileName;
};

// Makes the day directory of `time` below `rootPath` level by level, from the root down, and
// returns it (ending with a backslash). The root is used as held: no separator is put between it
// and "Reports\". When "Reports\XMLRes\" cannot be entered, or `updateXslScripts` is set, the
// switch is cleared (in memory and through the services) and the host's "XMLRes" tree is copied
// there. Whenever "Reports\XMLRes\" could be entered it stays the process's current directory.
// Directories that cannot be made and files that cannot be copied are passed over here; whether
// the day directory exists afterwards is for the caller to find out (GetReportDirectory answers
// -1 when it does not).
CString MakeReportDirectory(const mTime& time, const CString& rootPath, bool& updateXslScripts,
                            const ReportDirectoryServices& services);

// For a report directory below `rootPath` that is not there after MakeReportDirectory: records
// why, from the outermost level from the root down that is missing, which is made once more to
// learn the system's reason ("File exists" for a file in its place, "No such file or directory"
// for a root whose parent is missing, "Permission denied"). Nothing above the root is made.
void RecordMissingDirectory(const CString& rootPath, const CString& directory);

}  // namespace repman::reports
