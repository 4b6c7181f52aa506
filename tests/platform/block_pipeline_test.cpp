// The block pipeline: texts made on worker threads come back in list order, the same as one
// thread makes them, while the files they read are removed and made again meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman::platform {
namespace {

namespace fs = std::filesystem;
using test_support::TempEnvironment;
using test_support::WriteFile;

// "index:size;" for each item whose status can be read, "index:-;" for the others.
BlockPipeline::MakeBlock StatusText(const std::vector<std::string>& paths) {
    return [&paths](std::size_t first, std::size_t count, FileStatusReader& statuses, std::string& text) {
        for (std::size_t i = first; i < first + count; ++i) {
            FileStatus status;
            text += std::to_string(i) + ":";
            text += statuses.Get(paths[i], status) ? std::to_string(status.size) : std::string("-");
            text += ";";
        }
    };
}

std::string Drain(BlockPipeline& pipeline) {
    std::string all;
    for (const std::string* text = nullptr; pipeline.Next(text);) all += *text;
    return all;
}

class BlockPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(env.Drive('D') / "data");
        // Files of different sizes, some missing, in two directories taken in turn.
        fs::create_directories(env.Drive('D') / "other");
        for (int i = 0; i < 300; ++i) {
            const bool other = i % 7 == 0;
            const std::string name = "f" + std::to_string(i) + ".05o";
            const std::string text = other ? "D:\\other\\" + name : "D:\\data\\" + name;
            paths.push_back(text);
            if (i % 11 == 3) continue;  // never made
            WriteFile(env.Drive('D') / (other ? "other" : "data") / name, std::string(static_cast<std::size_t>(i), 'x'));
        }
    }

    // What one thread reading each status in turn gives.
    std::string OneThread(std::size_t items) const {
        std::string text;
        for (std::size_t i = 0; i < items; ++i) {
            FileStatus status;
            text += std::to_string(i) + ":" + (GetFileStatus(paths[i], status) ? std::to_string(status.size) : "-") + ";";
        }
        return text;
    }

    TempEnvironment env;
    std::vector<std::string> paths;
};

TEST_F(BlockPipelineTest, TextIsWhatOneThreadMakesForEveryCountOfThreadsAndBlocks) {
    struct Case {
        std::size_t items;
        unsigned threads;
        std::size_t blockSize;
        bool parallel;  // whether worker threads are expected
    };
    const Case cases[] = {
        {0, 4, 1, false},   {1, 4, 1, false},     {5, 1, 2, false}, {2, 4, 1, true},
        {300, 4, 3, true},  {300, 8, 7, true},    {300, 2, 299, true}, {300, 3, 300, false},
        {300, 16, 1, true}, {200, 0, 0, false},  // 200 items fill less than one default block
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.items) + " items, " + std::to_string(c.threads) + " threads, blocks of " +
                     std::to_string(c.blockSize));
        std::vector<std::string> list(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(c.items));
        BlockPipeline pipeline(list.size(), StatusText(list), c.threads, c.blockSize);
        EXPECT_EQ(pipeline.Threads() > 0, c.parallel);
        if (c.parallel) {
            EXPECT_LE(pipeline.Threads(), c.threads);
        }
        EXPECT_EQ(Drain(pipeline), OneThread(c.items));
        const std::string* text = nullptr;
        EXPECT_FALSE(pipeline.Next(text)) << "every block was taken";
    }
}

TEST_F(BlockPipelineTest, DefaultThreadsComeFromTheMachineWithinTheCap) {
    const unsigned threads = BlockPipeline::DefaultThreads();
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, BlockPipeline::kMaxThreads);
    EXPECT_LE(threads, std::max(1u, std::thread::hardware_concurrency()));
}

TEST_F(BlockPipelineTest, FailureOfAWorkerComesOutOnTheCallersThread) {
    const auto make = [](std::size_t first, std::size_t, FileStatusReader&, std::string& text) {
        if (first == 40) throw std::runtime_error("block 40");
        text += std::to_string(first) + ";";
    };
    BlockPipeline pipeline(100, make, 4, 10);
    ASSERT_GT(pipeline.Threads(), 0u);
    std::string seen;
    try {
        for (const std::string* text = nullptr; pipeline.Next(text);) seen += *text;
        ADD_FAILURE() << "no failure came out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "block 40");
    }
    EXPECT_EQ(seen, "0;10;20;30;") << "the blocks before the failing one come out first, in order";
}

