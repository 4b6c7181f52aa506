// What every bench of a whole process needs alike: the median of its rounds, the load it ran
// under, the processors it may use, its lists of counts, and the environment a child is started
// with.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace repman::bench {

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The three load averages of /proc/loadavg, as one text.
inline std::string Load() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The processors this program may run on, as it was started (taskset, a cpuset), in order.
inline std::vector<int> AllowedProcessors() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
        }
    }
    if (cpus.empty()) cpus.push_back(0);
    return cpus;
}

// The processors a run at `threads` threads is pinned to (a taskset list): the last ones of those
// this program may use, so that the runs at different counts share as many as they can.
inline std::string CpuList(unsigned threads) {
    static const std::vector<int> allowed = AllowedProcessors();
    const std::size_t count = std::min<std::size_t>(threads, allowed.size());
    std::string list;
    for (std::size_t i = allowed.size() - count; i < allowed.size(); ++i) {
        if (!list.empty()) list += ",";
        list += std::to_string(allowed[i]);
    }
    return list;
}

// "10000,100000" as counts; each at least 1.
inline std::vector<unsigned> ParseCounts(const char* text) {
    std::vector<unsigned> counts;
    for (const char* p = text; *p;) {
        counts.push_back(static_cast<unsigned>(std::max(1, std::atoi(p))));
        const char* comma = std::strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
    }
    return counts;
}

// This process's environment with `extra` ("NAME=value") put first, where the child finds them
// before an inherited one of the same name; `Pointers()` is the envp of posix_spawn.
class ChildEnvironment {
public:
    explicit ChildEnvironment(const std::vector<std::string>& extra) : m_texts(extra) {
        for (char** e = environ; *e; ++e) m_texts.push_back(*e);
        for (auto& text : m_texts) m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
    }
    char* const* Pointers() { return m_pointers.data(); }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

}  // namespace repman::bench
