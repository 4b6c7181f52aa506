// Times that are not finite numbers name no day, nor do those far outside the years the calendar
// conversions handle: every operation that takes a time refuses them with -1 and a reason, and
// makes no directory and writes no file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "platform/platform.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::TempEnvironment;

TEST(NonFiniteTimes, EveryOperationThatTakesATimeRefusesThemAndThoseOutOfRange) {
    TempEnvironment env;
    CRepMan manager;
    ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
    ASSERT_EQ(manager.SetIndexPath("E:\\"), 0);
    manager.EnableReporting(ReportStorageIndex);
    manager.EnableReporting(ReportStorage00Index);
    test_support::WriteFile(env.Drive('E') / "NRTH0660.05o", "x");  // something to index
    host::HostNode object("Receiver");
    const double good = mTime::FromFields(2005, 3, 7, 10, 0, 0);

    const std::function<int32_t(double)> operations[] = {
        [&](double t) {
            CString directory;
            return manager.GetReportDirectory(t, directory);
        },
        [&](double t) {
            CString name;
            return manager.MakeReportFileName(name, t, &object, "Obs", nullptr, nullptr, "txt", false);
        },
        [&](double t) {
            const mTime first(t), second(good);
            return manager.WriteAccountingRecord("x", "A", &first, &second, 1, "B", "C", "D", "E", "");
        },
        [&](double t) {
            const mTime first(good), second(t);
            return manager.WriteAccountingRecord("x", "A", &first, &second, 1, "B", "C", "D", "E", "");
        },
        [&](double t) { return manager.GenerateIndex(t, "test"); },
    };
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        for (const double t : bad) {
            EXPECT_EQ(operations[i](t), -1) << "operation " << i << " with " << t;
            EXPECT_NE(std::string(platform::LastFailure()).find("not a time"), std::string::npos)
                << "operation " << i << " with " << t << ": " << platform::LastFailure();
        }
    }
    // Finite, but outside the years the calendar conversions handle exactly.
    const struct {
        double time;
        const char* reason;
    } far[] = {
        {-1e300, "before the year 1601"},
        {1e300, "after the year 9999"},
        {-std::numeric_limits<double>::max(), "before the year 1601"},
        {mTime::FromFields(1601, 1, 1, 0, 0, 0) - 0.001, "before the year 1601"},
        {mTime::FromFields(10000, 1, 1, 0, 0, 0), "after the year 9999"},
        {mTime::FromFields(9999, 12, 31, 23, 59, 59.9996), "after the year 9999"},  // 10000-01-01 to the ms
    };
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        for (const auto& c : far) {
            EXPECT_EQ(operations[i](c.time), -1) << "operation " << i << " with " << c.time;
            EXPECT_NE(std::string(platform::LastFailure()).find(c.reason), std::string::npos)
                << "operation " << i << " with " << c.time << ": " << platform::LastFailure();
        }
    }
    EXPECT_FALSE(fs::exists(env.Drive('D') / "Data")) << "no report directory was made";
    EXPECT_FALSE(fs::exists(env.Drive('E') / "index.htm")) << "no index was written";
    EXPECT_FALSE(fs::exists(env.Drive('E') / "00Index"));

    // A time within the years still works, the first and the last moment too, and leaves no
    // reason behind.
    const double usable[] = {good, mTime::FromFields(1601, 1, 1, 0, 0, 0), mTime::FromFields(9999, 12, 31, 23, 59, 59.999)};
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        for (const double t : usable) {
            EXPECT_EQ(operations[i](t), 0) << "operation " << i << " with " << t;
            EXPECT_STREQ(platform::LastFailure(), "") << "operation " << i;
        }
    }
}

}  // namespace
}  // namespace repman
