// The listing "index.json": the keys and value forms of a web server's JSON directory listing,
// so that a script written for one reads ours, and a key per digest.
#include "storage_index/compressed_copies.h"
#include "storage_index/listing.h"

namespace repman::storage_index {

bool WriteJsonListing(const std::vector<ListedFile>& files, const CString& indexPath, unsigned kinds,
                      const std::vector<std::string>* temporaries, platform::ReplacementFile::PlacedFile* placed,
                      bool compressed) {
    const CString path = indexPath + kJsonListingName;
    platform::ReplacementFile listing;
    if (!OpenOutput(listing, path, temporaries)) {
        return platform::LogPathFailure("write index", path, platform::LastSystemError()), false;
    }
    listing.DigestBytes();
    CompressedCopy copy;
    const bool copyOpened = compressed && copy.Open(path);
    // Rows are made on the pipeline's workers, block by block, and written here in their order.
    const auto rows = [&](std::size_t first, std::size_t count, platform::FileStatusReader&, std::string& text) {
        std::string name;
        for (std::size_t i = first; i < first + count; ++i) {
            const ListedFile& file = files[i];
            text += i == 0 ? "\n" : ",\n";
            text += "{ \"name\":\"";
            name.clear();
            // A name that is not UTF-8 cannot be a JSON string as it is: it is shown with U+FFFD as
            // the page shows it, and "url" gives its bytes exactly, percent-encoded.
            const std::string_view fileName = file.Name();
            const platform::FileStamp stamp = file.Stamp();
            const bool utf8 = AppendJsonString(name, fileName);
            text += name;
            text += "\", \"type\":\"file\", \"mtime\":\"";
            const int64_t modified = stamp.modifiedNs >= 0 ? stamp.modifiedNs / 1000000000
                                                           : -((-stamp.modifiedNs + 999999999) / 1000000000);
            AppendHttpTimeText(text, modified);
            text += "\", \"size\":";
            text += std::to_string(stamp.size);
            text += ", \"created\":\"";
            AppendHttpTimeText(text, stamp.createdSeconds);
            text += '"';
            if (!utf8) {
                text += ", \"url\":\"";
                AppendPercentEncoded(text, fileName);
                text += '"';
            }
            for (const ChecksumKind& kind : kChecksumKinds) {
                const std::string_view hex = file.Hex(static_cast<unsigned>(kind.kind));
                if (!(kinds & platform::HashBit(kind.kind)) || hex.empty()) continue;
                text += ", \"";
                text += kind.name;
                text += "\":\"";
                text += hex;
                text += '"';
            }
            text += " }";
        }
    };
    // Each block goes to the file as it comes: the file gathers short texts into writes of its own.
    const auto write = [&](std::string_view text) {
        copy.Add(text);
        return listing.Write(text);
    };
    bool ok = write("[");
    {
        platform::BlockPipeline pipeline(files.size(), rows);
        for (const std::string* block = nullptr; ok && pipeline.Next(block);) ok = write(*block);
    }
    platform::ReplacementFile::PlacedFile ignored;
    if (ok && write("\n]\n") && listing.Commit(placed != nullptr ? *placed : ignored)) {
        return !compressed || (copyOpened && copy.Commit());
    }
    platform::LogPathFailure("write index", path, platform::LastSystemError());
    return false;
}

}  // namespace repman::storage_index
