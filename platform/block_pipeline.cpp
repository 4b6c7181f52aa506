// Making the text of a long file list on worker threads of the call, handed out in list order.
//
// Each worker takes the next block that fits in the window, makes its text into the block's slot
// of a ring and marks the slot done. The caller waits only for the block it is at, and frees a
// slot for the workers when it takes the block after it.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace repman::platform {
namespace {

// Blocks held between the workers and the caller: enough that the workers do not wait while the
// caller writes a block out, few enough that the window stays small.
constexpr std::size_t kRingBlocks = 64;

struct Slot {
    std::string text;
    std::size_t block = SIZE_MAX;  // the block whose text the slot holds once done
    bool done = false;
};

}  // namespace

struct BlockPipeline::State {
    std::size_t items;
    MakeBlock make;
    std::size_t blockSize;
    std::size_t blockCount;

    std::mutex mutex;
    std::condition_variable workAvailable;  // a slot was freed, or stop
    std::condition_variable blockDone;
    std::size_t nextBlock = 0;  // the next block a worker takes
    std::size_t taken = 0;      // blocks the caller has taken
    std::size_t released = 0;   // blocks whose slots the caller has handed back
    bool held = false;          // taken blocks are handed back by Release too
    std::size_t releasedByHolder = 0;
    bool stop = false;
    // The first failing block in list order and its failure. The blocks before it were all taken
    // before it and are still made, so the caller gets them first.
    std::size_t failedBlock = SIZE_MAX;
    std::exception_ptr failure;
    std::vector<Slot> ring;
    std::vector<std::thread> workers;

    // Making blocks on the caller's thread.
    FileStatusReader inlineReader;
    std::string inlineText;

    State(std::size_t count, MakeBlock function, std::size_t size)
        : items(count), make(std::move(function)), blockSize(size), blockCount((count + size - 1) / size) {}

    // The first block whose slot is still in use: by the caller, or by the holder of taken blocks.
    std::size_t FreeUpTo() const {
        return (held ? std::min(released, releasedByHolder) : released) + ring.size();
    }

    void MakeInto(std::size_t block, std::string& text, FileStatusReader& reader) {
        const std::size_t first = block * blockSize;
        text.clear();
        make(first, std::min(blockSize, items - first), reader, text);
    }

    void Work() {
        FileStatusReader reader;
        std::unique_lock lock(mutex);
        for (;;) {
            workAvailable.wait(lock, [&] { return stop || nextBlock >= blockCount || nextBlock < FreeUpTo(); });
            if (stop || nextBlock >= blockCount) return;
            const std::size_t block = nextBlock++;
            Slot& slot = ring[block % ring.size()];
            lock.unlock();
            // The slot is this worker's alone until it is marked done: the caller has handed back
            // the block that used it before, and no other worker gets a block that maps to it
            // until the caller has handed back this one.
            try {
                MakeInto(block, slot.text, reader);
            } catch (...) {
                lock.lock();
                if (block < failedBlock) {
                    failedBlock = block;
                    failure = std::current_exception();
                }
                stop = true;
                blockDone.notify_all();
                workAvailable.notify_all();
                return;
            }
            lock.lock();
            slot.block = block;
            slot.done = true;
            blockDone.notify_one();  // only the caller waits for blocks
        }
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        workAvailable.notify_all();
        for (std::thread& worker : workers) worker.join();
        workers.clear();
    }
};

unsigned BlockPipeline::DefaultThreads() {
    return std::clamp(UsableProcessors(), 1u, kMaxThreads);
}

unsigned BlockPipeline::ProcessorThreads() {
    return std::max(UsableProcessors(), 1u);
}

BlockPipeline::BlockPipeline(std::size_t items, MakeBlock make, unsigned threads, std::size_t blockSize)
    : m_state(std::make_unique<State>(items, std::move(make), blockSize == 0 ? kBlockSize : blockSize)) {
    State& s = *m_state;
    if (threads == 0) threads = s.blockSize == 1 ? ProcessorThreads() : DefaultThreads();
    // One processor gains nothing from a second thread; a single block has nothing to overlap with.
    if (threads <= 1 || s.blockCount < 2) return;
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, s.blockCount));
    // Two blocks per worker keep every worker busy while the caller writes: one being made, one
    // waiting. More only hold memory (each block holds the text of its rows), since making a block
    // needs nothing but the processor.
    s.ring.resize(std::min({kRingBlocks, s.blockCount, std::size_t{2} * threads}));
    for (unsigned i = 0; i < threads; ++i) {
        try {
            s.workers.emplace_back([&s] { s.Work(); });
        } catch (const std::system_error&) {
            break;  // the threads started so far do the work; with none the caller makes the blocks
        }
    }
}

BlockPipeline::~BlockPipeline() {
    m_state->Stop();
}

bool BlockPipeline::HoldTaken() {
    State& s = *m_state;
    if (s.workers.empty()) return false;
    std::lock_guard lock(s.mutex);
    s.held = true;
    return true;
}

void BlockPipeline::Release() {
    State& s = *m_state;
    {
        std::lock_guard lock(s.mutex);
        ++s.releasedByHolder;
    }
    s.workAvailable.notify_one();  // one slot, one block
}

unsigned BlockPipeline::Threads() const {
    return static_cast<unsigned>(m_state->workers.size());
}

bool BlockPipeline::Next(const std::string*& text) {
    State& s = *m_state;
    if (s.taken >= s.blockCount) return false;
    const std::size_t block = s.taken;
    if (s.workers.empty()) {
        s.MakeInto(block, s.inlineText, s.inlineReader);
        ++s.taken;
        text = &s.inlineText;
        return true;
    }
    Slot& slot = s.ring[block % s.ring.size()];
    std::unique_lock lock(s.mutex);
    if (block > 0) {
        // Taking this block hands the slot of the one before back to the workers: its text was
        // valid only until this call.
        s.ring[(block - 1) % s.ring.size()].done = false;
        s.released = block;
        s.workAvailable.notify_one();  // one slot, one block
    }
    ++s.taken;
    const auto made = [&] { return slot.done && slot.block == block; };
    s.blockDone.wait(lock, [&] { return made() || s.failedBlock <= block; });
    if (!made()) std::rethrow_exception(s.failure);
    text = &slot.text;
    return true;
}

}  // namespace repman::platform
