// Copying a row of the index files whose length is known before it is made.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace repman::storage_index {

// Room for `count` more bytes at the end of `out`, and where it starts: a row whose length is
// known before it is made is copied in piece by piece, without asking for room at each piece.
inline char* GrowBy(std::string& out, std::size_t count) {
    const std::size_t at = out.size();
    out.resize(at + count);
    return out.data() + at;
}
inline char* Put(char* at, std::string_view text) {
    // An empty view may point nowhere, which memcpy may not be given.
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return at + text.size();
}

}  // namespace repman::storage_index
