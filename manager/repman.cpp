// Construction, destruction, the IXUnknown operations and the setting operations.
#include "manager/repman.h"

#include <set>
#include <string>

#include "manager/guard.h"
#include "settings/keys.h"
#include "settings/registry.h"
#include "storage_index/listing.h"
#include "platform/platform.h"

using repman::manager::GuardStatus;
using repman::manager::GuardVoid;
using repman::settings::StoreDeadline;
namespace keys = repman::settings;

namespace {
// Keeps the manager's settings in members and in a store section at the same time. A setter
// changes its member under m_mutex and then has the settings functions write it, while a getter
// copies the member out under the same lock. Stored() is the bridge: it hands the members to those
// functions for loading and writing alike. The constructor loads, SetClient changes the section
// and loads again, and SaveAndEnd or else the destructor saves the whole. Work that can throw runs
// inside GuardStatus or GuardVoid, which also reset the thread's last-failure record.
bool ValidReportType(int32_t type) {
    return type >= 0 && type < kReportTypeCount;
}
}  // namespace

// Every operation that reaches the store holds one StoreDeadline: however many store objects it
// opens, it waits at most one full wait for a busy store.

CRepMan::CRepMan() {
    // Takes no lock, since no other thread can know the object before its constructor ends. An
    // exception from loading stops in GuardVoid, and construction still completes.
    GuardVoid([&] {
        StoreDeadline deadline;
        LoadSettings();
    });
}

CRepMan::~CRepMan() {
    // Saved already: the record keeps what that save said.
    if (m_saved) return;
    // GuardVoid clears the last-failure record on entry, so the m_saved test has to stay outside
    // it. It also keeps an exception from leaving the destructor, which would end the process.
    GuardVoid([&] {
        std::lock_guard lock(m_mutex);
        StoreDeadline deadline;
        SaveSettings();
    });
}

bool CRepMan::SaveAndEnd() {
    return GuardStatus([&] {
               std::lock_guard lock(m_mutex);
               // Set before the save is tried, so a save that fails or throws is not repeated by
               // the destructor.
               m_saved = true;
               StoreDeadline deadline;
               // False becomes -1, the one status for which GuardStatus leaves the failure record
               // in place; an exception gives -1 too, so both make SaveAndEnd answer false.
               return SaveSettings() ? 0 : -1;
           }) == 0;
}

int32_t CRepMan::UnsavedChanges() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int32_t>(m_store.changed.size());
}

// Takes the text as it is, without the parsing SetIndexChecksums does and without writing to the
// store.
void CRepMan::HoldStoredIndexChecksums(CString stored) {
    std::lock_guard lock(m_mutex);
    m_indexChecksums = std::move(stored);
}

// The list is matched by position, so it must follow the order of StoredFields. Swapping
// neighbours of one type, such as m_storageDataGap and m_indexUpdate, could compile and mix up two
// settings. The accounting four stand in the order that SetAccountingInfo pairs with
// kAccountingNames.
repman::settings::StoredFields CRepMan::Stored() {
    return {m_rootPath,
            m_showReportViews,
            m_updateXslScripts,
            {&m_accountingService, &m_accountingLocation, &m_accountingMedium, &m_accountingComments},
            m_reporting,
            m_indexHeaders,
            m_storageDataGap,
            m_indexUpdate,
            m_indexPath,
            m_indexExtensions,
            m_indexJson,
            m_indexChecksums,
            m_indexCompressed};
}

// These three helpers take no lock themselves: a caller holds m_mutex already, except the
// constructor.
bool CRepMan::LoadSettings() { return keys::LoadSettings(m_store, m_section, Stored()); }
// m_restricted goes along with the full save and the report flags; the single-value and group
// writes below do not pass it.
bool CRepMan::SaveSettings() { return keys::SaveSettings(m_store, m_section, Stored(), m_restricted); }
bool CRepMan::SaveReportFlags(int32_t changedType) {
    return keys::SaveReportFlags(m_store, m_section, Stored(), changedType, m_restricted);
}

