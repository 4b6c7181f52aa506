/*
 * Builds the dated directory for a report level by level and keeps a copy of the host's XSL files
 * beside the year levels. Each level function returns text ending in a backslash, so levels are
 * simply appended. MakeReportDirectory carries on past a level it cannot make and returns the path
 * regardless; RecordMissingDirectory walks that path again to log the first level that fails.
 */
#include "reports/report_directory.h"

#include <array>
#include <cstdio>

#include "platform/platform.h"
#include "reports/copy_tree.h"

namespace repman::reports {
namespace {

constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

CString Format(const char* format, int value) {
    // The longest result, "Month.-2147483648\" with its NUL, takes 19 bytes.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Makes one level; a level that is there already is what the caller wants, any other failure is
// passed over and only logged.
void MakeLevel(const CString& level) {
    if (platform::MakeDirectory(level) || !platform::LogEnabled()) return;
    // Read before IsDirectory, whose own system call could replace the error.
    const platform::SystemError error = platform::LastSystemError();
    if (!platform::IsDirectory(level)) platform::LogPathFailure("make report directory", level, error);
}

}  // namespace

CString YearLevel(int year) {
    return Format("Year.%02d\\", year % 1000);
}

CString MonthLevel(int month) {
    if (month >= 1 && month <= 12) return CString("Month.") + kMonthNames[static_cast<std::size_t>(month - 1)] + "\\";
    return Format("Month.%02d\\", month);
}

CString DayLevel(int day) {
    return Format("Day.%02d\\", day);
}

bool XslSourceDirectory(const CString& modulePath, CString& source) {
    source.clear();
    // "C:\Host\app.exe" is cut to "C:\Host" and gives "C:\Host\XMLRes\".
    const auto cut = modulePath.rfind('\\');
    CString text = cut == CString::npos ? modulePath : modulePath.substr(0, cut);
    text += "\\XMLRes\\";
    // A source cut to the room of the Windows calls would name another directory.
    if (text.size() >= platform::kMaxPath) return false;
    source = std::move(text);
    return true;
}

CString MakeReportDirectory(const mTime& time, const CString& rootPath, bool& updateXslScripts,
                            const ReportDirectoryServices& services) {
    MakeLevel(rootPath);
    CString directory = rootPath + "Reports\\";
    MakeLevel(directory);

    const CString copy = directory + "XMLRes\\";
    // Entering doubles as the test for existence. After a failed entry the copy is made but not
    // entered in this call.
    const bool entered = platform::ChangeDirectory(copy);
    if (!entered || updateXslScripts) {
        // Cleared before the copy and whatever its outcome, so a requested update is tried once.
        updateXslScripts = false;
        if (services.storeXslSwitchCleared) services.storeXslSwitchCleared();
        MakeLevel(copy);
        CString modulePath;
        CString source;
        if (services.moduleFileName && services.moduleFileName(modulePath) &&
            XslSourceDirectory(modulePath, source)) {
            CopyTree(source, copy);
        }
    }

    directory += YearLevel(time.get_year(0.001));
    MakeLevel(directory);
    directory += MonthLevel(time.get_month(0.001));
    MakeLevel(directory);
    directory += DayLevel(time.get_day(0.001));
    MakeLevel(directory);
    return directory;
}

void RecordMissingDirectory(const CString& rootPath, const CString& directory) {
    // From the root down, as MakeReportDirectory made them: nothing above the root is made here.
    std::size_t end = directory.compare(0, rootPath.size(), rootPath) == 0 && !rootPath.empty() ? rootPath.size() - 1
                                                                                              : directory.find('\\');
    // `end` is the last character of the level: with root "C:\Data\" it starts at 7, so the root
    // itself is tested first, then "C:\Data\Reports\".
    for (; end != CString::npos; end = directory.find('\\', end + 1)) {
        const CString level = directory.substr(0, end + 1);
        if (platform::IsDirectory(level) || platform::MakeDirectory(level)) continue;
        platform::LogPathFailure("make report directory", level, platform::LastSystemError());
        // Levels below one that cannot be made would only fail because of it.
        return;
    }
    // Catches a last part without a closing backslash, which the loop does not test.
    if (!platform::IsDirectory(directory)) {
        platform::LogPathFailure("make report directory", directory, "the directory cannot be made");
    }
}

}  // namespace repman::reports
