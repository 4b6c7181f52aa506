// The processors this process may run on.
#include <sched.h>

#include <thread>

#include "platform/platform.h"

namespace repman::platform {

unsigned UsableProcessors() {
    // The affinity mask, not the machine's count: a container's cpuset or a `taskset` gives the
    // process fewer processors than the machine has, and more workers than those only take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned machine = std::thread::hardware_concurrency();
    return machine == 0 ? 1 : machine;
}

}  // namespace repman::platform
