// Work done beside the caller: on a thread of its own, joined before the scope ends, and what it
// throws handed to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "manager/beside_the_caller.h"
#include "manager/guard.h"
#include "platform/platform.h"

namespace repman {
namespace {

using manager::BesideTheCaller;

TEST(BesideTheCaller, WorkRunsOnAnotherThreadAndHasEndedOnceJoined) {
    std::thread::id worker;
    std::atomic<bool> ended{false};
    BesideTheCaller beside([&] {
        worker = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = true;
    });
    beside.Join();
    EXPECT_TRUE(ended);
    EXPECT_NE(worker, std::thread::id());
    EXPECT_NE(worker, std::this_thread::get_id());
    beside.Join();  // a second join waits for nothing and throws nothing
}

// A way out of the scope without Join (an early return, an exception of the caller's own part)
// still waits for the work, which may read what the scope holds.
TEST(BesideTheCaller, LeavingTheScopeWaitsForTheWork) {
    std::atomic<bool> ended{false};
    {
        BesideTheCaller beside([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended = true;
        });
    }
    EXPECT_TRUE(ended);
}

// What the work throws comes out of Join on the caller's thread, where the operation's guard
// answers -1 with the reason in the caller's last failure, as when the caller threw it itself;
// the process goes on.
TEST(BesideTheCaller, WhatTheWorkThrowsReachesTheCallersGuard) {
    const int32_t status = manager::GuardStatus([] {
        BesideTheCaller beside([] { throw std::runtime_error("broken beside"); });
        beside.Join();
        return 0;
    });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(platform::LastFailureCode(), platform::FailureCode::Internal);
    EXPECT_NE(std::string(platform::LastFailure()).find("broken beside"), std::string::npos) << platform::LastFailure();

    const int32_t outOfMemory = manager::GuardStatus([] {
        BesideTheCaller beside([] { throw std::bad_alloc(); });
        beside.Join();
        return 0;
    });
    EXPECT_EQ(outOfMemory, -1);
    EXPECT_EQ(platform::LastFailureCode(), platform::FailureCode::NoMemory);
}

}  // namespace
}  // namespace repman