TEST_F(BlockPipelineTest, LeavingEarlyStopsTheWorkers) {
    std::atomic<int> made{0};
    {
        const auto make = [&made](std::size_t first, std::size_t, FileStatusReader&, std::string& text) {
            ++made;
            text = std::to_string(first);
        };
        BlockPipeline pipeline(100000, make, 4, 1);
        const std::string* text = nullptr;
        ASSERT_TRUE(pipeline.Next(text));
        EXPECT_EQ(*text, "0");
    }
    // The workers ran at most a window ahead and were joined when the pipeline went.
    const int afterwards = made.load();
    EXPECT_LT(afterwards, 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(made.load(), afterwards) << "nothing runs after the pipeline is gone";
}

// A second thread that takes each block after the caller has gone on to the next still finds the
// block's own text there until it hands the block back; a pipeline without workers holds nothing.
TEST_F(BlockPipelineTest, HeldBlocksKeepTheirTextUntilHandedBack) {
    const auto make = [](std::size_t first, std::size_t, FileStatusReader&, std::string& text) {
        text.assign(4000, static_cast<char>('a' + first % 26));
        text += std::to_string(first);
    };
    const auto expected = [](std::size_t block) {
        return std::string(4000, static_cast<char>('a' + block % 26)) + std::to_string(block);
    };
    constexpr std::size_t kBlocks = 3000;
    BlockPipeline pipeline(kBlocks, make, 3, 1);
    ASSERT_GT(pipeline.Threads(), 0u);
    ASSERT_TRUE(pipeline.HoldTaken());

    std::mutex mutex;
    std::condition_variable taken;
    std::vector<const std::string*> texts;
    bool finished = false;
    std::size_t wrong = 0;
    std::thread holder([&] {
        for (std::size_t block = 0; block < kBlocks; ++block) {
            const std::string* text = nullptr;
            {
                // Only once the caller has taken the next block, which hands this one's slot back
                // as far as the caller goes.
                std::unique_lock lock(mutex);
                taken.wait(lock, [&] { return texts.size() > block + 1 || finished; });
                if (texts.size() <= block) return;
                text = texts[block];
            }
            if (*text != expected(block)) ++wrong;
            pipeline.Release();
        }
    });
    std::size_t count = 0;
    for (const std::string* text = nullptr; pipeline.Next(text); ++count) {
        std::lock_guard lock(mutex);
        texts.push_back(text);
        taken.notify_one();
    }
    {
        std::lock_guard lock(mutex);
        finished = true;
        taken.notify_one();
    }
    holder.join();
    EXPECT_EQ(count, kBlocks);
    EXPECT_EQ(wrong, 0u) << "a held block's slot was made into again";

    BlockPipeline inlinePipeline(kBlocks, make, 1, 1);
    EXPECT_FALSE(inlinePipeline.HoldTaken()) << "the caller's one text cannot be held";
}

// Files are removed and made again while the workers read them: files left alone are always
// there with their size and in their place, a changing file is either absent or shows one of the
// sizes it had, and the items come back in list order.
TEST_F(BlockPipelineTest, ReadsStayInOrderWhileFilesComeAndGo) {
    const fs::path churnDir = env.Drive('E') / "churn";
    fs::create_directories(churnDir);
    std::vector<std::string> list;
    std::vector<bool> steady;
    for (int i = 0; i < 600; ++i) {
        const bool isSteady = i % 3 != 0;
        const std::string name = (isSteady ? "keep" : "come") + std::to_string(i) + ".05o";
        WriteFile(churnDir / name, std::string(isSteady ? static_cast<std::size_t>(i % 50) : 3u, 'x'));
        list.push_back("E:\\churn\\" + name);
        steady.push_back(isSteady);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> changes{0};
    std::thread churn([&] {
        for (int round = 0; !stop.load(); ++round) {
            for (int i = 0; i < 600 && !stop.load(); i += 3) {
                const fs::path file = churnDir / ("come" + std::to_string(i) + ".05o");
                std::error_code ignored;
                if (round % 2 == 0) {
                    fs::remove(file, ignored);
                } else {
                    WriteFile(file, std::string(5, 'y'));
                }
                // New names appear beside the listed ones as well.
                WriteFile(churnDir / ("new" + std::to_string(round % 4) + "-" + std::to_string(i)), "n");
                ++changes;
            }
        }
    });
    int passes = 0;
    for (; passes < 20 || changes.load() < 400; ++passes) {
        if (passes > 2000) break;
        BlockPipeline pipeline(list.size(), StatusText(list), 8, 5);
        ASSERT_GT(pipeline.Threads(), 0u);
        const std::string all = Drain(pipeline);
        std::size_t pos = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::size_t colon = all.find(':', pos);
            const std::size_t end = all.find(';', pos);
            ASSERT_NE(end, std::string::npos);
            ASSERT_EQ(all.substr(pos, colon - pos), std::to_string(i)) << "item out of order";
            const std::string size = all.substr(colon + 1, end - colon - 1);
            if (steady[i]) {
                ASSERT_EQ(size, std::to_string(i % 50)) << list[i];
            } else {
                ASSERT_TRUE(size == "-" || size == "3" || size == "5" || size == "0") << list[i] << " " << size;
            }
            pos = end + 1;
        }
        EXPECT_EQ(pos, all.size());
    }
    stop = true;
    churn.join();
    EXPECT_GE(changes.load(), 400) << "the directory changed while it was read, " << passes << " passes";
}

}  // namespace
}  // namespace repman::platform
