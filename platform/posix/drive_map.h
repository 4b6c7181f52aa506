// Translation between Windows path texts and host paths on POSIX.
#pragma once

#include <string>

namespace repman::platform::posix {

// The host path of a Windows path text; empty when it maps to no host directory. A drive's
// directory is made on demand for C: (its default lies below the user's data directory) unless
// `makeDrive` is false: only showing where a path lies must not make anything.
std::string ToHostPath(const std::string& path, bool makeDrive = true);

// The drive form of a host path: the drive whose directory is the longest prefix of `hostPath`,
// its letter, a colon and the rest with backslashes ("/tmp/x" gives "Z:\tmp\x"). A relative path is
// made absolute against the current directory first. A path below no drive keeps its slashes
// turned into backslashes, without a letter.
std::string ToDrivePath(const std::string& hostPath);

}  // namespace repman::platform::posix
