// Sorting the rows of a snapshot by name, on several threads when the list is long.
#include "storage_index/name_sort.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>

namespace repman::storage_index {

namespace {

// Bytes of the name that the keys hold.
constexpr std::size_t kKeyBytes = 12;

}  // namespace

KeyedEntry Keyed(std::string_view name, uint32_t index) {
    const auto byte = [&](std::size_t i) -> uint64_t { return i < name.size() ? static_cast<unsigned char>(name[i]) : 0u; };
    uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) key = (key << 8) | byte(i);
    uint64_t key2 = 0;
    for (std::size_t i = 8; i < kKeyBytes; ++i) key2 = (key2 << 8) | byte(i);
    return {key, static_cast<uint32_t>(key2), index};
}

namespace {

// Names hold no zero byte, so equal keys mean equal first twelve bytes, and only what follows
// them is left to compare.
struct Before {
    const NameOf& nameOf;
    bool operator()(const KeyedEntry& a, const KeyedEntry& b) const {
        if (a.key != b.key) return a.key < b.key;
        if (a.key2 != b.key2) return a.key2 < b.key2;
        const std::string_view x = nameOf(a.index);
        const std::string_view y = nameOf(b.index);
        return (x.size() > kKeyBytes ? x.substr(kKeyBytes) : std::string_view()) <
               (y.size() > kKeyBytes ? y.substr(kKeyBytes) : std::string_view());
    }
};

}  // namespace

void SortByName(std::vector<KeyedEntry>& rows, const NameOf& nameOf, unsigned threads, std::size_t parallelFrom) {
    const Before before{nameOf};
    if (threads <= 1 || rows.size() < parallelFrom) {
        std::sort(rows.begin(), rows.end(), before);
        return;
    }
    std::vector<std::size_t> bounds;
    for (unsigned i = 0; i <= threads; ++i) bounds.push_back(rows.size() * i / threads);
    const auto inParallel = [](std::size_t tasks, const std::function<void(std::size_t)>& task) {
        std::vector<std::thread> started;
        for (std::size_t t = 1; t < tasks; ++t) {
            try {
                started.emplace_back(task, t);
            } catch (const std::system_error&) {
                task(t);  // no thread to spare: done here
            }
        }
        task(0);
        for (std::thread& thread : started) thread.join();
    };
    inParallel(threads, [&](std::size_t part) {
        std::sort(rows.begin() + static_cast<std::ptrdiff_t>(bounds[part]),
                  rows.begin() + static_cast<std::ptrdiff_t>(bounds[part + 1]), before);
    });
    std::vector<KeyedEntry> merged(rows.size());
    while (bounds.size() > 2) {
        std::vector<std::size_t> next;
        const std::size_t pairs = (bounds.size() - 1) / 2;
        inParallel(pairs + (bounds.size() - 1) % 2, [&](std::size_t pair) {
            const auto at = [&](std::size_t i) { return static_cast<std::ptrdiff_t>(bounds[i]); };
            const std::size_t first = 2 * pair;
            if (first + 2 < bounds.size()) {
                std::merge(rows.begin() + at(first), rows.begin() + at(first + 1), rows.begin() + at(first + 1),
                           rows.begin() + at(first + 2), merged.begin() + at(first), before);
            } else {  // the odd part at the end moves over as it is
                std::copy(rows.begin() + at(first), rows.begin() + at(first + 1), merged.begin() + at(first));
            }
        });
        for (std::size_t i = 0; i < bounds.size(); i += 2) next.push_back(bounds[i]);
        if (next.back() != bounds.back()) next.push_back(bounds.back());
        bounds = std::move(next);
        rows.swap(merged);
    }
}


}  // namespace repman::storage_index
