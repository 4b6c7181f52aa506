// Times that are not finite numbers through the C interface: each entry that takes a time answers
// -1, names the reason in repman_last_error and makes no directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "c_api/plugin_library.h"
#include "repman/repman_c.h"
#include "repman/time.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;

// Five calls are wrapped as functions of one double, so a single loop can feed NaN and both
// infinities to each. The refusals run first, and the disk is checked before the same calls are
// repeated with a finite time. That last pass must answer 0, which shows that the time alone
// caused each -1, not the settings or another argument. The manager has to be started and its
// paths and storage index set before any of this.
TEST(CNonFiniteTimes, EveryEntryThatTakesATimeRefusesThem) {
    test_support::TempEnvironment env;  // before the library: loading reads the store
    test_support::PluginLibrary library;
    ASSERT_TRUE(library.Loaded()) << test_support::PluginPath();
    const auto start = library.Find<decltype(&repman_start)>("repman_start");
    const auto lastError = library.Find<decltype(&repman_last_error)>("repman_last_error");
    const auto setRoot = library.Find<decltype(&repman_set_root_path)>("repman_set_root_path");
    const auto setIndexPath = library.Find<decltype(&repman_set_index_path)>("repman_set_index_path");
    const auto enable = library.Find<decltype(&repman_enable_reporting)>("repman_enable_reporting");
    const auto directory = library.Find<decltype(&repman_get_report_directory)>("repman_get_report_directory");
    const auto fileName = library.Find<decltype(&repman_make_report_file_name)>("repman_make_report_file_name");
    const auto record = library.Find<decltype(&repman_write_accounting_record)>("repman_write_accounting_record");
    const auto index = library.Find<decltype(&repman_generate_index)>("repman_generate_index");
    // The pointers have different function types, so they are cast to one type to share a list; a
    // missing entry ends the test here, before anything calls through null.
    for (const void* entry : {reinterpret_cast<const void*>(start), reinterpret_cast<const void*>(lastError),
                              reinterpret_cast<const void*>(setRoot), reinterpret_cast<const void*>(setIndexPath),
                              reinterpret_cast<const void*>(enable), reinterpret_cast<const void*>(directory),
                              reinterpret_cast<const void*>(fileName), reinterpret_cast<const void*>(record),
                              reinterpret_cast<const void*>(index)}) {
        ASSERT_NE(entry, nullptr);
    }
    ASSERT_EQ(start(), 0);
    ASSERT_EQ(setRoot("D:\\Data\\"), 0);
    ASSERT_EQ(setIndexPath("E:\\"), 0);
    ASSERT_EQ(enable(REPMAN_REPORT_STORAGE_INDEX), 0);
    test_support::WriteFile(env.Drive('E') / "NRTH0660.05o", "x");
    const double good = mTime::FromFields(2005, 3, 7, 10, 0, 0);
    char buffer[512];

    // The accounting record takes two times, so it stands here twice: once with the tested value
    // first and once with it second, the other being `good`. Each position is thus refused on its
    // own.
    const std::function<int32_t(double)> entries[] = {
        [&](double t) { return directory(t, buffer, sizeof buffer, nullptr); },
        [&](double t) { return fileName(t, nullptr, "Obs", "L", nullptr, "txt", 0, buffer, sizeof buffer, nullptr); },
        [&](double t) { return record("x", "A", t, good, 1, "B", "C", "D", "E", ""); },
        [&](double t) { return record("x", "A", good, t, 1, "B", "C", "D", "E", ""); },
        [&](double t) { return index(t, "test"); },
    };
    for (std::size_t i = 0; i < std::size(entries); ++i) {
        for (const double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
            EXPECT_EQ(entries[i](t), -1) << "entry " << i << " with " << t;
            // The text is read straight after the refused call, before another entry can replace
            // it.
            EXPECT_NE(std::strstr(lastError(), "not a time"), nullptr) << "entry " << i << ": " << lastError();
        }
    }
    // This has to stand before the finite calls below, which are free to make both.
    EXPECT_FALSE(fs::exists(env.Drive('D') / "Data")) << "no directory was made";
    EXPECT_FALSE(fs::exists(env.Drive('E') / "index.htm"));
    for (std::size_t i = 0; i < std::size(entries); ++i) EXPECT_EQ(entries[i](good), 0) << "entry " << i;
}

}  // namespace
}  // namespace repman
