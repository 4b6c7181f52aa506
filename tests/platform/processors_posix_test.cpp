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

}  // namespace
}  // namespace repman
