// The manager every index bench times: its store and drive B: set for the child process it runs
// in, then both index files of B:\ with every file, and the outputs the bench compares.
#pragma once

#include <cstdlib>
#include <string>

#include "manager/repman.h"

struct BenchOutputs {
    bool json = false;
    const char* checksums = "none";
    bool compressed = false;
};

inline void PointAtDirectory(const std::string& directory, const std::string& store) {
    ::setenv("REPMAN_DRIVE_B", directory.c_str(), 1);
    ::setenv("REPMAN_SETTINGS", store.c_str(), 1);
}

inline void SetUpIndex(CRepMan& manager, const BenchOutputs& outputs) {
    manager.SetIndexPath("B:\\");
    manager.SetIndexExtensions({"*.*"});
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    manager.SetIndexJson(outputs.json);
    manager.SetIndexChecksums(outputs.checksums);
    manager.SetIndexCompressed(outputs.compressed);
}