void CRepMan::SetApp(IXApp* app) {
    std::lock_guard lock(m_mutex);
    m_app = app;
}

IXApp* CRepMan::GetApp() const {
    std::lock_guard lock(m_mutex);
    return m_app;
}

CString CRepMan::SettingsSection() const {
    std::lock_guard lock(m_mutex);
    return m_section;
}

bool CRepMan::RestrictedMode() const {
    std::lock_guard lock(m_mutex);
    return m_restricted;
}

IXUnknown* CRepMan::GetInterface(int32_t id) {
    // GetApp gives the lock back before the call goes out, so an application that calls into the
    // manager from its GetInterface does not meet a mutex held by this thread.
    IXApp* app = GetApp();
    // Called before LoadApp handed over the application object: nothing to forward to.
    if (app == nullptr) return nullptr;
    try {
        return app->GetInterface(id);
    } catch (...) {
        return nullptr;
    }
}

// Counts no references and destroys nothing, so the object lives on after this call.
int32_t CRepMan::Release() {
    return 0;
}

int32_t CRepMan::SetRootPath(const char* path) {
    return GuardStatus([&] {
        if (!keys::IsDriveFormPath(path)) {
            repman::platform::SetLastFailure("set root path", path != nullptr ? path : "(null)",
                                             "not a path of drive form such as D:\\Reports");
            return -1;
        }
        std::lock_guard lock(m_mutex);
        CString root = path;
        if (root.back() != '\\') root += '\\';
        m_rootPath = std::move(root);
        StoreDeadline deadline;
        // The member is already set here: if the write throws, the caller gets -1 but GetRootPath
        // answers the new path.
        keys::WriteValues(m_store, m_section, Stored(), {keys::kRootPath});
        return 0;
    });
}

int32_t CRepMan::GetRootPath(CString& path) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        path = m_rootPath;
        return 0;
    });
}

int32_t CRepMan::SetClient(IXApp* client) {
    return GuardStatus([&] {
        if (client == nullptr) return -1;
        // The client is asked before the lock is taken, so its code never runs while this
        // operation holds m_mutex. A null name counts as empty, which leaves the bare prefix as
        // the section.
        const char* raw = client->GetName();
        const CString name = raw ? raw : "";
        std::lock_guard lock(m_mutex);
        // Must come before LoadSettings, which reads from the section named by m_section.
        m_section = keys::kClientSectionPrefix + name;
        StoreDeadline deadline;
        LoadSettings();
        // Only ever switched on here: a later client with another name does not lift the
        // restriction.
        if (name == keys::kRestrictedClientName) m_restricted = true;
        return 0;
    });
}

int32_t CRepMan::GetReporting(bool& on, int32_t type) {
    // Valid types run from 0 to 12. For -1 or 13 the answer is -1 and the caller's variable keeps
    // its value; the check also makes the cast to an unsigned index sound.
    if (!ValidReportType(type)) return -1;
    std::lock_guard lock(m_mutex);
    on = m_reporting[static_cast<std::size_t>(type)];
    return 0;
}

void CRepMan::EnableReporting(int32_t type) {
    // Tested outside the guard, so an unknown type is ignored without touching the last-failure
    // record.
    if (!ValidReportType(type)) return;
    GuardVoid([&] {
        std::lock_guard lock(m_mutex);
        m_reporting[static_cast<std::size_t>(type)] = true;
        StoreDeadline deadline;
        // The type goes along so that the writer knows which of the flags this call changed.
        SaveReportFlags(type);
    });
}

void CRepMan::DisableReporting(int32_t type) {
    if (!ValidReportType(type)) return;
    GuardVoid([&] {
        std::lock_guard lock(m_mutex);
        m_reporting[static_cast<std::size_t>(type)] = false;
        StoreDeadline deadline;
        SaveReportFlags(type);
    });
}

