// The tests' seam into ReplacementFile::Commit: a moment to act between the steps of putting a
// file in place, so that a race between two writers is shown every time, not by luck.
#include <atomic>

#include "platform/platform.h"

namespace repman::platform {
namespace {

std::atomic<bool> g_hookSet{false};

CommitHook& Hook() {
    static CommitHook hook;
    return hook;
}

}  // namespace

void SetCommitHookForTests(CommitHook hook) {
    Hook() = std::move(hook);
    g_hookSet.store(static_cast<bool>(Hook()), std::memory_order_release);
}

void RunCommitHook(const std::string& path, CommitStep step) {
    if (!g_hookSet.load(std::memory_order_acquire)) return;
    Hook()(path, step);
}

}  // namespace repman::platform
