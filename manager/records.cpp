// The exported plain records.
#include "repman/repman.h"

// Defaulted constructors, copies and destructors of two record classes, defined out of line here,
// so copying and destroying go member by member.
DirEntry::DirEntry() = default;
DirEntry::DirEntry(const DirEntry& other) = default;
DirEntry& DirEntry::operator=(const DirEntry& other) = default;
DirEntry::~DirEntry() = default;

PathMan::PathMan() = default;
PathMan::PathMan(const PathMan& other) = default;
PathMan& PathMan::operator=(const PathMan& other) = default;
PathMan::~PathMan() = default;