int32_t CRepMan::GetShowReportViews(bool& on) {
    // Copying a bool needs no guard, so this getter leaves the last-failure record of the previous
    // call standing.
    std::lock_guard lock(m_mutex);
    on = m_showReportViews;
    return 0;
}

void CRepMan::ShowReportViewsOn() {
    GuardVoid([&] {
        std::lock_guard lock(m_mutex);
        m_showReportViews = true;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kShowReportViews});
    });
}

void CRepMan::ShowReportViewsOff() {
    GuardVoid([&] {
        std::lock_guard lock(m_mutex);
        m_showReportViews = false;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kShowReportViews});
    });
}

int32_t CRepMan::SetAccountingInfo(const CString texts[4]) {
    return GuardStatus([&] {
        if (texts == nullptr) return -1;
        std::lock_guard lock(m_mutex);
        CString* fields[4] = {&m_accountingService, &m_accountingLocation, &m_accountingMedium,
                              &m_accountingComments};
        std::set<std::string> changed;
        for (std::size_t i = 0; i < 4; ++i) {
            // The comparison must precede the assignment, or no field would ever count as changed.
            // If just texts[2] differs, the set holds only kAccountingNames[2].
            if (*fields[i] != texts[i]) changed.insert(keys::kAccountingNames[i]);
            *fields[i] = texts[i];
        }
        StoreDeadline deadline;
        // The group names all four values and the set tells which of them differ; the call is made
        // even when that set is empty.
        keys::WriteGroup(m_store, m_section, Stored(), {keys::kAccountingNames.begin(), keys::kAccountingNames.end()},
                         changed);
        return 0;
    });
}

int32_t CRepMan::GetAccountingInfo(CString texts[4]) {
    return GuardStatus([&] {
        // Only null can be detected: the parameter is a plain pointer, and the caller must provide
        // room for four texts.
        if (texts == nullptr) return -1;
        std::lock_guard lock(m_mutex);
        texts[0] = m_accountingService;
        texts[1] = m_accountingLocation;
        texts[2] = m_accountingMedium;
        texts[3] = m_accountingComments;
        return 0;
    });
}

int32_t CRepMan::SetIndexHeaders(CString header1, CString header2, CString header3, CString header4,
                                 CString header5) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        std::array<CString, 5> headers = {std::move(header1), std::move(header2), std::move(header3),
                                          std::move(header4), std::move(header5)};
        std::set<std::string> changed;
        for (std::size_t i = 0; i < headers.size(); ++i) {
            // Compares with the old headers while the member still holds them; the move below
            // replaces all five at once.
            if (m_indexHeaders[i] != headers[i]) changed.insert(keys::kIndexHeaderNames[i]);
        }
        m_indexHeaders = std::move(headers);
        StoreDeadline deadline;
        keys::WriteGroup(m_store, m_section, Stored(),
                         {keys::kIndexHeaderNames.begin(), keys::kIndexHeaderNames.end()}, changed);
        return 0;
    });
}

int32_t CRepMan::GetIndexHeaders(CString headers[5]) {
    return GuardStatus([&] {
        if (headers == nullptr) return -1;
        std::lock_guard lock(m_mutex);
        // Writes five elements, so the caller's array must have at least that many.
        for (std::size_t i = 0; i < m_indexHeaders.size(); ++i) headers[i] = m_indexHeaders[i];
        return 0;
    });
}

int32_t CRepMan::SetStorageDataGap(int32_t seconds) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        // Any number is taken as given, zero and negative ones included.
        m_storageDataGap = seconds;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kStorageDataGap});
        return 0;
    });
}

int32_t CRepMan::GetStorageDataGap(int32_t& seconds) {
    std::lock_guard lock(m_mutex);
    seconds = m_storageDataGap;
    return 0;
}

