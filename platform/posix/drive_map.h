// Translation between Windows path texts and host paths on POSIX.
#pragma once

#include <map>
#include <string>

namespace repman::platform::posix {

// Where a drive letter's directory comes from: REPMAN_DRIVE_<X>, which always wins; else the map
// stored beside the settings store (`repman set drive`); else the built-in Z: = / and C: below the
// user's data directory.
enum class DriveSource { Environment, Stored, BuiltIn, None };
DriveSource DriveMapSource(char letter);

// The stored drive maps: the file "<settings store>.drives", beside the store, one "X=/dir" line
// per drive. A file rather than values of the store: it is read wherever a path reaches the file
// system, below the settings, by every process that uses the store (the command, the watcher, a
// host) and for every section alike; one per store, so two stores in one directory keep theirs
// apart. Empty when there is no store; a store without the file maps what it always did.
std::string DriveMapFile();
// The maps the file holds now, by upper-case letter; only absolute directories are taken.
std::map<char, std::string> StoredDriveMaps();
// Stores (or, with an empty directory, removes) the map of `letter`, replacing the file whole.
// False with `error` when the file cannot be written.
bool StoreDriveMap(char letter, const std::string& directory, std::string& error);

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
