// The checksum files "MD5SUMS", "SHA1SUMS", "SHA256SUMS" and "SHA512SUMS", in the form GNU
// coreutils' md5sum and sha*sum write and check.
#include "storage_index/listing.h"

namespace repman::storage_index {

bool WriteChecksumFile(const std::vector<ListedFile>& files, const CString& indexPath, platform::HashKind kind,
                       int64_t& rows, const std::vector<std::string>* temporaries,
                       platform::ReplacementFile::PlacedFile* placed) {
    rows = 0;
    const CString path = indexPath + kChecksumKinds[static_cast<unsigned>(kind)].fileName;
    platform::ReplacementFile sums;
    if (!OpenOutput(sums, path, temporaries)) return platform::LogPathFailure("write index", path, platform::LastSystemError()), false;
    sums.DigestBytes();
    const auto index = static_cast<unsigned>(kind);
    std::string text;
    bool ok = true;
    for (const ListedFile& file : files) {
        // A file without a digest is left out: never a line that could not be checked true.
        if (file.hex.empty() || file.hex[index].empty()) continue;
        AppendChecksumLine(text, file.hex[index], file.name);
        ++rows;
        if (text.size() >= 64 * 1024) {
            if (!(ok = sums.Write(text))) break;
            text.clear();
        }
    }
    platform::ReplacementFile::PlacedFile ignored;
    if (ok && sums.Write(text) && sums.Commit(placed != nullptr ? *placed : ignored)) return true;
    rows = 0;
    platform::LogPathFailure("write index", path, platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
