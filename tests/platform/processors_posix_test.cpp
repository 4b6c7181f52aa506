#include <gtest/gtest.h>
#include <sched.h>

#include "platform/platform.h"

namespace repman {
namespace {

// Runs `body` with this thread bound to the first `count` processors it may use now, then
// gives the old binding back.
template <typename Body>
void WithProcessors(int count, Body body) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    if (CPU_COUNT(&before) < count) GTEST_SKIP() << "this process may use only " << CPU_COUNT(&before) << " processors";
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &fewer);
            ++taken;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof fewer, &fewer), 0);
    body();
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(UsableProcessors, FollowTheAffinityNotTheMachine) {
    WithProcessors(1, [] {
        EXPECT_EQ(platform::UsableProcessors(), 1u);
        // One processor gains nothing from workers.
        EXPECT_EQ(platform::BlockPipeline::DefaultThreads(), 1u);
        platform::BlockPipeline pipeline(10 * platform::BlockPipeline::kBlockSize,
                                         [](std::size_t, std::size_t, platform::FileStatusReader&, std::string&) {});
        EXPECT_EQ(pipeline.Threads(), 0u);
    });
    WithProcessors(2, [] {
        EXPECT_EQ(platform::UsableProcessors(), 2u);
        EXPECT_EQ(platform::BlockPipeline::DefaultThreads(), 2u);
    });
}

// Status reads gain little beyond a few threads, but a file to hash keeps a processor busy on its
// own: a pipeline of one file a block takes every processor the process may use.
TEST(UsableProcessors, OneFileABlockTakesEveryProcessorBeyondTheCap) {
    static constexpr unsigned kMore = platform::BlockPipeline::kMaxThreads + 2;
    WithProcessors(static_cast<int>(kMore), [] {
        EXPECT_EQ(platform::BlockPipeline::DefaultThreads(), platform::BlockPipeline::kMaxThreads);
        const auto nothing = [](std::size_t, std::size_t, platform::FileStatusReader&, std::string&) {};
        platform::BlockPipeline files(100, nothing, 0, 1);
        EXPECT_EQ(files.Threads(), kMore);
        platform::BlockPipeline few(3, nothing, 0, 1);
        EXPECT_EQ(few.Threads(), 3u) << "no more threads than files";
        platform::BlockPipeline rows(100 * platform::BlockPipeline::kBlockSize, nothing);
        EXPECT_EQ(rows.Threads(), platform::BlockPipeline::kMaxThreads);
    });
}

}  // namespace
}  // namespace repman
