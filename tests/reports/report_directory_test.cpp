// The dated report directory and the copy of the host's XSL resources.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "manager/repman.h"
#include "platform/platform.h"
#include "reports/report_directory.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::ReadFile;
using test_support::SectionValues;
using test_support::StoreBool;
using test_support::StoreString;
using test_support::TempEnvironment;
using test_support::WriteFile;

const double kMarch7th2005 = mTime::FromFields(2005, 3, 7, 12, 0, 0);

TEST(ReportDirectoryLevels, YearMonthAndDayTexts) {
    struct Case {
        int year;
        const char* expected;
    };
    for (const Case& c : {Case{2005, "Year.05\\"}, Case{2000, "Year.00\\"}, Case{2099, "Year.99\\"},
                          Case{1999, "Year.999\\"}, Case{2100, "Year.100\\"}, Case{3007, "Year.07\\"}}) {
        EXPECT_EQ(reports::YearLevel(c.year), c.expected) << c.year;
    }
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int month = 1; month <= 12; ++month) {
        EXPECT_EQ(reports::MonthLevel(month), std::string("Month.") + names[month - 1] + "\\");
    }
    EXPECT_EQ(reports::MonthLevel(13), "Month.13\\") << "still one level ending with a backslash";
    EXPECT_EQ(reports::DayLevel(7), "Day.07\\");
    EXPECT_EQ(reports::DayLevel(31), "Day.31\\");
}

// The rows of the example table, each through the manager with its own drives and store.
TEST(GetReportDirectory, ExampleTable) {
    struct Row {
        const char* root;
        int year, month, day;
        const char* expected;
        const char* hostDayDirectory;  // relative to the drive's directory
        const char* hostRoot;
    };
    const Row rows[] = {
        {"D:\\Data\\", 2005, 3, 7, "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\",
         "Data/Reports/Year.05/Month.Mar/Day.07", "Data"},
        {"C:\\", 2005, 3, 7, "C:\\Reports\\Year.05\\Month.Mar\\Day.07\\", "Reports/Year.05/Month.Mar/Day.07", ""},
        {"D:\\Data", 2005, 3, 7, "D:\\DataReports\\Year.05\\Month.Mar\\Day.07\\",
         "DataReports/Year.05/Month.Mar/Day.07", "Data"},
        {"D:\\Data\\", 2000, 1, 1, "D:\\Data\\Reports\\Year.00\\Month.Jan\\Day.01\\",
         "Data/Reports/Year.00/Month.Jan/Day.01", "Data"},
        {"D:\\Data\\", 1999, 12, 31, "D:\\Data\\Reports\\Year.999\\Month.Dec\\Day.31\\",
         "Data/Reports/Year.999/Month.Dec/Day.31", "Data"},
        {"D:\\Data\\", 2100, 1, 1, "D:\\Data\\Reports\\Year.100\\Month.Jan\\Day.01\\",
         "Data/Reports/Year.100/Month.Jan/Day.01", "Data"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        TempEnvironment env;
        // Stored roots are used as they are, also without their final backslash.
        StoreString("Reports", "Root path for directory", row.root);
        CRepMan manager;
        CString directory = "untouched";
        ASSERT_EQ(manager.GetReportDirectory(mTime::FromFields(row.year, row.month, row.day, 23, 59, 59.5),
                                             directory),
                  0);
        EXPECT_EQ(directory, row.expected);
        const fs::path drive = env.Drive(row.root[0]);
        EXPECT_TRUE(fs::is_directory(drive / row.hostDayDirectory));
        EXPECT_TRUE(fs::is_directory(drive / row.hostRoot));
        const std::string reports = std::string(row.hostDayDirectory).substr(0, std::string(row.hostDayDirectory).find("/Year."));
        EXPECT_TRUE(fs::is_directory(drive / reports / "XMLRes"));
        EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:0");
    }
}

TEST(GetReportDirectory, SecondCallForTheSameDayGivesTheSameText) {
    TempEnvironment env;
    CRepMan manager;
    ASSERT_EQ(manager.SetRootPath("E:\\Stations\\"), 0);
    CString first, second;
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, first), 0);
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005 + 3600, second), 0);
    EXPECT_EQ(first, "E:\\Stations\\Reports\\Year.05\\Month.Mar\\Day.07\\");
    EXPECT_EQ(second, first);
}

