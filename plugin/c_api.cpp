// The C interface: each entry calls the same operation of IXRepMan on the one manager and
// converts texts at the boundary. No C++ object, exception or heap block leaves these functions.
#include "repman/repman_c.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/platform.h"
#include "plugin/plugin.h"
#include "repman/repman.h"

namespace {

// The application object of a host that has none of its own: a registrar that keeps what is
// registered, so that the manager's GetInterface answers as it does for a LoadApp host. Several
// threads may start at once, so the registration is kept atomically.
class StartRegistrar final : public IXRegistrar {
public:
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    int32_t RegisterInterface(int32_t id, IXUnknown* object) override {
        if (id == kRepManInterfaceId) m_manager.store(object);
        return 0;
    }
    IXUnknown* Manager() const { return m_manager.load(); }

private:
    std::atomic<IXUnknown*> m_manager{nullptr};
};

class StartApplication final : public IXApp {
public:
    IXUnknown* GetInterface(int32_t id) override {
        if (id == kRegistrarInterfaceId) return &m_registrar;
        if (id == kRepManInterfaceId) return m_registrar.Manager();
        return nullptr;
    }
    int32_t Release() override { return 0; }
    const char* GetName() override { return "repman C host"; }

private:
    StartRegistrar m_registrar;
};

StartApplication g_startApplication;

// The manager once a host has registered it (LoadApp or repman_start); null before that and
// outside the library's life.
CRepMan* RegisteredManager() {
    CRepMan* manager = repman::plugin::Manager();
    if (manager == nullptr || manager->GetApp() == nullptr) return nullptr;
    return manager;
}

template <typename Operation>
int32_t WithManager(Operation&& operation) noexcept {
    repman::platform::ClearLastFailure();
    try {
        CRepMan* manager = RegisteredManager();
        if (manager == nullptr) {
            repman::platform::SetLastFailure("report manager", "not started",
                                             "call repman_start (or LoadApp) before any other entry");
            return -1;
        }
        const int32_t status = operation(*manager);
        if (status == 0) repman::platform::ClearLastFailure();
        return status;
    } catch (...) {
        repman::platform::SetLastFailure("report manager", "internal error", "unexpected exception");
        return -1;
    }
}

// Copies `bytes` (which holds its own terminators) into the caller's buffer, or reports the size
// it needs. Never leaves a part of the text in the buffer.
int32_t PutBytes(const CString& bytes, char* buffer, uint32_t size, uint32_t* needed) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) return -1;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (needed != nullptr) *needed = length;
    if (buffer == nullptr || size < length) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return -1;
    }
    std::memcpy(buffer, bytes.data(), length);
    return 0;
}

int32_t PutText(const CString& text, char* buffer, uint32_t size, uint32_t* needed) {
    CString bytes = text;
    bytes.push_back('\0');
    return PutBytes(bytes, buffer, size, needed);
}

int32_t PutList(const CString* texts, std::size_t n, char* buffer, uint32_t size, uint32_t* needed,
                int32_t* count) {
    CString bytes;
    for (std::size_t i = 0; i < n; ++i) {
        bytes += texts[i];
        bytes.push_back('\0');
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return PutBytes(bytes, buffer, size, needed);
}

// Out-arguments of a text or list getter read 0 until the text is known.
void ClearOut(uint32_t* needed, int32_t* count = nullptr) {
    if (needed != nullptr) *needed = 0;
    if (count != nullptr) *count = 0;
}

// A host object made from the plain data of a repman_host_object, for the duration of one call.
class PlainObject : public CHostObject {
public:
    explicit PlainObject(const char* name) : m_name(name != nullptr ? name : "") {}
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    const char* GetName() override { return m_name.c_str(); }

private:
    CString m_name;
};

class PlainInstrument final : public PlainObject, public IXInstrument {
public:
    PlainInstrument(const char* name, const char* label) : PlainObject(name), m_label(label) {}
    CString GetLabel() override { return m_label; }

private:
    CString m_label;
};

// The chain of `object` and its parents as host objects; element 0 is the object itself. A chain
// that comes back to an object already met ends before it.
std::vector<std::unique_ptr<PlainObject>> BuildChain(const repman_host_object* object) {
    std::vector<std::unique_ptr<PlainObject>> chain;
    std::unordered_set<const repman_host_object*> seen;
    for (const repman_host_object* at = object; at != nullptr && seen.insert(at).second; at = at->parent) {
        std::unique_ptr<PlainObject> node;
        if (at->label != nullptr) {
            node = std::make_unique<PlainInstrument>(at->name, at->label);
        } else {
            node = std::make_unique<PlainObject>(at->name);
        }
        if (!chain.empty()) chain.back()->SetParent(node.get());
        chain.push_back(std::move(node));
    }
    return chain;
}

// The C host's progress function and its context, called through an adapter of the C++ type.
struct ProgressTarget {
    repman_progress_function function = nullptr;
    void* context = nullptr;
};
std::mutex g_progressMutex;
ProgressTarget g_progress;

void CallProgress(void*, uint64_t filesDone, uint64_t filesTotal, uint64_t bytesDone, uint64_t bytesTotal) {
    ProgressTarget target;
    {
        std::lock_guard lock(g_progressMutex);
        target = g_progress;
    }
    if (target.function != nullptr) target.function(target.context, filesDone, filesTotal, bytesDone, bytesTotal);
}

}  // namespace

