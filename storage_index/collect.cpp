// Gathering the data files of the index directory.
#include <algorithm>

#include "platform/platform.h"
#include "storage_index/storage_index.h"

namespace repman::storage_index {

CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns) {
    return CollectIndexFiles(indexPath, patterns, {});
}

CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns,
                               const std::vector<std::string>& alsoLeftOut) {
    CStringArray files;
    platform::DirectorySearch search;
    platform::FoundEntry entry;
    for (const CString& pattern : patterns) {
        // In UTF-8, so that every file is listed whatever its name; the writers take it so.
        if (search.Start(indexPath + pattern, platform::FoundNames::Utf8)) {
            while (search.Next(entry)) {
                if (entry.isDirectory) continue;
                // The index files describe the directory; they are not part of it.
                if (entry.name == "00Index" || entry.name == "index.htm") continue;
                if (std::find(alsoLeftOut.begin(), alsoLeftOut.end(), entry.name) != alsoLeftOut.end()) continue;
                // Nor are the files the writers are making them in: gone a moment later.
                if (platform::IsReplacementTemporaryName(entry.name)) continue;
                files.push_back(std::move(entry.fullPath));
            }
        }
        // "*.*" has found every file already; later patterns could only add repeats.
        if (pattern == "*.*") break;
    }
    search.Close();
    return files;
}

}  // namespace repman::storage_index
