// Host components call the one manager from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::TempEnvironment;

TEST(Concurrency, SettersAndGettersFromManyThreadsKeepEveryValueWhole) {
    TempEnvironment env;
    CRepMan manager;
    constexpr int kThreads = 8;
    constexpr int kRounds = 80;
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread writes values that carry their own check: a text of one repeated
            // letter, a list whose entries agree with each other.
            const char letter = static_cast<char>('a' + t);
            for (int round = 0; round < kRounds; ++round) {
                const std::string text(static_cast<std::size_t>(20 + t * 10), letter);
                manager.SetIndexPath("E:\\" + text);
                manager.SetIndexExtensions(CStringArray(static_cast<std::size_t>(t + 1), "*." + text));
                const CString accounting[4] = {text, text, text, text};
                manager.SetAccountingInfo(accounting);
                manager.SetRootPath(("D:\\" + text).c_str());
                if (round % 2) {
                    manager.EnableReporting(t);
                } else {
                    manager.DisableReporting(t);
                }
                if (round % 50 == 0) {
                    host::HostNode client(std::string("Client") + letter);
                    manager.SetClient(&client);
                }

                // Binding a client reloads: the temporary directory and the default patterns
                // are whole values too.
                CString path;
                manager.GetIndexPath(path);
                const bool ownPath = path.size() > 3 && path.find_first_not_of(path[3], 3) == std::string::npos;
                if (!ownPath && path != "D:\\tmp\\") ++torn;
                CStringArray patterns;
                manager.GetIndexExtensions(patterns);
                const bool defaults = patterns.size() == 11 && patterns.front() == "*.*";
                for (const auto& p : patterns) {
                    if (p != patterns.front() && !defaults) ++torn;
                }
                CString texts[4];
                manager.GetAccountingInfo(texts);
                bool on = false;
                manager.GetReporting(on, t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(torn.load(), 0);
    CString root;
    manager.GetRootPath(root);
    EXPECT_EQ(root.substr(0, 3), "D:\\");
    EXPECT_EQ(root.back(), '\\');
}

}  // namespace
}  // namespace repman
