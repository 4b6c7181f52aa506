// Report directories, report file names and accounting records.
#include "accounting/accounting_record.h"
#include "manager/guard.h"
#include "manager/repman.h"
#include "manager/time_check.h"
#include "platform/platform.h"
#include "reports/copy_tree.h"
#include "reports/report_directory.h"
#include "reports/report_file_name.h"
#include "settings/keys.h"
#include "settings/registry.h"
#include "settings/settings.h"

using repman::manager::UsableTime;
using repman::manager::GuardStatus;

// Answers 0 only when the directory exists after MakeReportDirectory has run. An unusable time
// answers -1 before `directory` is assigned, so the caller's text stays as it was.
// MakeReportFileName and WriteAccountingRecord call this with m_mutex already held, which works
// only because the mutex is recursive.
int32_t CRepMan::GetReportDirectory(double time, CString& directory) {
    return GuardStatus([&] {
        if (!UsableTime(time, "report directory")) return -1;
        std::lock_guard lock(m_mutex);
        repman::settings::StoreDeadline deadline;
        repman::reports::ReportDirectoryServices services;
        // Runs on the manager's own m_store and m_section, so it must be called only while the
        // lock above is held.
        services.storeXslSwitchCleared = [this] {
            repman::settings::WriteFlag(m_store, m_section, repman::settings::kUpdateXslScripts, false);
        };
        services.moduleFileName = [](CString& path) { return repman::platform::GetModuleFileName(path); };
        directory = repman::reports::MakeReportDirectory(mTime(time), m_rootPath, m_updateXslScripts, services);
        // The text is handed out either way, so that a caller can say which directory is missing;
        // no report may be named or written in a directory that is not there.
        if (repman::platform::IsDirectory(directory)) return 0;
        repman::reports::RecordMissingDirectory(m_rootPath, directory);
        return -1;
    });
}

void CRepMan::CopyTree(const CString& source, const CString& destination) {
    repman::reports::CopyTree(source, destination);
}

// The time is checked only inside GetReportDirectory. When that call fails, `fileName` is left
// untouched and the last failure is the one recorded there.
int32_t CRepMan::MakeReportFileName(CString& fileName, double time, IXApp* hostObject, const char* name,
                                    const char* labelText, const char* extraText, const char* extension,
                                    bool lastExisting) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        CString directory;
        if (GetReportDirectory(time, directory) != 0) return -1;
        repman::reports::ReportNameRequest request;
        request.hostObject = hostObject;
        request.name = name;
        request.labelText = labelText;
        request.extraText = extraText;
        request.extension = extension;
        request.lastExisting = lastExisting;
        return repman::reports::MakeReportFileName(directory, request, fileName) ? 0 : -1;
    });
}

// The second time alone chooses the directory: a record from 23:50 to 00:10 the next day goes to
// the directory made for 00:10. The first time is only passed on in the record.
int32_t CRepMan::WriteAccountingRecord(CString shortText, const char* firstText, const mTime* firstTime,
                                       const mTime* secondTime, int32_t number, const char* secondText,
                                       const char* thirdText, const char* fourthText, const char* fifthText,
                                       const char* commentPrefix) {
    return GuardStatus([&] {
        // Must come before the range checks, which dereference both pointers. A null time answers
        // -1 without recording a failure.
        if (firstTime == nullptr || secondTime == nullptr) return -1;
        // Checking the second time here, although GetReportDirectory checks it again, lets the
        // failure name this operation and the argument at fault. If both times are unusable, only
        // the first is recorded.
        if (!UsableTime(firstTime->get_roguetime(), "write accounting record", "first time") ||
            !UsableTime(secondTime->get_roguetime(), "write accounting record", "second time")) {
            return -1;
        }
        // Held until the record is written, so that no other thread's SetAccountingInfo can change
        // the four texts halfway.
        std::lock_guard lock(m_mutex);
        CString directory;
        if (GetReportDirectory(secondTime->get_roguetime(), directory) != 0) return -1;
        repman::accounting::AccountingRecord record;
        record.shortText = std::move(shortText);
        record.firstText = firstText;
        record.firstTime = firstTime;
        record.secondTime = secondTime;
        record.number = number;
        record.secondText = secondText;
        record.thirdText = thirdText;
        record.fourthText = fourthText;
        record.fifthText = fifthText;
        record.commentPrefix = commentPrefix;
        // Filled by position, so the order here must match the member order of AccountingTexts.
        const repman::accounting::AccountingTexts texts{m_accountingService, m_accountingLocation,
                                                        m_accountingMedium, m_accountingComments};
        return repman::accounting::WriteAccountingRecord(directory, record, texts) ? 0 : -1;
    });
}
