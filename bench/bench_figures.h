// What every bench of a whole process needs alike: the median of its rounds, the load it ran
// under, and the environment a child is started with.
#pragma once

#include <algorithm>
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
