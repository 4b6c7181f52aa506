#include "settings/settings.h"

#include <memory>

#include "platform/platform.h"
#include "settings/keys.h"
#include "settings/registry.h"

namespace repman::settings {
namespace {

// A store object released with Object::Destruct when it goes out of scope, which commits it.
struct StoreReleaser {
    void operator()(Registry* store) const { Object::Destruct(store); }
};
using Store = std::unique_ptr<Registry, StoreReleaser>;

Store OpenStore(const std::string& section) {
    return Store(Registry::Create(section, ARegistry::ReadWriteDelete, nullptr));
}

std::string IndexExtName(std::size_t index) {
    return kIndexExtPrefix + std::to_string(index);
}

}  // namespace

void LoadReportFlags(const std::string& section, ReportingSwitches& reporting) {
    Store store = OpenStore(section);
    if (!store) return;
    for (std::size_t i = 0; i < reporting.size(); ++i) {
        reporting[i] = store->ReadBool(kReportingNames[i], reporting[i]);
    }
}

void SaveReportFlags(const std::string& section, const ReportingSwitches& reporting, bool restricted) {
    Store store = OpenStore(section);
    if (!store) return;
    if (restricted) {
        store->WriteBool(kReportingNames[ReportRoverIntegrity], reporting[ReportRoverIntegrity]);
        return;
    }
    for (std::size_t i = 0; i < reporting.size(); ++i) store->WriteBool(kReportingNames[i], reporting[i]);
}

CString DefaultIndexPath() {
    std::string temp;
    const uint32_t length = platform::GetTempPath(platform::kMaxPath, temp);
    if (length >= 1 && length < platform::kMaxPath) return temp;
    return kFallbackIndexPath;
}

void LoadSettings(const std::string& section, const StoredFields& f) {
    LoadReportFlags(section, f.reporting);
    Store store = OpenStore(section);
    if (!store) return;
    f.rootPath = store->ReadString(kRootPath, f.rootPath);
    f.showReportViews = store->ReadBool(kShowReportViews, f.showReportViews);
    f.updateXslScripts = store->ReadBool(kUpdateXslScripts, f.updateXslScripts);
    store->WriteBool(kUpdateXslScripts, f.updateXslScripts);
    for (std::size_t i = 0; i < f.accounting.size(); ++i) {
        *f.accounting[i] = store->ReadString(kAccountingNames[i], *f.accounting[i]);
    }
    for (std::size_t i = 0; i < f.indexHeaders.size(); ++i) {
        f.indexHeaders[i] = store->ReadString(kIndexHeaderNames[i], f.indexHeaders[i]);
    }
    f.storageDataGap = store->ReadInt(kStorageDataGap, f.storageDataGap);
    f.indexUpdate = store->ReadInt(kIndexUpdate, f.indexUpdate);
    f.indexPath = store->ReadString(kIndexPath, DefaultIndexPath());

    const int32_t count = store->ReadInt(kIndexExtensions, 0);
    if (count == 0) {
        f.indexExtensions.assign(kDefaultIndexExtensions.begin(), kDefaultIndexExtensions.end());
    } else if (count > 0) {
        CStringArray patterns;
        for (int32_t i = 0; i < count; ++i) {
            CString value = store->ReadString(IndexExtName(static_cast<std::size_t>(i)), CString());
            // An empty value after the first leaves no gap.
            if (!value.empty() || i == 0) patterns.push_back(std::move(value));
        }
        f.indexExtensions = std::move(patterns);
    }
}

void SaveSettings(const std::string& section, const StoredFields& f, bool restricted) {
    SaveReportFlags(section, f.reporting, restricted);
    Store store = OpenStore(section);
    if (!store) return;
    store->WriteString(kRootPath, f.rootPath);
    store->WriteBool(kShowReportViews, f.showReportViews);
    if (restricted) return;
    for (std::size_t i = 0; i < f.accounting.size(); ++i) store->WriteString(kAccountingNames[i], *f.accounting[i]);
    for (std::size_t i = 0; i < f.indexHeaders.size(); ++i) store->WriteString(kIndexHeaderNames[i], f.indexHeaders[i]);
    store->WriteInt(kStorageDataGap, f.storageDataGap);
    store->WriteInt(kIndexUpdate, f.indexUpdate);
    store->WriteString(kIndexPath, f.indexPath);
    store->WriteInt(kIndexExtensions, static_cast<int32_t>(f.indexExtensions.size()));
    for (std::size_t i = 0; i < f.indexExtensions.size(); ++i) {
        store->WriteString(IndexExtName(i), f.indexExtensions[i]);
    }
}

bool IsDriveFormPath(const char* path) {
    return path != nullptr && path[0] != '\0' && path[1] == ':' && path[2] == '\\';
}

void WriteText(const std::string& section, const char* name, const CString& value) {
    if (Store store = OpenStore(section)) store->WriteString(name, value);
}

void WriteTexts(const std::string& section, const char* const* names, const CString* const* values,
                std::size_t count) {
    Store store = OpenStore(section);
    if (!store) return;
    for (std::size_t i = 0; i < count; ++i) store->WriteString(names[i], *values[i]);
}

void WriteFlag(const std::string& section, const char* name, bool value) {
    if (Store store = OpenStore(section)) store->WriteBool(name, value);
}

void WriteNumber(const std::string& section, const char* name, int32_t value) {
    if (Store store = OpenStore(section)) store->WriteInt(name, value);
}

void WriteIndexExtensions(const std::string& section, const CStringArray& patterns) {
    Store store = OpenStore(section);
    if (!store) return;
    const auto count = static_cast<int32_t>(patterns.size());
    const int32_t stored = store->ReadInt(kIndexExtensions, 0);
    if (stored > count) {
        for (int32_t i = 0; i < stored; ++i) store->Delete(IndexExtName(static_cast<std::size_t>(i)));
    }
    store->WriteInt(kIndexExtensions, count);
    for (std::size_t i = 0; i < patterns.size(); ++i) store->WriteString(IndexExtName(i), patterns[i]);
}

}  // namespace repman::settings
