// Keeps exceptions inside the manager: an operation with a status answers -1 instead, one without
// a result ends quietly.
#pragma once

#include <cstdint>

namespace repman::manager {

template <typename Operation>
int32_t GuardStatus(Operation&& operation) noexcept {
    try {
        return operation();
    } catch (...) {
        return -1;
    }
}

template <typename Operation>
void GuardVoid(Operation&& operation) noexcept {
    try {
        operation();
    } catch (...) {
    }
}

}  // namespace repman::manager
