// Gathering the data files of the index directory, and what the last run wrote.
#include <cstring>

#include "storage_index/storage_index.h"

namespace repman::storage_index {

CStringArray CollectIndexFiles(const CString& indexPath, const CStringArray& patterns) {
    const IndexSnapshot snapshot = IndexSnapshot::Read(indexPath, patterns);
    CStringArray files;
    files.reserve(snapshot.Rows());
    for (std::size_t i = 0; i < snapshot.Rows(); ++i) files.push_back(snapshot.FullPath(snapshot.Row(i)));
    return files;
}

namespace {

// Plain per-thread storage, with nothing to destroy when a thread ends (threads of a host may end
// after the library is gone).
struct WrittenFile {
    char name[32];
    int64_t rows;
};
constexpr std::size_t kWrittenFiles = 16;
thread_local WrittenFile t_written[kWrittenFiles];
thread_local std::size_t t_writtenCount = 0;

}  // namespace

void ClearWrittenRows() {
    t_writtenCount = 0;
}

void NoteWrittenRows(std::string_view fileName, int64_t rows) {
    if (fileName.size() >= sizeof WrittenFile::name) return;
    for (std::size_t i = 0; i < t_writtenCount; ++i) {
        if (fileName == t_written[i].name) {
            t_written[i].rows = rows;
            return;
        }
    }
    if (t_writtenCount == kWrittenFiles) return;
    WrittenFile& file = t_written[t_writtenCount++];
    std::memcpy(file.name, fileName.data(), fileName.size());
    file.name[fileName.size()] = '\0';
    file.rows = rows;
}

bool WrittenRows(std::string_view fileName, int64_t& rows) {
    for (std::size_t i = 0; i < t_writtenCount; ++i) {
        if (fileName == t_written[i].name) {
            rows = t_written[i].rows;
            return true;
        }
    }
    return false;
}

}  // namespace repman::storage_index
