// Index files that cannot be written: the writer answers false and the previous index stays.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include "manager/repman.h"
#include "platform/platform.h"
#include "storage_index/storage_index.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

using test_support::IndexDirectory;
using test_support::ReadFile;
using test_support::TempEnvironment;

// Files of this process cannot grow beyond `bytes` while it lives, as on a full disk: a write
// past the limit fails (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    bool Active() const { return m_active; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
    bool m_active = false;
};

// Files in the directory other than the ones named: left-over temporary files.
std::vector<std::string> Others(const std::filesystem::path& dir, std::initializer_list<std::string> known) {
    std::vector<std::string> others;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
}

class FailingIndex : public ::testing::Test {
protected:
    void SetUp() override {
        // Enough files that the page outgrows the write buffer and the limit.
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "station" + std::to_string(i) + ".05o";
            dir.Add(name);
            files.push_back(dir.PathOf(name));
        }
        test_support::WriteFile(dir.Host() / "index.htm", "previous page");
        test_support::WriteFile(dir.Host() / "00Index", "previous listing");
    }
    TempEnvironment env;
    IndexDirectory dir{env};
    CStringArray files;
};

TEST_F(FailingIndex, FullDiskLeavesThePreviousIndexAndNoTemporaryFile) {
    {
        FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.Active());
        EXPECT_FALSE(storage_index::WriteIndexHtml(files, dir.Text(), {}, 0.0, "g"));
        EXPECT_FALSE(storage_index::WritePlainIndex(files, dir.Text()));
    }
    EXPECT_EQ(ReadFile(dir.Host() / "index.htm"), "previous page");
    EXPECT_EQ(ReadFile(dir.Host() / "00Index"), "previous listing");
    EXPECT_EQ(Others(dir.Host(), {}).size(), files.size() + 2) << "a temporary file was left behind";

    // With room again both are replaced as a whole.
    EXPECT_TRUE(storage_index::WriteIndexHtml(files, dir.Text(), {}, 0.0, "g"));
    EXPECT_TRUE(storage_index::WritePlainIndex(files, dir.Text()));
    EXPECT_NE(ReadFile(dir.Host() / "index.htm").find("station2999.05o"), std::string::npos);
    EXPECT_NE(ReadFile(dir.Host() / "00Index").find("station2999.05o"), std::string::npos);
}

// Both files of a run written side by side: a page that fails leaves the listing as it was, even
// one that would have fitted; a listing that fails still lets the page be put in place.
TEST_F(FailingIndex, BothFilesOfARunPutTheListingInPlaceOnlyAfterThePage) {
    const auto snapshot = storage_index::IndexSnapshot::Read(dir.Text(), {"*.*"});
    {
        // Room for the listing (76 bytes a line) but not for the page.
        FileSizeLimit limit(300 * 1024);
        ASSERT_TRUE(limit.Active());
        const auto written = storage_index::WriteIndexFiles(snapshot, dir.Text(), {}, 0.0, "g", true);
        EXPECT_FALSE(written.page);
        EXPECT_FALSE(written.listing);
    }
    EXPECT_EQ(ReadFile(dir.Host() / "index.htm"), "previous page");
    EXPECT_EQ(ReadFile(dir.Host() / "00Index"), "previous listing");
    EXPECT_EQ(Others(dir.Host(), {}).size(), files.size() + 2) << "a temporary file was left behind";

    // The listing cannot be made at all: the page is still written.
    std::filesystem::remove(dir.Host() / "00Index");
    std::filesystem::create_directories(dir.Host() / "00Index" / "blocked");
    const auto written = storage_index::WriteIndexFiles(snapshot, dir.Text(), {}, 0.0, "g", true);
    EXPECT_TRUE(written.page);
    EXPECT_FALSE(written.listing);
    EXPECT_NE(ReadFile(dir.Host() / "index.htm").find("station2999.05o"), std::string::npos);
    EXPECT_EQ(Others(dir.Host(), {}).size(), files.size() + 2) << "a temporary file was left behind";
}

TEST_F(FailingIndex, ShortFinalWriteIsNoticedToo) {
    // The rows fit, only the last flush at the commit runs into the limit.
    const CStringArray one = {files[0]};
    FileSizeLimit limit(600);
    ASSERT_TRUE(limit.Active());
    EXPECT_FALSE(storage_index::WriteIndexHtml(one, dir.Text(), {"a long header", "", "", "", ""}, 0.0, "g"));
    EXPECT_EQ(ReadFile(dir.Host() / "index.htm"), "previous page");
}

