// repman_last_index_rows: what the calling thread's last index run wrote, counted as it was
// written, for each index file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "c_api/plugin_library.h"
#include "repman/repman_c.h"
#include "repman/time.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::PluginLibrary;
using test_support::TempEnvironment;
using test_support::WriteFile;

// Each test gets its own temporary environment, a freshly loaded library and a storage directory
// with three files, then sets paths and switches, generates an index and asks for the row count of
// each index file by name. The fixture looks up the entries but does not start the manager, so a
// test can also ask before the start. The environment is declared ahead of the library and the
// storage path: it is built first, which the path needs, and it outlives the loaded library.
class IndexRows : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.Loaded()) << test_support::PluginPath();
        start = library.Find<decltype(&::repman_start)>("repman_start");
        setPath = library.Find<decltype(&::repman_set_index_path)>("repman_set_index_path");
        setPatterns = library.Find<decltype(&::repman_set_index_extensions)>("repman_set_index_extensions");
        enable = library.Find<decltype(&::repman_enable_reporting)>("repman_enable_reporting");
        disable = library.Find<decltype(&::repman_disable_reporting)>("repman_disable_reporting");
        generate = library.Find<decltype(&::repman_generate_index)>("repman_generate_index");
        rowsOf = library.Find<decltype(&::repman_last_index_rows)>("repman_last_index_rows");
        lastError = library.Find<decltype(&::repman_last_error)>("repman_last_error");
        ASSERT_NE(rowsOf, nullptr) << "repman_last_index_rows is not exported under its plain name";
        fs::create_directories(store);
        for (const char* name : {"a.04o", "b.04o", "c.04d"}) WriteFile(store / name, "x");
    }

    // The rows the last run wrote to `file`, or -1 when the entry says it wrote none.
    int64_t Rows(const char* file) const {
        // The start value is neither a real count nor -1, so an entry that answers 0 without
        // filling in `rows` shows up as -7 and fails the comparison.
        int64_t rows = -7;
        return rowsOf(file, &rows) == 0 ? rows : -1;
    }

    TempEnvironment env;
    PluginLibrary library;
    fs::path store = env.Drive('E') / "Store";
    decltype(&::repman_start) start = nullptr;
    decltype(&::repman_set_index_path) setPath = nullptr;
    decltype(&::repman_set_index_extensions) setPatterns = nullptr;
    decltype(&::repman_enable_reporting) enable = nullptr;
    decltype(&::repman_disable_reporting) disable = nullptr;
    decltype(&::repman_generate_index) generate = nullptr;
    decltype(&::repman_last_index_rows) rowsOf = nullptr;
    decltype(&::repman_last_error) lastError = nullptr;
    const double time = mTime::FromFields(2004, 3, 5, 11, 0, 0);
};

// Counts belong to the last run alone: a file that run did not write answers -1, even if an
// earlier run wrote it.
TEST_F(IndexRows, EachRunTellsTheRowsOfTheFilesItWrote) {
    int64_t rows = 0;
    EXPECT_EQ(rowsOf("index.htm", &rows), -1) << "before the start";
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(Rows("index.htm"), -1) << "no run yet";
    ASSERT_EQ(setPath("E:\\Store\\"), 0);
    // "*.??o" then "*.*": the two observation files stand twice.
    const char* patterns[] = {"*.??o", "*.*"};
    ASSERT_EQ(setPatterns(patterns, 2), 0);
    ASSERT_EQ(enable(REPMAN_REPORT_STORAGE_INDEX), 0);
    ASSERT_EQ(enable(REPMAN_REPORT_STORAGE_00INDEX), 0);
    ASSERT_EQ(generate(time, "t"), 0);
    EXPECT_EQ(Rows("index.htm"), 5);
    EXPECT_EQ(Rows("00Index"), 5);
    EXPECT_EQ(Rows("index.json"), -1) << "not written with the default settings";
    // The file name is matched by exact case.
    EXPECT_EQ(Rows("INDEX.HTM"), -1);

    struct Case {
        bool page, listing;
        int64_t pageRows, listingRows;
    } cases[] = {
        {true, false, 5, -1},
        {false, true, -1, -1},  // the directory is read and nothing is written
        {true, true, 5, 5},
    };
    // The first run's index files already lie in the directory, yet 5 rows are still expected: the
    // index does not list its own output. The page-only case follows a run that wrote both, so its
    // -1 for 00Index shows that the old count is dropped.
    for (const Case& c : cases) {
        c.page ? enable(REPMAN_REPORT_STORAGE_INDEX) : disable(REPMAN_REPORT_STORAGE_INDEX);
        c.listing ? enable(REPMAN_REPORT_STORAGE_00INDEX) : disable(REPMAN_REPORT_STORAGE_00INDEX);
        ASSERT_EQ(generate(time, "t"), 0);
        EXPECT_EQ(Rows("index.htm"), c.pageRows) << c.page << c.listing;
        EXPECT_EQ(Rows("00Index"), c.listingRows) << c.page << c.listing;
    }
}

TEST_F(IndexRows, AFailedRunTellsNothingAndTheCountIsTheCallingThreadsOwn) {
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(setPath("E:\\Store\\"), 0);
    ASSERT_EQ(enable(REPMAN_REPORT_STORAGE_INDEX), 0);
    ASSERT_EQ(enable(REPMAN_REPORT_STORAGE_00INDEX), 0);
    ASSERT_EQ(generate(time, "t"), 0);
    // No patterns are set here, so the default ones list each of the three files once.
    ASSERT_EQ(Rows("00Index"), 3);
    // Another thread's run does not change what this thread's last run wrote.
    std::thread other([&] {
        WriteFile(store / "d.04o", "x");
        EXPECT_EQ(generate(time, "t"), 0);
        EXPECT_EQ(Rows("00Index"), 4);
    });
    // Joining first makes sure the other run has finished, so the 3 below is this thread's own
    // count and not merely an early look.
    other.join();
    EXPECT_EQ(Rows("00Index"), 3);
    // The listing cannot be written: the page was, the listing was not.
    fs::remove(store / "00Index");
    // The plain file had to go first, because a directory cannot be made over it. The directory is
    // given a child so that it is not empty and cannot simply be removed or replaced by a file.
    fs::create_directories(store / "00Index" / "blocked");
    EXPECT_EQ(generate(time, "t"), -1);
    EXPECT_NE(std::string(lastError()).find("write index"), std::string::npos) << lastError();
    // The failed run keeps the count of the page it completed: a, b and c plus the d.04o added by
    // the other thread.
    EXPECT_EQ(Rows("index.htm"), 4);
    EXPECT_EQ(Rows("00Index"), -1);

    int64_t rows = 9;
    EXPECT_EQ(rowsOf(nullptr, &rows), -1);
    EXPECT_EQ(rowsOf("index.htm", nullptr), -1);
    // The refused call with a null name left the caller's variable as it was.
    EXPECT_EQ(rows, 9);
}

}  // namespace
}  // namespace repman
