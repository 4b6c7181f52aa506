// Value names of the settings section, as the store holds them.
#pragma once

#include <array>

#include "repman/types.h"

namespace repman::settings {

inline constexpr const char* kDefaultSection = "Reports";
// A bound client's section is this prefix followed by the client's name.
inline constexpr const char* kClientSectionPrefix = "Reports\\";
// The client whose section limits what is saved.
inline constexpr const char* kRestrictedClientName = "Ravelink";

// The reporting switches in ReportType order.
inline constexpr std::array<const char*, kReportTypeCount> kReportingNames = {
    "Reporting Alarm",
    "Reporting Satellite Status",
    "Reporting Analysis",
    "Reporting Storage",
    "Reporting Storage Text",
    "Reporting Storage Index",
    "Reporting Storage 00Index",
    "Reporting RTCM",
    "Reporting Accounting",
    "Reporting Connection Status",
    "Reporting Network Processor",
    "Reporting Coordinate Monitor",
    "Reporting Rover Integrity",
};

inline constexpr const char* kRootPath = "Root path for directory";
inline constexpr const char* kShowReportViews = "Show report views";
inline constexpr const char* kUpdateXslScripts = "Update XSL Scripts";
// The accounting texts in the order service, location, medium, comments.
inline constexpr std::array<const char*, 4> kAccountingNames = {
    "Accounting Service", "Accounting Location", "Accounting Medium", "Accounting Comments"};
inline constexpr std::array<const char*, 5> kIndexHeaderNames = {
    "Index Header 1", "Index Header 2", "Index Header 3", "Index Header 4", "Index Header 5"};
inline constexpr const char* kStorageDataGap = "Storage Data Gap [sec]";
inline constexpr const char* kIndexUpdate = "Index Update [min]";
inline constexpr const char* kIndexPath = "Index Path";
inline constexpr const char* kIndexExtensions = "Index Extensions";
// Outputs of the index beside the two index files, off by default: the listing "index.json" and
// the checksum files of the kinds named in a comma-separated list ("md5,sha512"; empty: none).
inline constexpr const char* kIndexJson = "Index JSON";
inline constexpr const char* kIndexChecksums = "Index Checksums";
// A gzip copy beside each index file ("index.htm.gz", ...), off by default.
inline constexpr const char* kIndexCompressed = "Index Compressed";
// "Index Ext" followed by the entry's index in plain decimal.
inline constexpr const char* kIndexExtPrefix = "Index Ext";

// Used when the temporary directory cannot be had or does not fit.
inline constexpr const char* kFallbackIndexPath = "C:\\Temp\\";

// The index file patterns of a section that holds no count.
inline constexpr std::array<const char*, 11> kDefaultIndexExtensions = {
    "*.*", "*.??a", "*.??d", "*.??g", "*.??m", "*.??n", "*.??o", "*.dat", "*.obs", "*.org", "*.zip"};

}  // namespace repman::settings