// A stored root that names no drive is taken from the current directory once, when the settings
// are loaded: the report directory moves the current directory into "Reports\XMLRes\", and a
// root read against that would build each new tree inside the last one.
TEST(GetReportDirectory, ARelativeOrEmptyStoredRootIsResolvedOnceAtLoad) {
    for (const char* stored : {"Stations\\", ""}) {
        TempEnvironment env;
        fs::create_directories(env.Drive('D') / "work");
        fs::current_path(env.Drive('D') / "work");
        StoreString("Reports", "Root path for directory", stored);
        CRepMan manager;
        CString root;
        ASSERT_EQ(manager.GetRootPath(root), 0);
        CString first, second;
        ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, first), 0) << "'" << stored << "'";
        ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, second), 0);
        EXPECT_EQ(second, first) << "'" << stored << "'";
        EXPECT_EQ(first.substr(0, root.size()), root);
        EXPECT_EQ(first.substr(1, 2), ":\\") << first << " names its drive";
        EXPECT_TRUE(fs::is_directory(env.Drive('D') / "work" / (std::string(*stored ? "Stations/" : "") +
                                                                 "Reports/Year.05/Month.Mar/Day.07")));
        EXPECT_FALSE(fs::exists(env.Drive('D') / "work" / (std::string(*stored ? "Stations/" : "") +
                                                            "Reports/XMLRes/Reports")))
            << "no tree inside the last one";
        EXPECT_EQ(SectionValues("Reports").at("Root path for directory"), std::string("s:") + stored)
            << "the stored value stays as it was";
    }
}

TEST(GetReportDirectory, RootWhoseParentIsMissingGivesThePathAndFailure) {
    TempEnvironment env;
    CRepMan manager;
    ASSERT_EQ(manager.SetRootPath("D:\\missing\\deeper\\"), 0);
    CString directory;
    EXPECT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), -1);
    EXPECT_EQ(directory, "D:\\missing\\deeper\\Reports\\Year.05\\Month.Mar\\Day.07\\");
    EXPECT_FALSE(fs::exists(env.Drive('D') / "missing")) << "nothing is made above the root";
    // The reason names the root, the level that could not be made, with the system's text.
    const std::string reason = platform::LastFailure();
    EXPECT_EQ(reason.rfind("make report directory: D:\\missing\\deeper\\", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("make report directory: D:\\missing\\deeper\\: ").size() + 4) << reason;
}

