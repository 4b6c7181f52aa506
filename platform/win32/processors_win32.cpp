// The processors this process may run on.
#include <thread>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace repman::platform {

unsigned UsableProcessors() {
    // The affinity mask, not the machine's count: a job object or `start /affinity` gives the
    // process fewer processors than the machine has, and more workers than those only take turns.
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace repman::platform