extern "C" {

const char* repman_version(void) { return RepManVersion(); }

const char* repman_last_error(void) { return repman::platform::LastFailure(); }

int32_t repman_start(void) {
    try {
        CRepMan* manager = repman::plugin::Manager();
        if (manager == nullptr) return -1;
        // A host's own application object, handed over by LoadApp, stays the one the manager
        // forwards to.
        if (manager->GetApp() != nullptr) return 0;
        return LoadApp(&g_startApplication);
    } catch (...) {
        return -1;
    }
}

int32_t repman_set_root_path(const char* path) {
    return WithManager([&](CRepMan& m) { return path == nullptr ? -1 : m.SetRootPath(path); });
}

int32_t repman_get_root_path(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager([&](CRepMan& m) {
        CString path;
        if (m.GetRootPath(path) != 0) return -1;
        return PutText(path, buffer, size, needed);
    });
}

int32_t repman_get_report_directory(double time, char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager([&](CRepMan& m) {
        CString directory;
        if (m.GetReportDirectory(time, directory) != 0) return -1;
        return PutText(directory, buffer, size, needed);
    });
}

int32_t repman_set_client(const char* name) {
    return WithManager([&](CRepMan& m) {
        if (name == nullptr) return -1;
        PlainObject client(name);
        return m.SetClient(&client);
    });
}

int32_t repman_make_report_file_name(double time, const repman_host_object* object, const char* name,
                                     const char* label_text, const char* extra_text, const char* extension,
                                     int32_t last_existing, char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager([&](CRepMan& m) {
        if (extension == nullptr || (name == nullptr && object == nullptr)) return -1;
        auto chain = BuildChain(object);
        IXApp* hostObject = chain.empty() ? nullptr : chain.front().get();
        CString fileName;
        if (m.MakeReportFileName(fileName, time, hostObject, name, label_text, extra_text, extension,
                                 last_existing != 0) != 0) {
            return -1;
        }
        return PutText(fileName, buffer, size, needed);
    });
}

int32_t repman_get_reporting(int32_t type, int32_t* on) {
    return WithManager([&](CRepMan& m) {
        if (on == nullptr) return -1;
        bool value = false;
        if (m.GetReporting(value, type) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_enable_reporting(int32_t type) {
    return WithManager([&](CRepMan& m) {
        if (type < 0 || type >= kReportTypeCount) return -1;
        m.EnableReporting(type);
        return 0;
    });
}

int32_t repman_disable_reporting(int32_t type) {
    return WithManager([&](CRepMan& m) {
        if (type < 0 || type >= kReportTypeCount) return -1;
        m.DisableReporting(type);
        return 0;
    });
}

int32_t repman_get_show_report_views(int32_t* on) {
    return WithManager([&](CRepMan& m) {
        if (on == nullptr) return -1;
        bool value = false;
        if (m.GetShowReportViews(value) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_show_report_views_on(void) {
    return WithManager([&](CRepMan& m) {
        m.ShowReportViewsOn();
        return 0;
    });
}

int32_t repman_show_report_views_off(void) {
    return WithManager([&](CRepMan& m) {
        m.ShowReportViewsOff();
        return 0;
    });
}

int32_t repman_set_accounting_info(const char* service, const char* location, const char* medium,
                                   const char* comments) {
    return WithManager([&](CRepMan& m) {
        if (service == nullptr || location == nullptr || medium == nullptr || comments == nullptr) return -1;
        const CString texts[4] = {service, location, medium, comments};
        return m.SetAccountingInfo(texts);
    });
}

int32_t repman_get_accounting_info(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager([&](CRepMan& m) {
        CString texts[4];
        if (m.GetAccountingInfo(texts) != 0) return -1;
        return PutList(texts, 4, buffer, size, needed, count);
    });
}

int32_t repman_write_accounting_record(const char* short_text, const char* first_text, double first_time,
                                       double second_time, int32_t number, const char* second_text,
                                       const char* third_text, const char* fourth_text, const char* fifth_text,
                                       const char* comment_prefix) {
    return WithManager([&](CRepMan& m) {
        if (short_text == nullptr || comment_prefix == nullptr) return -1;
        const mTime first(first_time);
        const mTime second(second_time);
        return m.WriteAccountingRecord(short_text, first_text, &first, &second, number, second_text, third_text,
                                       fourth_text, fifth_text, comment_prefix);
    });
}

int32_t repman_set_index_headers(const char* header1, const char* header2, const char* header3,
                                 const char* header4, const char* header5) {
    return WithManager([&](CRepMan& m) {
        if (header1 == nullptr || header2 == nullptr || header3 == nullptr || header4 == nullptr ||
            header5 == nullptr) {
            return -1;
        }
        return m.SetIndexHeaders(header1, header2, header3, header4, header5);
    });
}

int32_t repman_get_index_headers(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager([&](CRepMan& m) {
        CString headers[5];
        if (m.GetIndexHeaders(headers) != 0) return -1;
        return PutList(headers, 5, buffer, size, needed, count);
    });
}

int32_t repman_set_storage_data_gap(int32_t seconds) {
    return WithManager([&](CRepMan& m) { return m.SetStorageDataGap(seconds); });
}

int32_t repman_get_storage_data_gap(int32_t* seconds) {
    return WithManager([&](CRepMan& m) { return seconds == nullptr ? -1 : m.GetStorageDataGap(*seconds); });
}

int32_t repman_set_index_update(int32_t minutes) {
    return WithManager([&](CRepMan& m) { return m.SetIndexUpdate(minutes); });
}

int32_t repman_get_index_update(int32_t* minutes) {
    return WithManager([&](CRepMan& m) { return minutes == nullptr ? -1 : m.GetIndexUpdate(*minutes); });
}

int32_t repman_set_index_path(const char* path) {
    return WithManager([&](CRepMan& m) { return path == nullptr ? -1 : m.SetIndexPath(path); });
}

int32_t repman_get_index_path(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager([&](CRepMan& m) {
        CString path;
        if (m.GetIndexPath(path) != 0) return -1;
        return PutText(path, buffer, size, needed);
    });
}

int32_t repman_set_index_extensions(const char* const* patterns, int32_t count) {
    return WithManager([&](CRepMan& m) {
        if (count < 0 || (count > 0 && patterns == nullptr)) return -1;
        CStringArray list;
        list.reserve(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            if (patterns[i] == nullptr) return -1;
            list.emplace_back(patterns[i]);
        }
        return m.SetIndexExtensions(std::move(list));
    });
}

int32_t repman_get_index_extensions(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager([&](CRepMan& m) {
        CStringArray patterns;
        if (m.GetIndexExtensions(patterns) != 0) return -1;
        return PutList(patterns.data(), patterns.size(), buffer, size, needed, count);
    });
}

int32_t repman_generate_index(double time, const char* generator) {
    return WithManager([&](CRepMan& m) { return generator == nullptr ? -1 : m.GenerateIndex(time, generator); });
}

int32_t repman_set_index_json(int32_t on) {
    return WithManager([&](CRepMan& m) { return m.SetIndexJson(on != 0); });
}

int32_t repman_get_index_json(int32_t* on) {
    return WithManager([&](CRepMan& m) {
        if (on == nullptr) return -1;
        bool value = false;
        if (m.GetIndexJson(value) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_set_index_checksums(const char* kinds) {
    return WithManager([&](CRepMan& m) { return kinds == nullptr ? -1 : m.SetIndexChecksums(kinds); });
}

int32_t repman_get_index_checksums(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager([&](CRepMan& m) {
        CString kinds;
        if (m.GetIndexChecksums(kinds) != 0) return -1;
        return PutText(kinds, buffer, size, needed);
    });
}

int32_t repman_set_index_progress(repman_progress_function function, void* context) {
    return WithManager([&](CRepMan& m) {
        std::lock_guard lock(g_progressMutex);
        g_progress = {function, context};
        // The manager calls the adapter, which calls the host's function in the C convention.
        return m.SetIndexProgress(function != nullptr ? &CallProgress : nullptr, nullptr);
    });
}

int32_t repman_last_index_rows(const char* file_name, int64_t* rows) {
    return WithManager([&](CRepMan& m) {
        if (file_name == nullptr || rows == nullptr) return -1;
        int64_t value = 0;
        if (m.GetLastIndexRows(file_name, value) != 0) {
            repman::platform::SetLastFailure("last index rows", file_name, "the last index run did not write it");
            return -1;
        }
        *rows = value;
        return 0;
    });
}

int32_t repman_last_index_hashed(int64_t* files, int64_t* bytes) {
    return WithManager([&](CRepMan& m) {
        if (files == nullptr || bytes == nullptr) return -1;
        return m.GetLastIndexHashed(*files, *bytes);
    });
}

}  // extern "C"
