// Moving the manager's settings between its fields and the store, and the write-through of the
// setting operations. Every function opens its own store object on `section` and releases it
// before it returns; when the store cannot be opened it changes nothing and writes nothing.
#pragma once

#include <array>
#include <string>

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
};

// Reads the 13 switches, each with its current value as default.
void LoadReportFlags(const std::string& section, ReportingSwitches& reporting);
// Writes all 13 switches, or in restricted mode only "Reporting Rover Integrity".
void SaveReportFlags(const std::string& section, const ReportingSwitches& reporting, bool restricted);

// Reads every setting, each with the field's current value as default (the index path with the
// temporary directory, the pattern list with the default patterns), and writes "Update XSL
// Scripts" back at once.
void LoadSettings(const std::string& section, const StoredFields& fields);
// Writes every setting; in restricted mode only the switch of Rover Integrity, the root path and
// the report-view switch. Deletes nothing.
void SaveSettings(const std::string& section, const StoredFields& fields, bool restricted);

// The index path a section without one falls back to: the temporary directory when it fits in
// the room of the Windows call, else "C:\Temp\".
CString DefaultIndexPath();

// Whether `path` is of drive form: at least three characters, a colon second and a backslash third.
bool IsDriveFormPath(const char* path);

// Write-through of single values.
void WriteText(const std::string& section, const char* name, const CString& value);
void WriteTexts(const std::string& section, const char* const* names, const CString* const* values,
                std::size_t count);
void WriteFlag(const std::string& section, const char* name, bool value);
void WriteNumber(const std::string& section, const char* name, int32_t value);
// Stores a new pattern list: when the store held a longer one, its counted values are deleted
// first; then the count and every entry are written.
void WriteIndexExtensions(const std::string& section, const CStringArray& patterns);

}  // namespace repman::settings
