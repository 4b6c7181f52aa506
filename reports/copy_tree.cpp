#include "reports/copy_tree.h"

#include "platform/platform.h"

namespace repman::reports {
namespace {

// `directory` joined with `name` by exactly one backslash.
CString Join(const CString& directory, const CString& name) {
    if (!directory.empty() && directory.back() == '\\') return directory + name;
    return directory + "\\" + name;
}

}  // namespace

void CopyTree(const CString& source, const CString& destination) {
    platform::DirectorySearch search;
    if (!search.Start(source + "\\*.*")) return;
    platform::FoundEntry entry;
    while (search.Next(entry)) {
        if (entry.isDirectory) {
            // A link to a directory may point back up the tree; copying through it would not end.
            if (entry.isLink) continue;
            const CString counterpart = Join(destination, entry.name);
            platform::CreateDirectory(counterpart);
            CopyTree(entry.fullPath, counterpart);
        } else {
            if (!platform::CopyFile(entry.fullPath, Join(destination, entry.name), false)) platform::LogPathFailure("copy XSL file", entry.fullPath, platform::LastSystemError());
        }
    }
    search.Close();
}

}  // namespace repman::reports
