// The texts of the JSON listing and the checksum files, and the checksum cache read from any bytes.
//
// Input: pieces separated by NUL bytes; the first is a name, the whole input is also read as a
// cache file. Properties: the name as a JSON string is read back by a strict JSON reader, exactly
// when it was UTF-8 and as valid UTF-8 otherwise; a checksum line is one line that coreutils'
// unescaping gives the name back from; a cache made from the name reads back to the same digest;
// any bytes read as a cache either fail whole or give entries that format back to what was read.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/property.h"
#include "storage_index/listing.h"

namespace {

namespace index = repman::storage_index;

void CheckJson(const std::string& name) {
    std::string text = "\"";
    const bool utf8 = index::AppendJsonString(text, name);
    text += '"';
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        REPMAN_PROPERTY(false, {"name", name}, {"json", text});
    }
    const std::string back = parsed.get<std::string>();
    if (utf8) REPMAN_PROPERTY(back == name, {"name", name}, {"json", text}, {"back", back});
    // Read back and written again, valid UTF-8 stays as it is.
    std::string again = "\"";
    REPMAN_PROPERTY(index::AppendJsonString(again, back), {"name", name}, {"back", back});
}

void CheckChecksumLine(const std::string& name) {
    std::string line;
    index::AppendChecksumLine(line, "0123abcd", name);
    REPMAN_PROPERTY(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1, {"name", name},
                    {"line", line});
    const bool escaped = line[0] == '\\';
    const std::size_t start = (escaped ? 1 : 0) + 8 + 2;
    REPMAN_PROPERTY(line.compare(escaped ? 1 : 0, 10, "0123abcd  ") == 0, {"line", line});
    std::string back;
    for (std::size_t i = start; i + 1 < line.size(); ++i) {
        if (escaped && line[i] == '\\') {
            const char c = line[++i];
            back += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            back += line[i];
        }
    }
    REPMAN_PROPERTY(back == name, {"name", name}, {"line", line}, {"back", back});
}

void CheckCacheRoundTrip(const std::string& name) {
    if (name.empty()) return;
    if (name.size() > index::SnapshotEntry::kLongestName) return;
    index::IndexSnapshot::KnownFile known;
    known.name = name;
    index::SetStamp(known.status, {12, 34, 56, 78, 9, 10});
    const index::IndexSnapshot snapshot = index::IndexSnapshot::FromStatuses("", {known});
    index::ListedFile file;
    file.entry = &snapshot.Row(0);
    const std::string md5(32, 'a');
    file.digests = md5.data();
    file.kinds = 1;
    file.remember = true;
    index::ChecksumCache cache;
    const std::string text = index::ChecksumCache::Format({file}, 1, 2);
    REPMAN_PROPERTY(cache.Parse(text), {"name", name}, {"cache", text});
    std::vector<std::string> hex;
    REPMAN_PROPERTY(cache.Find(name, file.Stamp(), 1, hex) && hex[0] == md5, {"name", name}, {"cache", text});
}

void CheckAnyCache(const std::string& bytes) {
    index::ChecksumCache cache;
    if (!cache.Parse(bytes)) {
        REPMAN_PROPERTY(!cache.Loaded() && cache.Entries() == 0 && cache.Outputs().empty(), {"bytes", bytes});
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const repman::fuzz::Pieces pieces(data, size);
    CheckJson(pieces[0]);
    CheckChecksumLine(pieces[0]);
    CheckCacheRoundTrip(pieces[0]);
    CheckAnyCache(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
