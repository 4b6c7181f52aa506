// The gzip copies of the index files.
#include "storage_index/compressed_copies.h"

#include <deque>
#include <future>
#include <system_error>

#include "platform/platform.h"

namespace repman::storage_index {
namespace {

// Pieces this long compress nearly as well as the whole file and give each thread enough to do.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Far beyond any index file, so that whatever stands under a copy's name is not read whole.
constexpr std::size_t kCompareLimit = std::size_t{1} << 30;

// A gzip header with no name and no time (the file's time is the copy's own), system unknown.
constexpr std::string_view kGzipHeader{"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10};

void AppendLittleEndian32(std::string& out, uint64_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

platform::DeflatedPiece Deflated(const std::string& text) {
    platform::DeflatedPiece piece;
    if (!platform::DeflateText(text, piece)) piece.size = UINT64_MAX;  // marks the failure
    return piece;
}

}  // namespace

std::vector<std::string> CompressedCopyNames() {
    std::vector<std::string> names;
    for (const char* original : kCompressedOriginals) names.push_back(std::string(original) + kCompressedSuffix);
    return names;
}

struct CompressedCopy::State {
    CString path;  // of the file copied
    platform::ReplacementFile file;
    std::string text;  // what has not gone into a piece yet
    std::deque<std::future<platform::DeflatedPiece>> pending;
    std::size_t threads = 1;
    uint32_t crc = 0;
    uint64_t size = 0;
    bool failed = false;

    void Put(const platform::DeflatedPiece& piece) {
        if (failed) return;
        if (piece.size == UINT64_MAX || !file.WriteBytes(piece.bytes)) {
            failed = true;
            return;
        }
        crc = size == 0 ? piece.crc : platform::Crc32Combine(crc, piece.crc, piece.size);
        size += piece.size;
    }

    void TakeFirst() {
        platform::DeflatedPiece piece = pending.front().get();
        pending.pop_front();
        Put(piece);
    }

    // Compresses the text gathered so far, on a thread of its own while there are processors to
    // spare; the pieces are written in order as they are done.
    void Dispatch() {
        if (text.empty()) return;
        std::string piece;
        piece.swap(text);
        while (!pending.empty() &&
               (pending.size() >= threads || pending.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready)) {
            TakeFirst();
        }
        if (threads > 1) {
            try {
                pending.push_back(std::async(std::launch::async, Deflated, std::move(piece)));
                return;
            } catch (const std::system_error&) {
                // No thread to spare: compressed here.
            }
        }
        Put(Deflated(piece));
    }
};

CompressedCopy::CompressedCopy() = default;
CompressedCopy::~CompressedCopy() = default;

bool CompressedCopy::Open(const CString& path, const std::vector<std::string>* temporaries) {
    m_state.reset();
    auto state = std::make_unique<State>();
    state->path = path;
    const CString copy = path + kCompressedSuffix;
    if (!(temporaries ? state->file.Open(copy, *temporaries) : state->file.Open(copy)) ||
        !state->file.WriteBytes(kGzipHeader)) {
        platform::LogPathFailure("write compressed copy", copy, platform::LastSystemError());
        platform::RemoveFile(copy);  // an older copy would hand readers the file as it was
        return false;
    }
    state->threads = platform::UsableProcessors();
    m_state = std::move(state);
    return true;
}

void CompressedCopy::Add(std::string_view text) {
    if (!m_state || m_state->failed) return;
    m_state->text += text;
    if (m_state->text.size() >= kPieceBytes) m_state->Dispatch();
}

bool CompressedCopy::Commit() {
    if (!m_state) return false;
    State& s = *m_state;
    const CString copy = s.path + kCompressedSuffix;
    s.Dispatch();
    while (!s.pending.empty()) s.TakeFirst();
    std::string end(platform::kDeflateEnd);
    AppendLittleEndian32(end, s.crc);
    AppendLittleEndian32(end, s.size);  // the length modulo 2^32, as gzip keeps it
    platform::FileStamp original;
    bool ok = !s.failed && s.file.WriteBytes(end) && platform::GetFileStamp(s.path, original);
    if (ok) s.file.SetModificationTime(original.modifiedNs);
    ok = ok && s.file.Commit();
    m_state.reset();
    if (ok) return true;
    platform::LogPathFailure("write compressed copy", copy, platform::LastSystemError());
    // An older copy would hand readers the file as it was.
    platform::RemoveFile(copy);
    return false;
}

bool IsCompressedCopyOf(const CString& path, bool checkBytes) {
    platform::FileStamp original, copy;
    if (!platform::GetFileStamp(path, original) || !platform::GetFileStamp(path + kCompressedSuffix, copy) ||
        original.modifiedNs != copy.modifiedNs) {
        return false;
    }
    if (!checkBytes) return true;
    std::string packed, unpacked, bytes;
    return platform::ReadSmallFile(path + kCompressedSuffix, kCompareLimit, packed) &&
           platform::Gunzip(packed, kCompareLimit, unpacked) && platform::ReadSmallFile(path, kCompareLimit, bytes) &&
           unpacked == bytes;
}

bool RemoveCompressedCopies(const CString& indexPath) {
    bool ok = true;
    for (const char* original : kCompressedOriginals) {
        const CString path = indexPath + original;
        if (!IsCompressedCopyOf(path, true)) continue;
        if (!platform::RemoveFile(path + kCompressedSuffix)) {
            platform::LogPathFailure("remove compressed copy", path + kCompressedSuffix, platform::LastSystemError());
            ok = false;
        }
    }
    return ok;
}

}  // namespace repman::storage_index
