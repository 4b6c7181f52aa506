// Moving the manager's settings between its fields and the store, and the write-through of the
// setting operations. Every function opens at most one store object on `section` and releases it
// before it returns; when the store cannot be opened it changes nothing and writes nothing.
//
// The manager knows, per stored value, whether the store holds what the field holds: after a load
// that read the value, or a write that reached the store, it does; after a change, or when the
// load found the value missing, it does not, and the value is pending. Saves write only pending
// values, so a process never writes back what it merely read: two processes do not undo each
// other's changes, and a load that could not open the store leaves nothing for a save to wipe.
//
// A pending value that this process did not change (the load found it missing, and the field
// holds its default) is written only if the store still lacks it when the write's transaction
// looks: on a fresh store, many processes load nothing at once, and the defaults of one must not
// replace a value another stored meanwhile. A value this process changed is always written.
#pragma once

#include <array>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "repman/types.h"

namespace repman::settings {

using ReportingSwitches = std::array<bool, kReportTypeCount>;

// The manager's stored fields, by reference.
struct StoredFields {
    CString& rootPath;
    bool& showReportViews;
    bool& updateXslScripts;
    std::array<CString*, 4> accounting;  // service, location, medium, comments
    ReportingSwitches& reporting;
    std::array<CString, 5>& indexHeaders;
    int32_t& storageDataGap;
    int32_t& indexUpdate;
    CString& indexPath;
    CStringArray& indexExtensions;
    bool& indexJson;
    CString& indexChecksums;
    bool& indexCompressed;
};

// What the manager knows of the store.
struct StoreState {
    // Where the store lies, fixed at the first load (Registry::Locate).
    std::string location;
    bool located = false;
    // The current directory at the first load: a stored root that names no drive is taken from
    // it, since the report directory operation moves the current directory later.
    std::string baseDirectory;
    // Value names whose field the store is not known to hold; "Index Extensions" stands for the
    // whole pattern list.
    std::set<std::string> pending;
    // Those of them that this process changed since its last load.
    std::set<std::string> changed;
};

// Reads every setting in one store object opened for reading: the 13 switches and the other
// values, each with the field's current value as default (the index path with the temporary
// directory, the pattern list with the default patterns); a store that does not exist yet reads
// as empty. Then writes "Update XSL Scripts" back in a store object of its own when the section
// lacks it, and writes nothing otherwise. Fixes the store's location at the first call. False when
// the store could not be opened or read: then nothing changed.
//
// A write that had something to write and failed logs the names of the values not kept.
bool LoadSettings(StoreState& state, const std::string& section, const StoredFields& fields);
// Writes the pending values, in the order of the key table; in restricted mode only the switch of
// Rover Integrity, the root path and the report-view switch. Deletes nothing. True when nothing
// was pending or everything pending reached the store.
bool SaveSettings(StoreState& state, const std::string& section, const StoredFields& fields, bool restricted);
// Marks switch `type` changed and writes the pending switches; in restricted mode only the switch
// of Rover Integrity.
bool SaveReportFlags(StoreState& state, const std::string& section, const StoredFields& fields, int32_t type,
                     bool restricted);

// Write-through of a setter: marks the named values changed and writes them in one store object.
bool WriteValues(StoreState& state, const std::string& section, const StoredFields& fields,
                 std::initializer_list<const char*> names);
// Write-through of a setter of a group of values (the accounting texts, the index headers): the
// caller has put the new values in the fields and names those the call changed. In one store
// object, in the group's order, the changed values are written, and each other value of the group
// only when the store lacks it then: afterwards the store holds the whole group, and a process
// that sets one header does not put back its old copy of the other four over another process's
// newer ones.
bool WriteGroup(StoreState& state, const std::string& section, const StoredFields& fields,
                const std::vector<std::string>& group, const std::set<std::string>& changedNames);
// Stores a new pattern list: when the store held a longer one, its counted values are deleted
// first; then the count and every entry are written, all in one store object.
bool WriteIndexExtensions(StoreState& state, const std::string& section, const StoredFields& fields);
// Writes a value that no save writes ("Update XSL Scripts").
bool WriteFlag(StoreState& state, const std::string& section, const char* name, bool value);

// The index path a section without one falls back to: the temporary directory when it fits in
// the room of the Windows call, else "C:\Temp\".
CString DefaultIndexPath();

// Whether `path` is of drive form: at least three characters, a colon second and a backslash third.
bool IsDriveFormPath(const char* path);

}  // namespace repman::settings
