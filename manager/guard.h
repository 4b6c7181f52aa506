// Keeps exceptions inside the manager: an operation with a status answers -1 instead, one without
// a result ends quietly. Each operation starts with an empty last-failure record and leaves it empty
// when it succeeds, so the record always speaks of the thread's latest call: a failure that a
// successful call passed over (a file gone while it was listed) is in the log, not in the record.
// The paths of one operation are translated with the drive maps as they stood at its first path.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "platform/platform.h"

namespace repman::manager {

template <typename Operation>
int32_t GuardStatus(Operation&& operation) noexcept {
    const platform::SteadyDriveMaps steady;
    platform::ClearLastFailure();
    try {
        const int32_t status = operation();
        if (status != -1) platform::ClearLastFailure();
        return status;
    } catch (const std::bad_alloc&) {
        platform::SetLastFailure(platform::FailureCode::NoMemory, "operation", "memory", "not enough memory");
    } catch (const std::exception& e) {
        platform::SetLastFailure(platform::FailureCode::Internal, "operation", "internal error", e.what());
    } catch (...) {
        platform::SetLastFailure(platform::FailureCode::Internal, "operation", "internal error", "unknown exception");
    }
    return -1;
}

template <typename Operation>
void GuardVoid(Operation&& operation) noexcept {
    const platform::SteadyDriveMaps steady;
    platform::ClearLastFailure();
    try {
        operation();
    } catch (...) {
    }
}

}  // namespace repman::manager
