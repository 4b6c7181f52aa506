// Work of one operation done on a thread of its own while the caller goes on with another part,
// for work that only reads and would otherwise wait for the caller's part to end.
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace repman::manager {

// The thread is joined on every way out of the scope, so the work never outlives what it reads.
// An exception it throws comes out of Join, on the caller's thread, where the operation's guard
// turns it into the caller's answer. When no thread can be started the work is not done at all:
// the caller, which can tell by what the work leaves, then does it itself.
class BesideTheCaller {
public:
    explicit BesideTheCaller(std::function<void()> work) {
        try {
            m_thread = std::thread([this, work = std::move(work)] {
                try {
                    work();
                } catch (...) {
                    m_thrown = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    ~BesideTheCaller() {
        if (m_thread.joinable()) m_thread.join();
    }
    BesideTheCaller(const BesideTheCaller&) = delete;
    BesideTheCaller& operator=(const BesideTheCaller&) = delete;

    // Waits for the work to end; throws what it threw.
    void Join() {
        if (m_thread.joinable()) m_thread.join();
        if (m_thrown) std::rethrow_exception(std::exchange(m_thrown, nullptr));
    }

private:
    std::exception_ptr m_thrown;  // written by the thread, read only once it is joined
    std::thread m_thread;
};

}  // namespace repman::manager
