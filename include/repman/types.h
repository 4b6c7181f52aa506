// Basic types shared by the host and the plug-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Symbols a host links against. Everything else in the library is hidden.
#if defined(_WIN32)
#  if defined(REPMAN_BUILDING_LIBRARY)
#    define REPMAN_API __declspec(dllexport)
#  else
#    define REPMAN_API __declspec(dllimport)
#  endif
#else
#  define REPMAN_API __attribute__((visibility("default")))
#endif

// Text crosses the interface as narrow bytes with value semantics.
using CString = std::string;
// An ordered, growable array of texts (index file patterns, index file lists).
using CStringArray = std::vector<CString>;

// Index into the manager's 13 reporting switches.
enum ReportType : int32_t {
    ReportAlarm = 0,
    ReportSatelliteStatus = 1,
    ReportAnalysis = 2,
    ReportStorage = 3,
    ReportStorageText = 4,
    ReportStorageIndex = 5,
    ReportStorage00Index = 6,
    ReportRtcm = 7,
    ReportAccounting = 8,
    ReportConnectionStatus = 9,
    ReportNetworkProcessor = 10,
    ReportCoordinateMonitor = 11,
    ReportRoverIntegrity = 12,
};

inline constexpr int32_t kReportTypeCount = 13;
