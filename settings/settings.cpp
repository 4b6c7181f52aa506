#include "settings/settings.h"

#include <memory>
#include <vector>

#include "platform/platform.h"
#include "settings/keys.h"
#include "settings/registry.h"

namespace repman::settings {
namespace {

// A store object released with Object::Destruct when it goes out of scope.
struct StoreReleaser {
    void operator()(Registry* store) const { Object::Destruct(store); }
};
using Store = std::unique_ptr<Registry, StoreReleaser>;

void Locate(StoreState& state) {
    if (state.located) return;
    // Fixed now: the report directory operation changes the current directory, and a relative
    // store path must not follow it.
    state.location = Registry::Locate();
    state.baseDirectory = platform::GetCurrentDirectory();
    state.located = true;
}

// A root that names neither a drive nor a share ("Stations\\", "") as the directory it stands
// for at the first load. Used as held otherwise; the stored text is not changed.
CString ResolvedRoot(const StoreState& state, const CString& root) {
    const bool namesDrive = root.size() >= 2 && root[1] == ':';
    const bool fromTop = !root.empty() && (root[0] == '\\' || root[0] == '/');
    if (namesDrive || fromTop || state.baseDirectory.empty()) return root;
    CString base = state.baseDirectory;
    if (base.back() != '\\') base += '\\';
    return base + root;
}

Store OpenStore(StoreState& state, const std::string& section, Registry::Access access = Registry::Access::Write) {
    Locate(state);
    return Store(Registry::Open(state.location, section, access));
}

// A write that had something to write and did not reach the store: say which values were lost.
// The record keeps the store's own reason (busy, read-only, full), which says what to do; the
// list of lost values goes to the log beside it.
void LogNotKept(const StoreState& state, const std::string& section, const std::vector<std::string>& names) {
    const std::string cause = platform::LastFailure();
    const platform::FailureCode code = platform::LastFailureCode();
    std::string list;
    for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
    platform::LogFailure("settings not kept", state.location + " [" + section + "]",
                         "these values hold for this process only: " + list, code);
    const std::size_t cut = cause.find(": ");
    if (cut != std::string::npos) {
        platform::SetLastFailure(code, std::string_view(cause).substr(0, cut), std::string_view(cause).substr(cut + 2));
    }
}

std::string IndexExtName(std::size_t index) {
    return kIndexExtPrefix + std::to_string(index);
}

// Every value a save may write, in the order of the key table.
const std::vector<std::string>& SaveOrder() {
    static const std::vector<std::string> order = [] {
        std::vector<std::string> names(kReportingNames.begin(), kReportingNames.end());
        names.insert(names.end(), {kRootPath, kShowReportViews});
        names.insert(names.end(), kAccountingNames.begin(), kAccountingNames.end());
        names.insert(names.end(), kIndexHeaderNames.begin(), kIndexHeaderNames.end());
        names.insert(names.end(), {kStorageDataGap, kIndexUpdate, kIndexPath, kIndexExtensions});
        names.insert(names.end(), {kIndexJson, kIndexChecksums, kIndexCompressed});
        return names;
    }();
    return order;
}

bool SavedInRestrictedMode(const std::string& name) {
    return name == kReportingNames[ReportRoverIntegrity] || name == kRootPath || name == kShowReportViews;
}

// Writes the field that `name` stores; the pattern list as its count and every entry.
void WriteField(Registry& store, const std::string& name, const StoredFields& f) {
    for (std::size_t i = 0; i < kReportingNames.size(); ++i) {
        if (name == kReportingNames[i]) return void(store.WriteBool(name, f.reporting[i]));
    }
    for (std::size_t i = 0; i < kAccountingNames.size(); ++i) {
        if (name == kAccountingNames[i]) return void(store.WriteString(name, *f.accounting[i]));
    }
    for (std::size_t i = 0; i < kIndexHeaderNames.size(); ++i) {
        if (name == kIndexHeaderNames[i]) return void(store.WriteString(name, f.indexHeaders[i]));
    }
    if (name == kRootPath) return void(store.WriteString(name, f.rootPath));
    if (name == kShowReportViews) return void(store.WriteBool(name, f.showReportViews));
    if (name == kStorageDataGap) return void(store.WriteInt(name, f.storageDataGap));
    if (name == kIndexUpdate) return void(store.WriteInt(name, f.indexUpdate));
    if (name == kIndexPath) return void(store.WriteString(name, f.indexPath));
    if (name == kIndexJson) return void(store.WriteBool(name, f.indexJson));
    if (name == kIndexChecksums) return void(store.WriteString(name, f.indexChecksums));
    if (name == kIndexCompressed) return void(store.WriteBool(name, f.indexCompressed));
    if (name == kIndexExtensions) {
        store.WriteInt(kIndexExtensions, static_cast<int32_t>(f.indexExtensions.size()));
        for (std::size_t i = 0; i < f.indexExtensions.size(); ++i) {
            store.WriteString(IndexExtName(i), f.indexExtensions[i]);
        }
    }
}

// The pattern list as a section holds it, and whether it counts as missing there: when the
// store does not hold exactly what saving the list would write, unless its count is of another
// type (someone put it there; the default list is used and the stored values stay).
struct StoredList {
    CStringArray patterns;
    bool missing = false;
};

StoredList ReadList(Registry& store, const CStringArray& current) {
    StoredList list{current, false};
    const int32_t count = store.ReadInt(kIndexExtensions, 0);
    bool listStored = false;  // the store holds exactly what saving the list would write
    if (count == 0) {
        list.patterns.assign(kDefaultIndexExtensions.begin(), kDefaultIndexExtensions.end());
    } else if (count > 0) {
        // The values below the count, found in one pass over what the section holds: a corrupt
        // count costs no more than the values stored. The first entry is taken even when empty or
        // missing, later ones only when not empty.
        const std::map<int32_t, std::string> stored = store.ReadNumbered(kIndexExtPrefix, count);
        list.patterns.clear();
        const auto first = stored.find(0);
        list.patterns.push_back(first == stored.end() ? CString() : first->second);
        for (const auto& [index, value] : stored) {
            if (index != 0 && !value.empty()) list.patterns.push_back(value);
        }
        listStored = first != stored.end() && list.patterns.size() == static_cast<std::size_t>(count);
    }
    const bool countOfAnotherType = !store.Holds(kIndexExtensions, ValueKind::Int) && store.Exists(kIndexExtensions);
    list.missing = !listStored && !countOfAnotherType;
    return list;
}

// Whether the store lacks the value `name` as a load would find it missing.
bool StoreLacks(Registry& store, const std::string& name) {
    if (name == kIndexExtensions) return ReadList(store, {}).missing;
    return !store.Exists(name);
}

// Writes `names` in one store object; those that reached the store are pending no more.
bool WriteNames(StoreState& state, const std::string& section, const StoredFields& f,
                const std::vector<std::string>& names) {
    if (names.empty()) return true;
    Store store = OpenStore(state, section);
    if (!store) {
        LogNotKept(state, section, names);
        return false;
    }
    std::vector<std::string> written;
    for (const auto& name : names) {
        // Looked at inside this transaction, so no other process can store it in between.
        if (state.changed.count(name) || StoreLacks(*store, name)) {
            WriteField(*store, name, f);
            written.push_back(name);
        }
    }
    if (!store->Commit()) {
        LogNotKept(state, section, written);
        return false;
    }
    for (const auto& name : names) {
        state.pending.erase(name);
        state.changed.erase(name);
    }
    return true;
}

// The pending names among `candidates`, in their order, as restricted mode lets them be saved.
std::vector<std::string> PendingOf(const StoreState& state, const std::vector<std::string>& candidates,
                                   bool restricted) {
    std::vector<std::string> names;
    for (const auto& name : candidates) {
        if (state.pending.count(name) && (!restricted || SavedInRestrictedMode(name))) names.push_back(name);
    }
    return names;
}

}  // namespace

CString DefaultIndexPath() {
    std::string temp;
    const uint32_t length = platform::GetTempPath(platform::kMaxPath, temp);
    if (length >= 1 && length < platform::kMaxPath) return temp;
    return kFallbackIndexPath;
}

bool LoadSettings(StoreState& state, const std::string& section, const StoredFields& f) {
    // Read in a read transaction: a load writes only what the store lacks (below), so a store
    // that holds everything, or cannot be written, is only read.
    Store store = OpenStore(state, section, Registry::Access::Read);
    if (!store) return false;
    std::set<std::string> missing;
    // Read into copies: a store that fails half way changes no field. A value held with another
    // type reads as the default but is not pending: someone put it there, and only a change made
    // by this process replaces it.
    const auto readBool = [&](const char* name, bool value) {
        if (store->Holds(name, ValueKind::Bool)) return store->ReadBool(name, value);
        if (!store->Exists(name)) missing.insert(name);
        return value;
    };
    const auto readText = [&](const char* name, const CString& value) {
        if (store->Holds(name, ValueKind::Text)) return store->ReadString(name, value);
        if (!store->Exists(name)) missing.insert(name);
        return value;
    };
    const auto readInt = [&](const char* name, int32_t value) {
        if (store->Holds(name, ValueKind::Int)) return store->ReadInt(name, value);
        if (!store->Exists(name)) missing.insert(name);
        return value;
    };

    ReportingSwitches reporting = f.reporting;
    for (std::size_t i = 0; i < reporting.size(); ++i) reporting[i] = readBool(kReportingNames[i], reporting[i]);
    const CString rootPath = readText(kRootPath, f.rootPath);
    const bool showReportViews = readBool(kShowReportViews, f.showReportViews);
    const bool updateXslScripts = store->ReadBool(kUpdateXslScripts, f.updateXslScripts);
    const bool xslSwitchOfAnotherType =
        !store->Holds(kUpdateXslScripts, ValueKind::Bool) && store->Exists(kUpdateXslScripts);
    std::array<CString, 4> accounting;
    for (std::size_t i = 0; i < accounting.size(); ++i) accounting[i] = readText(kAccountingNames[i], *f.accounting[i]);
    std::array<CString, 5> headers;
    for (std::size_t i = 0; i < headers.size(); ++i) headers[i] = readText(kIndexHeaderNames[i], f.indexHeaders[i]);
    const int32_t storageDataGap = readInt(kStorageDataGap, f.storageDataGap);
    const int32_t indexUpdate = readInt(kIndexUpdate, f.indexUpdate);
    const CString indexPath = readText(kIndexPath, DefaultIndexPath());
    const bool indexJson = readBool(kIndexJson, f.indexJson);
    const CString indexChecksums = readText(kIndexChecksums, f.indexChecksums);
    const bool indexCompressed = readBool(kIndexCompressed, f.indexCompressed);

    const StoredList list = ReadList(*store, f.indexExtensions);
    if (list.missing) missing.insert(kIndexExtensions);
    if (store->Failed()) return false;

    f.reporting = reporting;
    f.rootPath = ResolvedRoot(state, rootPath);
    f.showReportViews = showReportViews;
    f.updateXslScripts = updateXslScripts;
    for (std::size_t i = 0; i < accounting.size(); ++i) *f.accounting[i] = std::move(accounting[i]);
    f.indexHeaders = std::move(headers);
    f.storageDataGap = storageDataGap;
    f.indexUpdate = indexUpdate;
    f.indexPath = indexPath;
    f.indexExtensions = list.patterns;
    f.indexJson = indexJson;
    f.indexChecksums = indexChecksums;
    f.indexCompressed = indexCompressed;
    // The outputs beyond the two index files are new: a section that lacks them gets them written
    // only when it is to hold something other than "off", so a store that never turned them on
    // holds exactly what it held before they existed.
    if (!indexJson) missing.erase(kIndexJson);
    if (indexChecksums.empty()) missing.erase(kIndexChecksums);
    if (!indexCompressed) missing.erase(kIndexCompressed);
    state.pending = std::move(missing);
    state.changed.clear();

    // So that the section holds the switch from now on. Only a section that lacks it is written
    // (one that holds it holds what was just read); a store that takes no writes still gave its
    // values.
    const bool xslSwitchMissing = !xslSwitchOfAnotherType && !store->Exists(kUpdateXslScripts);
    store->Commit();
    store.reset();
    if (xslSwitchMissing) {
        Store writable = OpenStore(state, section);
        if (!writable) {
            LogNotKept(state, section, {kUpdateXslScripts});
        } else {
            // Looked at again inside the write: another process may have stored it meanwhile.
            if (!writable->Exists(kUpdateXslScripts)) writable->WriteBool(kUpdateXslScripts, f.updateXslScripts);
            if (!writable->Commit()) LogNotKept(state, section, {kUpdateXslScripts});
        }
    }
    return true;
}

bool SaveSettings(StoreState& state, const std::string& section, const StoredFields& f, bool restricted) {
    return WriteNames(state, section, f, PendingOf(state, SaveOrder(), restricted));
}

bool SaveReportFlags(StoreState& state, const std::string& section, const StoredFields& f, int32_t type,
                     bool restricted) {
    state.pending.insert(kReportingNames[static_cast<std::size_t>(type)]);
    state.changed.insert(kReportingNames[static_cast<std::size_t>(type)]);
    const std::vector<std::string> switches(kReportingNames.begin(), kReportingNames.end());
    return WriteNames(state, section, f, PendingOf(state, switches, restricted));
}

bool WriteValues(StoreState& state, const std::string& section, const StoredFields& f,
                 std::initializer_list<const char*> names) {
    std::vector<std::string> written;
    for (const char* name : names) {
        state.pending.insert(name);
        state.changed.insert(name);
        written.push_back(name);
    }
    return WriteNames(state, section, f, written);
}

bool WriteGroup(StoreState& state, const std::string& section, const StoredFields& f,
                const std::vector<std::string>& group, const std::set<std::string>& changedNames) {
    for (const auto& name : changedNames) {
        state.pending.insert(name);
        state.changed.insert(name);
    }
    // Every value of the group is looked at: one that the store lacks now (removed behind this
    // process's back) is written too, so the whole group is in the store afterwards.
    return WriteNames(state, section, f, group);
}

bool WriteIndexExtensions(StoreState& state, const std::string& section, const StoredFields& f) {
    state.pending.insert(kIndexExtensions);
    state.changed.insert(kIndexExtensions);
    Store store = OpenStore(state, section);
    if (!store) return false;
    const auto count = static_cast<int32_t>(f.indexExtensions.size());
    const int32_t stored = store->ReadInt(kIndexExtensions, 0);
    if (stored > count) {
        // The counted values of the longer list, found without walking the whole count.
        for (const auto& [index, value] : store->ReadNumbered(kIndexExtPrefix, stored)) {
            store->Delete(IndexExtName(static_cast<std::size_t>(index)));
        }
    }
    WriteField(*store, kIndexExtensions, f);
    if (!store->Commit()) return false;
    state.pending.erase(kIndexExtensions);
    state.changed.erase(kIndexExtensions);
    return true;
}

bool WriteFlag(StoreState& state, const std::string& section, const char* name, bool value) {
    Store store = OpenStore(state, section);
    if (!store) return false;
    store->WriteBool(name, value);
    return store->Commit();
}

bool IsDriveFormPath(const char* path) {
    return path != nullptr && path[0] != '\0' && path[1] == ':' && path[2] == '\\';
}

}  // namespace repman::settings