// A day directory that is not there after the attempt is reported, and nothing is named or
// written in it; the directory text is still handed out, so a caller can say which one it was.
TEST(GetReportDirectory, DayDirectoryThatCannotBeMadeFailsEveryOperationThatNeedsIt) {
    TempEnvironment env;
    WriteFile(env.Drive('D') / "afile", "not a directory");
    fs::create_directories(env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar");
    WriteFile(env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07", "a file in its place");
    const struct {
        const char* root;
        const char* day;
    } cases[] = {
        {"Q:\\R\\", "Q:\\R\\Reports\\Year.05\\Month.Mar\\Day.07\\"},          // a drive that maps nowhere
        {"D:\\afile\\", "D:\\afile\\Reports\\Year.05\\Month.Mar\\Day.07\\"},  // a root that is a file
        {"D:\\Data\\", "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\"},    // a day level that is a file
    };
    for (const auto& c : cases) {
        CRepMan manager;
        ASSERT_EQ(manager.SetRootPath(c.root), 0);
        CString directory;
        EXPECT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), -1) << c.root;
        EXPECT_EQ(directory, c.day);

        CString fileName = "unchanged";
        EXPECT_EQ(manager.MakeReportFileName(fileName, kMarch7th2005, nullptr, "Obs", nullptr, nullptr, "txt", false), -1)
            << c.root;
        const mTime second(kMarch7th2005);
        EXPECT_EQ(manager.WriteAccountingRecord("x", "A", &second, &second, 1, "B", "C", "D", "E", ""), -1) << c.root;
    }
    EXPECT_EQ(ReadFile(env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07"), "a file in its place");
}

// A host installation on drive E: with its executable and, when wanted, an "XMLRes" tree beside it.
class XslCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(HostXmlRes() / "styles");
        WriteFile(HostXmlRes() / "report.xsl", "host report v1");
        WriteFile(HostXmlRes() / "styles" / "table.css", "host table v1");
    }

    fs::path HostXmlRes() const { return env.Drive('E') / "host" / "XMLRes"; }
    fs::path CopyDirectory() const { return env.Drive('D') / "Data" / "Reports" / "XMLRes"; }

    CString Make(double time = kMarch7th2005) {
        reports::ReportDirectoryServices services;
        services.storeXslSwitchCleared = [this] { ++storeWrites; };
        services.moduleFileName = [this](CString& path) {
            path = modulePath;
            return moduleReadable;
        };
        return reports::MakeReportDirectory(mTime(time), "D:\\Data\\", updateSwitch, services);
    }

    TempEnvironment env;
    bool updateSwitch = true;
    int storeWrites = 0;
    CString modulePath = "E:\\host\\hostprog.exe";
    bool moduleReadable = true;
};

TEST_F(XslCopy, SwitchSetCopiesTheWholeTree) {
    EXPECT_EQ(Make(), "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\");
    EXPECT_EQ(ReadFile(CopyDirectory() / "report.xsl"), "host report v1");
    EXPECT_EQ(ReadFile(CopyDirectory() / "styles" / "table.css"), "host table v1");
    EXPECT_FALSE(updateSwitch);
    EXPECT_EQ(storeWrites, 1);
    // The copy directory did not exist before the call, so it was not entered.
    EXPECT_NE(fs::current_path(), fs::canonical(CopyDirectory()));
}

TEST_F(XslCopy, SwitchClearAndCopyPresentCopiesNothingAndEntersTheCopy) {
    Make();
    WriteFile(HostXmlRes() / "report.xsl", "host report v2");
    storeWrites = 0;
    Make();
    EXPECT_EQ(ReadFile(CopyDirectory() / "report.xsl"), "host report v1");
    EXPECT_EQ(storeWrites, 0) << "the store is not touched";
    EXPECT_EQ(fs::current_path(), fs::canonical(CopyDirectory()));
}

TEST_F(XslCopy, SwitchClearAndCopyMissingCopiesAndLeavesTheCurrentDirectory) {
    updateSwitch = false;
    const fs::path before = fs::current_path();
    Make();
    EXPECT_EQ(ReadFile(CopyDirectory() / "styles" / "table.css"), "host table v1");
    EXPECT_EQ(storeWrites, 1);
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(XslCopy, SwitchSetAndCopyPresentCopiesOverItKeepingExtraFiles) {
    Make();
    WriteFile(CopyDirectory() / "local.xsl", "added by the user");
    WriteFile(HostXmlRes() / "report.xsl", "host report v2");
    WriteFile(HostXmlRes() / "styles" / "table.css", "host table v2");
    updateSwitch = true;
    storeWrites = 0;
    Make();
    EXPECT_EQ(ReadFile(CopyDirectory() / "report.xsl"), "host report v2");
    EXPECT_EQ(ReadFile(CopyDirectory() / "styles" / "table.css"), "host table v2");
    EXPECT_EQ(ReadFile(CopyDirectory() / "local.xsl"), "added by the user");
    EXPECT_EQ(storeWrites, 1);
    EXPECT_FALSE(updateSwitch);
    EXPECT_EQ(fs::current_path(), fs::canonical(CopyDirectory()));
}

TEST_F(XslCopy, HostWithoutXmlResLeavesAnEmptyCopyThatIsNotRefreshedLater) {
    fs::remove_all(HostXmlRes());
    Make();
    ASSERT_TRUE(fs::is_directory(CopyDirectory()));
    EXPECT_TRUE(fs::is_empty(CopyDirectory()));
    EXPECT_FALSE(updateSwitch);
    SetUp();  // the host gains its resources; the switch stays clear
    Make();
    EXPECT_TRUE(fs::is_empty(CopyDirectory()));
}

TEST_F(XslCopy, UnreadableExecutablePathCopiesNothing) {
    moduleReadable = false;
    modulePath.clear();
    Make();
    ASSERT_TRUE(fs::is_directory(CopyDirectory()));
    EXPECT_TRUE(fs::is_empty(CopyDirectory()));
    EXPECT_FALSE(updateSwitch);
}

TEST(XslSourceDirectory, CutBeforeTheLastBackslashAndRefusedWhenTooLong) {
    CString source = "stale";
    ASSERT_TRUE(reports::XslSourceDirectory("C:\\Program Files\\Host\\host.exe", source));
    EXPECT_EQ(source, "C:\\Program Files\\Host\\XMLRes\\");
    ASSERT_TRUE(reports::XslSourceDirectory("host.exe", source));
    EXPECT_EQ(source, "host.exe\\XMLRes\\") << "a path without a backslash is taken whole";

    // "C:\" + directory + "\XMLRes\" is 259 characters at most with room for the terminator.
    const CString fits = "C:\\" + CString(259 - 3 - 8, 'd') + "\\host.exe";
    ASSERT_TRUE(reports::XslSourceDirectory(fits, source));
    EXPECT_EQ(source.size(), 259u);
    const CString tooLong = "C:\\" + CString(259 - 3 - 8 + 1, 'd') + "\\host.exe";
    EXPECT_FALSE(reports::XslSourceDirectory(tooLong, source));
    EXPECT_EQ(source, "") << "never a path cut short";
}

// The manager copies from "XMLRes" beside the executable that runs it: here the test program. The
// tree is made once, whole, by renaming a finished copy into place, so that test processes running
// side by side only ever read it.
fs::path ExecutableXmlRes() {
    const fs::path directory = fs::path(REPMAN_TEST_BINARY_DIR);
    const fs::path target = directory / "XMLRes";
    if (fs::exists(target / "nested" / "deep.xsl")) return target;
    std::random_device device;
    const fs::path staging = directory / ("XMLRes.staging-" + std::to_string(device()));
    fs::create_directories(staging / "nested");
    WriteFile(staging / "top.xsl", "top of the host tree");
    WriteFile(staging / "nested" / "deep.xsl", "deep in the host tree");
    std::error_code ignored;
    fs::rename(staging, target, ignored);
    fs::remove_all(staging, ignored);
    return target;
}

TEST(GetReportDirectory, ManagerCopiesFromBesideTheExecutableAndClearsTheStoredSwitch) {
    const fs::path hostTree = ExecutableXmlRes();
    TempEnvironment env;
    StoreBool("Reports", "Update XSL Scripts", true);
    CRepMan manager;
    ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
    CString directory;
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), 0);
    const fs::path copy = env.Drive('D') / "Data" / "Reports" / "XMLRes";
    EXPECT_EQ(ReadFile(copy / "top.xsl"), ReadFile(hostTree / "top.xsl"));
    EXPECT_EQ(ReadFile(copy / "nested" / "deep.xsl"), "deep in the host tree");
    EXPECT_EQ(SectionValues("Reports").at("Update XSL Scripts"), "b:0");

    // Cleared in memory too: a file removed from the copy is not brought back.
    fs::remove(copy / "top.xsl");
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), 0);
    EXPECT_FALSE(fs::exists(copy / "top.xsl"));
    EXPECT_EQ(fs::current_path(), fs::canonical(copy));

    // A new root has no copy yet: it is made there.
    ASSERT_EQ(manager.SetRootPath("E:\\Other\\"), 0);
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), 0);
    EXPECT_EQ(ReadFile(env.Drive('E') / "Other" / "Reports" / "XMLRes" / "nested" / "deep.xsl"),
              "deep in the host tree");
}

