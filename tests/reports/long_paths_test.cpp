// Path texts longer than any file call of the system takes: every operation answers -1 and makes
// nothing, whatever a conversion of the text on its way to the system would do with its length.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/host_objects.h"
#include "manager/repman.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::TempEnvironment;

// The names at the top of drives D: and E:, where a path cut short would make its directories.
std::string Drives(const TempEnvironment& env) {
    std::string names;
    for (const char letter : {'D', 'E'}) {
        std::error_code error;
        for (fs::directory_iterator it(env.Drive(letter), error), end; !error && it != end; it.increment(error)) {
            names += it->path().filename().string() + "\n";
        }
        names += error ? "(cannot be read: " + error.message() + ")|" : "|";
    }
    return names;
}

// "X:\" followed by name characters and a final backslash, `length` characters in all.
std::string LongPath(char drive, std::size_t length) {
    return std::string(1, drive) + ":\\" + std::string(length - 4, 'a') + "\\";
}

TEST(LongPaths, TooLongForTheSystemAnswersMinusOneAndMakesNothing) {
    TempEnvironment env;
    test_support::WriteFile(env.Drive('E') / "NRTH0660.05o", "x");
    const double time = mTime::FromFields(2005, 3, 7, 10, 0, 0);
    const mTime when(time);
    host::HostNode object("Receiver");
    // 65,536 characters and more: a length counted in 16 bits would wrap to a short path.
    for (const std::size_t length : {std::size_t{40000}, std::size_t{65536}, std::size_t{65536 + 40}}) {
        CRepMan manager;
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
        const std::string before = Drives(env);
        ASSERT_EQ(manager.SetRootPath(LongPath('D', length).c_str()), 0);
        ASSERT_EQ(manager.SetIndexPath(LongPath('E', length)), 0);
        const std::function<int32_t()> operations[] = {
            [&] {
                CString directory;
                return manager.GetReportDirectory(time, directory);
            },
            [&] {
                CString name;
                return manager.MakeReportFileName(name, time, &object, "Obs", nullptr, nullptr, "txt", false);
            },
            [&] { return manager.WriteAccountingRecord("x", "A", &when, &when, 1, "B", "C", "D", "E", ""); },
            [&] { return manager.GenerateIndex(time, "test"); },
        };
        for (std::size_t i = 0; i < std::size(operations); ++i) {
            EXPECT_EQ(operations[i](), -1) << "operation " << i << ", " << length << " characters";
        }
        EXPECT_EQ(Drives(env), before) << length << " characters";
        manager.SetRootPath("D:\\");  // the next manager starts from a usable store again
        manager.SetIndexPath("E:\\");
    }
}

}  // namespace
}  // namespace repman