TEST_F(FailingIndex, RenameThatFailsRemovesTheTemporaryFile) {
    // A non-empty directory in the place of the index cannot be renamed over.
    std::filesystem::remove(dir.Host() / "index.htm");
    std::filesystem::create_directories(dir.Host() / "index.htm" / "keep");
    EXPECT_FALSE(storage_index::WriteIndexHtml(files, dir.Text(), {}, 0.0, "g"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Host() / "index.htm" / "keep"));
    EXPECT_EQ(Others(dir.Host(), {}).size(), files.size() + 2);
}

TEST(ReplacementFile, KeepsTheTargetUntilCommitAndGivesReadableRights) {
    TempEnvironment env;
    IndexDirectory dir(env);
    test_support::WriteFile(dir.Host() / "f", "old");
    const mode_t oldMask = ::umask(022);
    {
        platform::ReplacementFile file;
        ASSERT_TRUE(file.Open(dir.Text() + "f"));
        ASSERT_TRUE(file.Write(std::string(200000, 'n')));  // larger than the buffer
        ASSERT_TRUE(file.Write("end"));
        EXPECT_EQ(ReadFile(dir.Host() / "f"), "old") << "readers see the old file until the commit";
        ASSERT_TRUE(file.Commit());
        EXPECT_FALSE(file.Write("x")) << "nothing goes out after the commit";
    }
    ::umask(oldMask);
    EXPECT_EQ(ReadFile(dir.Host() / "f"), std::string(200000, 'n') + "end");
    const auto perms = std::filesystem::status(dir.Host() / "f").permissions();
    EXPECT_EQ(perms & std::filesystem::perms::others_read, std::filesystem::perms::others_read);
    {
        platform::ReplacementFile abandoned;
        ASSERT_TRUE(abandoned.Open(dir.Text() + "f"));
        ASSERT_TRUE(abandoned.Write("half"));
    }
    EXPECT_EQ(ReadFile(dir.Host() / "f"), std::string(200000, 'n') + "end");
    EXPECT_EQ(Others(dir.Host(), {"f"}), std::vector<std::string>{});
    platform::ReplacementFile missing;
    EXPECT_FALSE(missing.Open("D:\\missing\\f"));
    EXPECT_FALSE(missing.Write("x"));
    EXPECT_FALSE(missing.Commit());
}

// A file's bytes may be brought to the disk before its commit: on another thread, so that two
// files are synced side by side, or only started, as a run does for its short listing before it
// commits the page. The commit then puts exactly what was written in place, bytes written after
// included, and a failure there is the commit's, with its reason, on the thread that commits,
// whatever other calls came between.
TEST(ReplacementFile, WrittenOutBeforeTheCommitIsCommittedWhole) {
    TempEnvironment env;
    IndexDirectory dir(env);
    const std::string large(200000, 'n');  // larger than the buffer
    const struct {
        const char* what;
        std::function<bool(platform::ReplacementFile&)> writeOut;
    } ways[] = {
        {"on another thread",
         [](platform::ReplacementFile& file) {
             bool writtenOut = false;
             std::thread([&] { writtenOut = file.WriteOut(); }).join();
             return writtenOut;
         }},
        {"started only", [](platform::ReplacementFile& file) { return file.StartWriteOut(); }},
    };
    const struct {
        const char* what;
        std::vector<std::string> before, after;  // written before and after the write-out
    } cases[] = {
        {"all before", {"start", large, "end"}, {}},
        {"more after", {"start"}, {large, "tail"}},
        {"nothing", {}, {}},
    };
    for (const auto& way : ways) {
        for (const auto& c : cases) {
            test_support::WriteFile(dir.Host() / "f", "old");
            platform::ReplacementFile file;
            ASSERT_TRUE(file.Open(dir.Text() + "f")) << way.what << ", " << c.what;
            std::string expected;
            for (const std::string& text : c.before) {
                ASSERT_TRUE(file.Write(text)) << way.what << ", " << c.what;
                expected += text;
            }
            EXPECT_TRUE(way.writeOut(file)) << way.what << ", " << c.what;
            EXPECT_EQ(ReadFile(dir.Host() / "f"), "old") << way.what << ", " << c.what
                                                         << ": readers see the old file until the commit";
            for (const std::string& text : c.after) {
                ASSERT_TRUE(file.Write(text)) << way.what << ", " << c.what;
                expected += text;
            }
            ASSERT_TRUE(file.Commit()) << way.what << ", " << c.what;
            EXPECT_EQ(ReadFile(dir.Host() / "f"), expected) << way.what << ", " << c.what;
            EXPECT_EQ(Others(dir.Host(), {"f"}), std::vector<std::string>{}) << way.what << ", " << c.what;
        }

        test_support::WriteFile(dir.Host() / "f", "old");
        platform::ReplacementFile file;
        ASSERT_TRUE(file.Open(dir.Text() + "f"));
        ASSERT_TRUE(file.Write("short"));  // buffered: the limit is met only when it goes out
        {
            FileSizeLimit limit(2);
            ASSERT_TRUE(limit.Active());
            EXPECT_FALSE(way.writeOut(file)) << way.what;
        }
        EXPECT_NE(::close(-1), 0);  // another call fails meanwhile, with a reason of its own
        EXPECT_FALSE(file.Commit()) << way.what;
        EXPECT_EQ(errno, EFBIG) << way.what << ": the reason goes with the failure to the committing thread";
        EXPECT_EQ(ReadFile(dir.Host() / "f"), "old") << way.what;
        EXPECT_EQ(Others(dir.Host(), {"f"}), std::vector<std::string>{}) << way.what;
    }
}

