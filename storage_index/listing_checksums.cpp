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
    // Lines are made on the pipeline's workers, block by block, and written here in their order.
    const auto lines = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string& text) {
        for (std::size_t i = first; i < first + count; ++i) {
            // A file without a digest is left out: never a line that could not be checked true.
            const std::string_view hex = files[i].Hex(index);
            if (!hex.empty()) AppendChecksumLine(text, hex, files[i].Name());
        }
    };
    for (const ListedFile& file : files) rows += (file.kinds >> index) & 1u;
    // Each block goes to the file as it comes: the file gathers short texts into writes of its own.
    bool ok = true;
    {
        platform::BlockPipeline pipeline(files.size(), lines);
        for (const std::string* block = nullptr; ok && pipeline.Next(block);) ok = sums.Write(*block);
    }
    platform::ReplacementFile::PlacedFile ignored;
    if (ok && sums.Commit(placed != nullptr ? *placed : ignored)) return true;
    rows = 0;
    platform::LogPathFailure("write index", path, platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
