/*
 * Keeps one give-up moment per thread, set by the outermost StoreDeadline and cleared when that
 * one ends, so nested ones never extend the wait.
 */
#include "settings/registry.h"

#include <cstdlib>
#include <optional>

namespace repman::settings {
namespace {
thread_local std::optional<StoreDeadline::Clock::time_point> t_deadline;
}  // namespace

StoreDeadline::StoreDeadline() : m_outermost(!t_deadline) {
    if (m_outermost) t_deadline = Clock::now() + Wait();
}

StoreDeadline::~StoreDeadline() {
    if (m_outermost) t_deadline.reset();
}

StoreDeadline::Clock::time_point StoreDeadline::Current() {
    return t_deadline ? *t_deadline : Clock::now() + Wait();
}

std::chrono::milliseconds StoreDeadline::Wait() {
    if (const char* text = std::getenv("REPMAN_SETTINGS_WAIT_MS"); text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        // Trailing characters, a negative number or more than an hour fall through to the default:
        // "500" gives 500 ms, "500ms" gives 15 s.
        if (*end == '\0' && value >= 0 && value <= 3600000) return std::chrono::milliseconds(value);
    }
    return std::chrono::seconds(15);
}

}  // namespace repman::settings