TEST(GetReportDirectory, StoreThatCannotBeOpenedClearsTheSwitchInMemoryAndStillCopies) {
    const fs::path hostTree = ExecutableXmlRes();
    TempEnvironment env;
    CRepMan manager;  // no stored switch: set after construction
    ASSERT_EQ(manager.SetRootPath("D:\\Data\\"), 0);
    env.ClearStore();
    env.BlockStore();
    CString directory = "untouched";
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), 0);
    EXPECT_EQ(directory, "D:\\Data\\Reports\\Year.05\\Month.Mar\\Day.07\\");
    const fs::path copy = env.Drive('D') / "Data" / "Reports" / "XMLRes";
    EXPECT_EQ(ReadFile(copy / "nested" / "deep.xsl"), ReadFile(hostTree / "nested" / "deep.xsl"));

    // Cleared in memory: the next call enters the copy and copies nothing again.
    fs::remove(copy / "top.xsl");
    ASSERT_EQ(manager.GetReportDirectory(kMarch7th2005, directory), 0);
    EXPECT_FALSE(fs::exists(copy / "top.xsl"));
    EXPECT_EQ(fs::current_path(), fs::canonical(copy));
    env.UnblockStore();
    EXPECT_TRUE(SectionValues("Reports").empty()) << "nothing reached the store";
}

}  // namespace
}  // namespace repman
