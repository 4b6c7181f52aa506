// The directory records read ahead on a thread of their own: every record reaches the caller once
// and in the order the kernel gave it, a failure part way is told, and a small directory is read
// without a thread.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dirent_stream.h"

namespace repman::platform::posix {
namespace {

constexpr std::size_t kNameOffset = 19;  // of the name in a getdents64 record

// Records "n<number>" as getdents64 lays them out, as many as fit in each buffer, as the kernel
// fills it; some calls are interrupted, one may fail.
class FakeDirectory {
public:
    FakeDirectory(std::size_t names, std::set<std::size_t> interruptedCalls, std::size_t failingCall)
        : m_names(names), m_interrupted(std::move(interruptedCalls)), m_failing(failingCall) {}

    DirentStream::ReadRecords Reader() {
        return [this](char* buffer, std::size_t size) { return Fill(buffer, size); };
    }

    std::vector<std::thread::id> callers;  // of every call, in order

private:
    long Fill(char* buffer, std::size_t size) {
        std::lock_guard lock(m_mutex);
        const std::size_t call = callers.size();
        callers.push_back(std::this_thread::get_id());
        if (m_interrupted.count(call) != 0) {
            errno = EINTR;
            return -1;
        }
        if (call == m_failing) {
            errno = EIO;
            return -1;
        }
        std::size_t filled = 0;
        while (m_next < m_names) {
            char name[32];
            const int length = std::snprintf(name, sizeof name, "n%zu", m_next);
            const std::size_t record = (kNameOffset + static_cast<std::size_t>(length) + 1 + 7) / 8 * 8;
            if (filled + record > size) break;
            char* at = buffer + filled;
            std::memset(at, 0, record);
            const auto reclen = static_cast<unsigned short>(record);
            std::memcpy(at + 16, &reclen, sizeof reclen);
            std::memcpy(at + kNameOffset, name, static_cast<std::size_t>(length));
            filled += record;
            ++m_next;
        }
        return static_cast<long>(filled);
    }

    std::mutex m_mutex;
    const std::size_t m_names;
    const std::set<std::size_t> m_interrupted;
    const std::size_t m_failing;
    std::size_t m_next = 0;
};

// The names of every buffer the stream hands over, checked to run n0, n1, ... with none missing.
struct Taken {
    bool ok = false;
    std::size_t names = 0;
    std::size_t buffers = 0;
    bool inOrder = true;
};

Taken TakeAll(DirentStream& stream) {
    Taken taken;
    std::span<const char> buffer;
    while ((taken.ok = stream.Next(buffer)) && !buffer.empty()) {
        ++taken.buffers;
        for (std::size_t at = 0; at < buffer.size();) {
            unsigned short reclen = 0;
            std::memcpy(&reclen, buffer.data() + at + 16, sizeof reclen);
            const std::string expected = "n" + std::to_string(taken.names);
            if (expected != buffer.data() + at + kNameOffset) taken.inOrder = false;
            ++taken.names;
            at += reclen;
        }
    }
    return taken;
}

constexpr std::size_t kNoFailure = ~std::size_t{0};
// Names of a few bytes: this many fill one buffer several thousand times over.
constexpr std::size_t kManyBuffers = 100'000;

TEST(DirentStream, EveryRecordComesOnceInOrderAndAFailurePartWayIsTold) {
    struct Case {
        const char* what;
        std::size_t names;
        bool mayReadAhead;
        std::set<std::size_t> interrupted;
        std::size_t failingCall;
        bool ok;
        bool readAhead;
    };
    const Case cases[] = {
        {"a large directory, read ahead", kManyBuffers, true, {}, kNoFailure, true, true},
        {"interrupted calls are made again", kManyBuffers, true, {0, 3, 4, 9}, kNoFailure, true, true},
        {"a large directory not to be read ahead", kManyBuffers, false, {2}, kNoFailure, true, false},
        {"one short buffer pays for no thread", 500, true, {}, kNoFailure, true, false},
        {"an empty directory", 0, true, {}, kNoFailure, true, false},
        {"the first call fails", kManyBuffers, true, {}, 0, false, false},
        {"a call past the ring fails", kManyBuffers, true, {}, 7, false, true},
        {"a call fails on the caller's thread", kManyBuffers, false, {}, 3, false, false},
    };
    for (const Case& c : cases) {
        FakeDirectory directory(c.names, c.interrupted, c.failingCall);
        Taken taken;
        bool readAhead = false;
        {
            DirentStream stream(directory.Reader(), c.mayReadAhead);
            taken = TakeAll(stream);
            readAhead = stream.ReadAhead();
            // The end, or the failure, stays what it was when asked again.
            std::span<const char> again;
            EXPECT_EQ(stream.Next(again), c.ok) << c.what;
            EXPECT_TRUE(again.empty()) << c.what;
        }
        EXPECT_EQ(taken.ok, c.ok) << c.what;
        EXPECT_TRUE(taken.inOrder) << c.what;
        EXPECT_EQ(readAhead, c.readAhead) << c.what;
        const std::size_t calls = directory.callers.size();
        if (c.ok) {
            EXPECT_EQ(taken.names, c.names) << c.what;
        } else {
            // Every buffer filled before the failing call reaches the caller, and no call follows it.
            EXPECT_EQ(calls, c.failingCall + 1) << c.what;
            EXPECT_EQ(taken.buffers, c.failingCall) << c.what;
        }
        // Only the first call is the caller's when a thread reads ahead; otherwise every call is.
        ASSERT_GE(calls, 1u) << c.what;
        EXPECT_EQ(directory.callers.front(), std::this_thread::get_id()) << c.what;
        for (std::size_t i = c.interrupted.count(0) + 1; i < calls; ++i) {
            EXPECT_EQ(directory.callers[i] == std::this_thread::get_id(), !c.readAhead) << c.what << ", call " << i;
        }
    }
}

// A caller that stops early (its `wanted` threw) ends the stream while the read-ahead thread waits
// for a buffer to fill: the thread ends with it and reads nothing more.
TEST(DirentStream, ACallerThatStopsEarlyEndsTheReadAheadThread) {
    FakeDirectory directory(kManyBuffers, {}, kNoFailure);
    {
        DirentStream stream(directory.Reader(), true);
        std::span<const char> buffer;
        ASSERT_TRUE(stream.Next(buffer));
        ASSERT_TRUE(stream.Next(buffer));
        ASSERT_FALSE(buffer.empty());
        ASSERT_TRUE(stream.ReadAhead());
    }
    // The first buffer, the one taken from the thread, and at most a ring ahead of that.
    EXPECT_LE(directory.callers.size(), 2 + DirentStream::kRingBuffers);
}

}  // namespace
}  // namespace repman::platform::posix
