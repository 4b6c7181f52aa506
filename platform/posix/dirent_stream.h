// A directory's records as getdents64 fills them in, read ahead on a thread of their own once the
// directory proves large: the thread that takes the names then never waits in the kernel, which
// spends more time reading a large directory than the caller spends on its names.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace repman::platform::posix {

class DirentStream {
public:
    // Bytes asked of the kernel per call: a few thousand entries, so that reading a large
    // directory costs few calls, and small enough to stay in the cache while the names are taken.
    static constexpr std::size_t kBufferSize = 256 * 1024;
    // Buffers the read-ahead thread may fill ahead of the caller: enough to ride out a slow walk of
    // one buffer's names, few enough that their memory stays small.
    static constexpr std::size_t kRingBuffers = 4;
    // The longest record getdents64 makes: its head, a name of 255 bytes and its zero, padded to 8.
    static constexpr std::size_t kLongestRecord = 280;

    // Fills `buffer` with whole records as getdents64 does: the bytes filled, 0 at the end, or
    // -1 with errno set. Tests give one of their own.
    using ReadRecords = std::function<long(char* buffer, std::size_t size)>;
    static ReadRecords GetDents(int directoryFd);

    // `mayReadAhead`: the directory may be large enough to be worth a thread. The first buffer is
    // always read on the caller's thread; the thread starts only when that buffer came back full,
    // so that a directory read in one call pays for no thread.
    DirentStream(ReadRecords read, bool mayReadAhead);
    ~DirentStream();
    DirentStream(const DirentStream&) = delete;
    DirentStream& operator=(const DirentStream&) = delete;

    // The next buffer of records, valid until the next call; empty at the end. False when reading
    // failed (EINTR is retried): what came before is then no whole directory.
    bool Next(std::span<const char>& records);

    // Whether a thread of its own read ahead; for tests.
    bool ReadAhead() const { return m_reader.joinable(); }

private:
    long ReadRetrying(char* buffer);
    void StartReader();
    void ReadAheadLoop();

    const ReadRecords m_read;
    const bool m_mayReadAhead;
    std::vector<std::unique_ptr<char[]>> m_buffers;
    std::vector<long> m_lengths;  // of each buffer as filled, or -1 when that read failed
    // Read on the caller's thread: the read ended, and whether it ended well.
    bool m_ended = false;
    bool m_endedWell = false;

    std::mutex m_mutex;
    std::condition_variable m_filledOne;    // the caller waits on it
    std::condition_variable m_releasedOne;  // the read-ahead thread waits on it
    std::size_t m_filled = 0;               // buffers filled, the failed or empty last one included
    std::size_t m_taken = 0;                // buffers handed to the caller
    std::size_t m_released = 0;             // buffers the caller is done with
    bool m_stop = false;                    // the caller has gone: the read-ahead thread ends
    std::thread m_reader;
};

}  // namespace repman::platform::posix
