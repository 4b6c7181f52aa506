// The full status of one file relative to an open directory, shared by the status calls and the
// directory read that takes every file's status with it.
#pragma once

#include "platform/platform.h"

namespace repman::platform::posix {

// Status of `name` relative to the directory `dirFd` (AT_FDCWD: the current directory), links
// followed, in one call that asks only for what EntryStatus holds and never waits for a remote
// file system to bring its attributes up to date. False when it cannot be read or names a directory.
// `entryItself`: the directory read says the entry is a regular file; its own status is then read
// without following a link, and marked so (regularEntry) when it still is one. A link put in its
// place since is followed as any other.
bool EntryStatusAt(int dirFd, const char* name, EntryStatus& status, bool entryItself = false);

}  // namespace repman::platform::posix
