// The fixed-column listing "00Index".
#include <cinttypes>
#include <cstdio>

#include "platform/platform.h"
#include "repman/path.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {
namespace {
constexpr const char* kLineFormat = "%-26s %-3s %17" PRId64 "k %22s UTC\n";
}  // namespace

bool WritePlainIndex(CStringArray files, const CString& indexPath) {
    if (files.empty() || indexPath.empty()) return false;
    platform::ReplacementFile listing;
    if (!listing.Open(indexPath + "00Index")) return false;

    bool ok = true;
    std::string line;
    platform::FileStatus status;
    for (const CString& path : files) {
        if (!platform::GetFileStatus(path, status)) continue;
        const CString name = PathManager::GetName(path);
        const CString extension = PathManager::GetExtension(name);
        const CString created = CreationTimeText(status.creationTime);
        // 64-bit sizes, so a file of 2 GiB or more shows its true size.
        char buffer[256];
        const int needed = std::snprintf(buffer, sizeof buffer, kLineFormat, name.c_str(), extension.c_str(),
                                         SizeInKiB(status.size), created.c_str());
        if (needed < 0) return false;
        if (static_cast<std::size_t>(needed) < sizeof buffer) {
            line.assign(buffer, static_cast<std::size_t>(needed));
        } else {
            // A name longer than its column is written whole.
            line.resize(static_cast<std::size_t>(needed) + 1);
            std::snprintf(line.data(), line.size(), kLineFormat, name.c_str(), extension.c_str(),
                          SizeInKiB(status.size), created.c_str());
            line.pop_back();
        }
        if (!listing.Write(line)) {
            ok = false;
            break;
        }
    }
    return ok && listing.Commit();
}

}  // namespace repman::storage_index
