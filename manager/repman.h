// CRepMan: the one object behind IXRepMan.
//
// It holds every setting in memory and carries out the interface operations on its own fields,
// each as a thin call into the subsystem that owns it. One recursive mutex serializes the
// operations: host components call from several threads, and operations call GetReportDirectory
// from inside themselves. No exception leaves an operation; one with a status answers -1 instead.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "repman/repman.h"
#include "settings/settings.h"

class CRepMan : public IXRepMan {
public:
    // Construction values, then the settings of "Reports".
    CRepMan();
    // Saves the settings to the current section.
    virtual ~CRepMan();
    CRepMan(const CRepMan&) = delete;
    CRepMan& operator=(const CRepMan&) = delete;

    IXUnknown* GetInterface(int32_t id) override;
    int32_t Release() override;
    int32_t SetRootPath(const char* path) override;
    int32_t GetRootPath(CString& path) override;
    int32_t GetReportDirectory(double time, CString& directory) override;
    int32_t SetClient(IXApp* client) override;
    int32_t MakeReportFileName(CString& fileName, double time, IXApp* hostObject, const char* name,
                               const char* labelText, const char* extraText, const char* extension,
                               bool lastExisting) override;
    int32_t GetReporting(bool& on, int32_t type) override;
    void EnableReporting(int32_t type) override;
    void DisableReporting(int32_t type) override;
    int32_t GetShowReportViews(bool& on) override;
    void ShowReportViewsOn() override;
    void ShowReportViewsOff() override;
    int32_t SetAccountingInfo(const CString texts[4]) override;
    int32_t GetAccountingInfo(CString texts[4]) override;
    int32_t WriteAccountingRecord(CString shortText, const char* firstText, const mTime* firstTime,
                                  const mTime* secondTime, int32_t number, const char* secondText,
                                  const char* thirdText, const char* fourthText, const char* fifthText,
                                  const char* commentPrefix) override;
    int32_t SetIndexHeaders(CString header1, CString header2, CString header3, CString header4,
                            CString header5) override;
    int32_t GetIndexHeaders(CString headers[5]) override;
    int32_t SetStorageDataGap(int32_t seconds) override;
    int32_t GetStorageDataGap(int32_t& seconds) override;
    int32_t SetIndexUpdate(int32_t minutes) override;
    int32_t GetIndexUpdate(int32_t& minutes) override;
    int32_t SetIndexPath(CString path) override;
    int32_t GetIndexPath(CString& path) override;
    int32_t SetIndexExtensions(CStringArray patterns) override;
    int32_t GetIndexExtensions(CStringArray& patterns) override;
    int32_t GenerateIndex(double time, CString generator) override;
    int32_t SetIndexJson(bool on) override;
    int32_t GetIndexJson(bool& on) override;
    int32_t SetIndexChecksums(CString kinds) override;
    int32_t GetIndexChecksums(CString& kinds) override;
    int32_t SetIndexProgress(IndexProgressFunction function, void* context) override;
    int32_t GetLastIndexRows(const char* fileName, int64_t& rows) override;
    int32_t GetLastIndexHashed(int64_t& files, int64_t& bytes) override;
    int32_t SetIndexCompressed(bool on) override;
    int32_t GetIndexCompressed(bool& on) override;
    int32_t GenerateIndexRehash(double time, CString generator) override;
    // The rows of `fileName` ("index.htm", "00Index") that the calling thread's last GenerateIndex
    // wrote; false when that run did not write the file.
    static bool LastIndexRows(const CString& fileName, int64_t& rows);

    // Host application object handed to LoadApp; the manager does not own it.
    void SetApp(IXApp* app);
    IXApp* GetApp() const;
    // The settings section the store is opened on.
    CString SettingsSection() const;
    bool RestrictedMode() const;
    // Saves the settings now, for an end that must say whether they reached the store; the
    // destructor then saves nothing more. False when the save failed (the record says why).
    bool SaveAndEnd();
    // How many values a setter of this process changed since the last load that the store has not
    // taken yet: 0 once every write-through (or a later save) committed.
    int32_t UnsavedChanges() const;
    // The "Index Checksums" as a store holds them, kinds this version does not make included, held
    // in memory only: an index then makes the kinds it knows and tells the others, as it does for
    // a stored value.
    void HoldStoredIndexChecksums(CString stored);

private:
    // Each reads or writes in one store object; false when the store could not be opened or did
    // not take everything.
    bool LoadSettings();
    bool SaveSettings();
    bool SaveReportFlags(int32_t changedType);
    repman::settings::StoredFields Stored();

    // The recursive copy of the host's XSL resources.
    void CopyTree(const CString& source, const CString& destination);
    // The gathered index file list and the two index writers.
    CStringArray CollectIndexFiles();
    bool WriteIndexHtml(CStringArray files, double time, CString generator);
    bool WritePlainIndex(CStringArray files);
    // GenerateIndex; with `rehash` every file is read afresh, whatever the cache vouches for.
    int32_t GenerateIndexRun(double time, CString generator, bool rehash);

    mutable std::recursive_mutex m_mutex;

    IXApp* m_app = nullptr;
    CString m_rootPath = "C:\\";
    CString m_section = "Reports";
    bool m_showReportViews = false;
    bool m_updateXslScripts = true;
    CString m_accountingService;
    CString m_accountingLocation;
    CString m_accountingMedium;
    CString m_accountingComments;
    repman::settings::ReportingSwitches m_reporting{};
    std::array<CString, 5> m_indexHeaders;
    int32_t m_storageDataGap = 5;
    int32_t m_indexUpdate = 11;
    CString m_indexPath;
    CStringArray m_indexExtensions;
    bool m_indexJson = false;
    CString m_indexChecksums;
    bool m_indexCompressed = false;
    bool m_restricted = false;
    bool m_saved = false;  // SaveAndEnd ran: the destructor does not save again

    // The host's progress function and what the last index run wrote beside the two files.
    IndexProgressFunction m_progress = nullptr;
    void* m_progressContext = nullptr;
    int64_t m_lastFilesHashed = 0;
    int64_t m_lastBytesHashed = 0;

    // Where the store lies and which values it is not known to hold.
    repman::settings::StoreState m_store;
};
