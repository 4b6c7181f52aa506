// The gzip copies of the index files, "index.htm.gz", "00Index.gz" and "index.json.gz", beside
// their files while the setting "Index Compressed" is on: a web server sends a copy as it stands
// to the clients that take gzip, instead of compressing the file again on every request.
//
// A copy is one gzip member of exactly its file's bytes, made while the file is written, and put
// in place right after it with the file's modification time. That time and those bytes are what
// make a copy this system's own: only such a copy is ever removed.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "repman/types.h"

namespace repman::storage_index {

// The files that get a copy.
inline constexpr std::array<const char*, 3> kCompressedOriginals = {"index.htm", "00Index", "index.json"};
inline constexpr const char* kCompressedSuffix = ".gz";

// The copies' names, which the listings leave out while copies are made.
std::vector<std::string> CompressedCopyNames();

class CompressedCopy {
public:
    CompressedCopy();
    ~CompressedCopy();  // waits for the pieces being compressed; without Commit nothing is put in place
    CompressedCopy(const CompressedCopy&) = delete;
    CompressedCopy& operator=(const CompressedCopy&) = delete;

    // Starts the copy of the file `path` (a path text) beside it. False when it cannot be made
    // (logged); an older copy is then removed.
    bool Open(const CString& path, const std::vector<std::string>* temporaries = nullptr);
    bool IsOpen() const { return m_state != nullptr; }
    // The text the file's own writer got, in the same order. Long texts are compressed in pieces
    // on a few threads of the call while the caller goes on.
    void Add(std::string_view text);
    // Once the file is in place: finishes the copy and puts it in place with the file's
    // modification time. False when any step failed (logged); the copy of an earlier run is then
    // removed too, so that no reader is handed other bytes than the file's.
    bool Commit();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Whether `path` + ".gz" is this system's copy of the file `path` as it is now: both have the
// same modification time and, with `checkBytes`, the copy unpacks to exactly the file's bytes.
bool IsCompressedCopyOf(const CString& path, bool checkBytes);

// Removes every copy of kCompressedOriginals in `indexPath` that this system made (its time and
// bytes are those of its file); a file of such a name that is anything else stays. False when a
// copy could not be removed.
bool RemoveCompressedCopies(const CString& indexPath);

}  // namespace repman::storage_index
