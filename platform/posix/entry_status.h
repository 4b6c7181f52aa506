// The full status of one file relative to an open directory, shared by the status calls and the
// directory read that takes every file's status with it.
#pragma once

#include "platform/platform.h"

namespace repman::platform::posix {

// Status of `name` relative to the directory `dirFd` (AT_FDCWD: the current directory), links
// followed, in one call that asks only for what EntryStatus holds and never waits for a remote
// file system to bring its attributes up to date. False when it cannot be read or names a directory.
bool EntryStatusAt(int dirFd, const char* name, EntryStatus& status);

}  // namespace repman::platform::posix
