// Mirroring a directory tree: the copy of the host's XSL resources.
#pragma once

#include "repman/types.h"

namespace repman::reports {

// Copies the tree below `source` into `destination`, depth first: each subdirectory is made
// before its contents are copied, files are copied over existing ones, nothing is deleted.
// Directory links are not followed, so a link loop in the source ends nowhere. Failures are
// passed over: what can be copied is copied.
void CopyTree(const CString& source, const CString& destination);

}  // namespace repman::reports