int32_t CRepMan::SetIndexUpdate(int32_t minutes) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        m_indexUpdate = minutes;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kIndexUpdate});
        return 0;
    });
}

int32_t CRepMan::GetIndexUpdate(int32_t& minutes) {
    std::lock_guard lock(m_mutex);
    minutes = m_indexUpdate;
    return 0;
}

int32_t CRepMan::SetIndexPath(CString path) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        // Unlike the root path, this text gets no check of its form and no closing backslash.
        m_indexPath = std::move(path);
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kIndexPath});
        return 0;
    });
}

int32_t CRepMan::GetIndexPath(CString& path) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        path = m_indexPath;
        return 0;
    });
}

int32_t CRepMan::SetIndexExtensions(CStringArray patterns) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        // Replaces the whole list; patterns set earlier are not merged in, and an empty list
        // clears them.
        m_indexExtensions = std::move(patterns);
        StoreDeadline deadline;
        keys::WriteIndexExtensions(m_store, m_section, Stored());
        return 0;
    });
}

int32_t CRepMan::GetIndexExtensions(CStringArray& patterns) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        // Skips the copy when the caller passed the member itself.
        if (&patterns != &m_indexExtensions) patterns = m_indexExtensions;
        return 0;
    });
}

int32_t CRepMan::SetIndexJson(bool on) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        m_indexJson = on;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kIndexJson});
        return 0;
    });
}

int32_t CRepMan::GetIndexJson(bool& on) {
    std::lock_guard lock(m_mutex);
    on = m_indexJson;
    return 0;
}

int32_t CRepMan::SetIndexCompressed(bool on) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        m_indexCompressed = on;
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kIndexCompressed});
        return 0;
    });
}

int32_t CRepMan::GetIndexCompressed(bool& on) {
    std::lock_guard lock(m_mutex);
    on = m_indexCompressed;
    return 0;
}

int32_t CRepMan::SetIndexChecksums(CString kinds) {
    return GuardStatus([&] {
        unsigned parsed = 0;
        // Parsing comes before the lock and any change, so a refused text leaves both the setting
        // and the store as they were.
        if (!repman::storage_index::ParseChecksumKinds(kinds, parsed)) {
            repman::platform::SetLastFailure("set index checksums", kinds,
                                             std::string("accepted are ") + repman::storage_index::kAcceptedChecksumKinds);
            return -1;
        }
        std::lock_guard lock(m_mutex);
        // Keeps the text rebuilt from the parsed kinds, so GetIndexChecksums may answer with a
        // different spelling than the caller gave.
        m_indexChecksums = repman::storage_index::ChecksumKindsText(parsed);
        StoreDeadline deadline;
        keys::WriteValues(m_store, m_section, Stored(), {keys::kIndexChecksums});
        return 0;
    });
}

int32_t CRepMan::GetIndexChecksums(CString& kinds) {
    return GuardStatus([&] {
        std::lock_guard lock(m_mutex);
        kinds = m_indexChecksums;
        return 0;
    });
}

int32_t CRepMan::SetIndexProgress(IndexProgressFunction function, void* context) {
    // Function and context change under one lock, so a reader that holds it cannot pair a new
    // function with an old context.
    std::lock_guard lock(m_mutex);
    m_progress = function;
    m_progressContext = context;
    return 0;
}

int32_t CRepMan::GetLastIndexRows(const char* fileName, int64_t& rows) {
    if (fileName == nullptr) return -1;
    // Both a null name and a name that LastIndexRows has no answer for give -1.
    return LastIndexRows(fileName, rows) ? 0 : -1;
}

int32_t CRepMan::GetLastIndexHashed(int64_t& files, int64_t& bytes) {
    // Both numbers are copied in one hold of the lock, so a writer that takes it cannot change one
    // between the two reads.
    std::lock_guard lock(m_mutex);
    files = m_lastFilesHashed;
    bytes = m_lastBytesHashed;
    return 0;
}
