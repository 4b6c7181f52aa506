#include "platform/posix/dirent_stream.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace repman::platform::posix {

DirentStream::ReadRecords DirentStream::GetDents(int directoryFd) {
    return
        [directoryFd](char* buffer, std::size_t size) { return ::syscall(SYS_getdents64, directoryFd, buffer, size); };
}

DirentStream::DirentStream(ReadRecords read, bool mayReadAhead)
    : m_read(std::move(read)), m_mayReadAhead(mayReadAhead), m_lengths(kRingBuffers, 0) {
    // Only the first buffer until the directory proves large: the others are the read-ahead thread's.
    m_buffers.push_back(std::make_unique_for_overwrite<char[]>(kBufferSize));
}

DirentStream::~DirentStream() {
    if (!m_reader.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_releasedOne.notify_one();
    m_reader.join();
}

long DirentStream::ReadRetrying(char* buffer) {
    for (;;) {
        const long got = m_read(buffer, kBufferSize);
        if (got >= 0 || errno != EINTR) return got;
    }
}

bool DirentStream::Next(std::span<const char>& records) {
    records = {};
    if (!m_reader.joinable()) {
        if (m_ended) return m_endedWell;
        const long got = ReadRetrying(m_buffers[0].get());
        const bool first = m_taken++ == 0;
        if (got <= 0) {
            m_ended = true;
            m_endedWell = got == 0;
            return m_endedWell;
        }
        records = {m_buffers[0].get(), static_cast<std::size_t>(got)};
        // A buffer with no room left for a longest record was cut short: more names follow.
        if (first && m_mayReadAhead && static_cast<std::size_t>(got) > kBufferSize - kLongestRecord) StartReader();
        return true;
    }
    std::unique_lock lock(m_mutex);
    if (m_taken > m_released) {
        ++m_released;
        m_releasedOne.notify_one();
    }
    m_filledOne.wait(lock, [&] { return m_filled > m_taken; });
    const std::size_t slot = m_taken++ % kRingBuffers;
    const long got = m_lengths[slot];
    if (got <= 0) {
        --m_taken;  // the end stays where it is: later calls find it again
        return got == 0;
    }
    records = {m_buffers[slot].get(), static_cast<std::size_t>(got)};
    return true;
}

void DirentStream::StartReader() {
    while (m_buffers.size() < kRingBuffers) m_buffers.push_back(std::make_unique_for_overwrite<char[]>(kBufferSize));
    // The first buffer, filled here, is the caller's now.
    m_filled = 1;
    m_taken = 1;
    m_released = 0;
    try {
        m_reader = std::thread([this] { ReadAheadLoop(); });
    } catch (const std::system_error&) {
        // Read on the caller's thread, as a small directory is; its first buffer is read again
        // only after the caller has done with it.
    }
}

void DirentStream::ReadAheadLoop() {
    for (;;) {
        std::size_t slot = 0;
        {
            std::unique_lock lock(m_mutex);
            m_releasedOne.wait(lock, [&] { return m_stop || m_filled - m_released < kRingBuffers; });
            if (m_stop) return;
            slot = m_filled % kRingBuffers;
        }
        const long got = ReadRetrying(m_buffers[slot].get());
        {
            std::lock_guard lock(m_mutex);
            m_lengths[slot] = got < 0 ? -1 : got;
            ++m_filled;
        }
        m_filledOne.notify_one();
        if (got <= 0) return;
    }
}

}  // namespace repman::platform::posix