// The two files of a run are put in place page first, and their renames are made durable before
// the call returns: together, with one sync of their directory once both are renamed, and the
// page's still when the listing cannot be put in place. With few rows and with many (the listing
// written on a thread of its own).
TEST(IndexCommit, ThePageIsPlacedFirstAndBothRenamesAreSyncedBeforeTheCallReturns) {
    const struct {
        const char* what;
        int rows;
        bool listingBlocked;  // a directory with something in it stands where 00Index goes
        std::vector<std::string> steps;
    } cases[] = {
        {"few rows", 10, false,
         {"index.htm before", "index.htm after", "00Index before", "00Index after", "index.htm synced",
          "00Index synced"}},
        {"many rows", 3000, false,
         {"index.htm before", "index.htm after", "00Index before", "00Index after", "index.htm synced",
          "00Index synced"}},
        {"few rows, listing blocked", 10, true, {"index.htm before", "index.htm after", "00Index before", "index.htm synced"}},
        {"many rows, listing blocked", 3000, true,
         {"index.htm before", "index.htm after", "00Index before", "index.htm synced"}},
    };
    for (const auto& c : cases) {
        TempEnvironment env;
        IndexDirectory dir(env);
        for (int i = 0; i < c.rows; ++i) dir.Add("station" + std::to_string(i) + ".05o");
        test_support::WriteFile(dir.Host() / "index.htm", "previous page");
        if (c.listingBlocked) {
            std::filesystem::create_directories(dir.Host() / "00Index" / "blocked");
        } else {
            test_support::WriteFile(dir.Host() / "00Index", "previous listing");
        }
        const auto snapshot = storage_index::IndexSnapshot::Read(dir.Text(), {"*.*"});
        std::vector<std::string> steps;
        std::string pageAtListingRename;
        platform::SetCommitHookForTests([&](const std::string& path, platform::CommitStep step) {
            const std::string name = path.substr(path.find_last_of('\\') + 1);
            if (name == "00Index" && step == platform::CommitStep::BeforeRename) {
                pageAtListingRename = ReadFile(dir.Host() / "index.htm");
            }
            steps.push_back(name + (step == platform::CommitStep::BeforeRename  ? " before"
                                    : step == platform::CommitStep::AfterRename ? " after"
                                                                                : " synced"));
        });
        const auto written = storage_index::WriteIndexFiles(snapshot, dir.Text(), {}, 0.0, "g", true);
        platform::SetCommitHookForTests(nullptr);
        EXPECT_TRUE(written.page) << c.what;
        EXPECT_EQ(written.listing, !c.listingBlocked) << c.what;
        EXPECT_EQ(steps, c.steps) << c.what;
        const std::string lastRow = "station" + std::to_string(c.rows - 1) + ".05o";
        EXPECT_NE(pageAtListingRename.find(lastRow), std::string::npos) << c.what << ": the new page is in place first";
        if (!c.listingBlocked) {
            EXPECT_NE(ReadFile(dir.Host() / "00Index").find(lastRow), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace repman
