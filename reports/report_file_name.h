// Report file names: "Status [North] $C.xml".
#pragma once

#include <vector>

#include "repman/host.h"
#include "repman/types.h"

namespace repman::reports {

// The next sequence after `sequence` in the order of spreadsheet column names: A, ..., Z, AA, ...
// AZ, BA, ..., ZZ, AAA. An empty text gives "A".
CString NextSequence(const CString& sequence);

// The parent of `object`, its parent and so on up to the top, nearest first; `object` itself is
// not in it. Only the host's CHostObject class carries a parent link. A link back to an object
// already in the walk ends it.
std::vector<IXApp*> AncestorWalk(IXApp* object);

// `piece` with every character that a Windows file name cannot hold written as "_": "\" and "/",
// so that a name built from it stays a file name in its directory, and < > : " | ? * and the
// control characters (below 0x20), which no Windows directory can hold and some of which are
// wildcards. Every other byte stays as it is.
CString FileNamePiece(CString piece);

// The pieces of a report file name as the caller gives them. Absent texts are null.
struct ReportNameRequest {
    IXApp* hostObject = nullptr;
    const char* name = nullptr;       // absent: the host object's GetName
    const char* labelText = nullptr;  // absent: the label of the nearest instrument ancestor
    const char* extraText = nullptr;  // absent: left out with its space
    const char* extension = nullptr;
    bool lastExisting = false;
};

// The run of names `dayDirectory` + `stem` + sequence + `suffix`, probed from "A" upward: the
// first sequence whose name cannot be opened for reading (`firstFree`), and the one before it
// (`lastTaken`, "A" when "A" itself is free). A directory or a file that cannot be read counts as
// free; names after the first free one are never looked at.
//
// One by one: each name is opened in turn, so a call costs a few system calls per taken name.
void ProbeSequenceOneByOne(const CString& dayDirectory, const CString& stem, const CString& suffix,
                           CString& firstFree, CString& lastTaken);
// The same answer from one pass over the directory: only names of the run that are present are
// then checked, each relative to the open directory. False, with nothing found, when the
// directory cannot be listed or a piece holds what the file system may read otherwise than
// spelled (bytes outside ASCII, ":", a final dot or space); the caller then probes one by one.
bool ProbeSequenceFromListing(const CString& dayDirectory, const CString& stem, const CString& suffix,
                              CString& firstFree, CString& lastTaken);

// The report file name in `dayDirectory` (ending with a backslash): the first free name of the
// numbered run, or with `lastExisting` the last one taken ("$A" when none is). Names are probed
// from A upward; the first one that cannot be opened for reading ends the probe. False, leaving
// `fileName` as it was, when the request lacks what the name needs (no extension, or neither a
// name nor a host object to ask for one).
bool MakeReportFileName(const CString& dayDirectory, const ReportNameRequest& request, CString& fileName);

}  // namespace repman::reports
