// A file of the index directory (the checksum cache) read at offsets of the caller's choosing,
// by several threads at once, so that its pieces can be taken apart side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace repman::platform {

class FileAtOffsets {
public:
    FileAtOffsets();
    ~FileAtOffsets();
    FileAtOffsets(const FileAtOffsets&) = delete;
    FileAtOffsets& operator=(const FileAtOffsets&) = delete;

    // Opens a regular file (a path as FileStatusReader takes it) of at most `limit` bytes. False
    // when it is missing, larger, no regular file or cannot be opened; the open never waits for
    // a named pipe in its place.
    bool Open(const std::string& path, uint64_t limit);
    // Its size when it was opened.
    uint64_t Size() const;
    // Up to `size` bytes from `offset` in place of `bytes`: fewer only where the file ends. False
    // when a read failed. Safe on several threads at once.
    bool ReadAt(uint64_t offset, std::size_t size, std::string& bytes) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace repman::platform
