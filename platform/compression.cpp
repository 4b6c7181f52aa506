// Deflate through zlib, for the gzip copies of the index files: pieces compressed apart, on several
// threads at once, that join into one stream.
#include <zlib.h>

#include <climits>

#include "platform/platform.h"
#if defined(_WIN32)
#include "platform/win32/win32.h"
#endif

namespace repman::platform {
namespace {

// A little below zlib's default (6): the same size within a few percent at twice the speed, which
// is what an index made again every few minutes wants.
constexpr int kLevel = 4;

}  // namespace

bool DeflateText(std::string_view text, DeflatedPiece& piece) {
#if defined(_WIN32)
    const std::string converted = win32::WithCrLf(text);
    const std::string_view bytes = converted;
#else
    const std::string_view bytes = text;
#endif
    piece.bytes.clear();
    piece.size = bytes.size();
    if (bytes.size() > UINT_MAX / 2) return false;
    piece.crc = static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    z_stream stream{};
    // Raw deflate (no zlib header), so that the pieces can follow each other in one gzip member.
    if (::deflateInit2(&stream, kLevel, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    piece.bytes.resize(::deflateBound(&stream, static_cast<uLong>(bytes.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(piece.bytes.data());
    stream.avail_out = static_cast<uInt>(piece.bytes.size());
    // A sync flush ends the piece on a byte boundary with no final block: the next piece, or
    // kDeflateEnd, follows it directly.
    const int result = ::deflate(&stream, Z_SYNC_FLUSH);
    const bool ok = result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0;
    piece.bytes.resize(piece.bytes.size() - stream.avail_out);
    ::deflateEnd(&stream);
    if (!ok) piece.bytes.clear();
    return ok;
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize) {
    return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(secondSize)));
}

bool Gunzip(std::string_view gz, std::size_t limit, std::string& bytes) {
    bytes.clear();
    z_stream stream{};
    // 16 + window bits: a gzip member with its header and trailer checked.
    if (::inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return false;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
    stream.avail_in = static_cast<uInt>(gz.size());
    char buffer[64 * 1024];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = ::inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) break;
        bytes.append(buffer, sizeof buffer - stream.avail_out);
        if (bytes.size() > limit) break;
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) break;  // cut short
    }
    // One member and nothing after it: what this system writes.
    const bool whole = result == Z_STREAM_END && stream.avail_in == 0 && bytes.size() <= limit;
    ::inflateEnd(&stream);
    if (!whole) bytes.clear();
    return whole;
}

}  // namespace repman::platform
