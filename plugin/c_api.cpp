// The C interface: each entry calls the same operation of IXRepMan on the one manager and
// converts texts at the boundary. No C++ object, exception or heap block leaves these functions.
#include "repman/repman_c.h"

#include <atomic>
#include <iterator>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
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
    // Answers null for every id. The registered manager is read through Manager() instead, which
    // StartApplication::GetInterface calls.
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    // Nothing is freed here or in StartApplication::Release: both objects are parts of one static
    // object, not heap blocks with a count of uses.
    int32_t Release() override { return 0; }
    // Keeps the object registered under kRepManInterfaceId and ignores other ids, still answering
    // 0. A second registration replaces the first, and registering a null pointer empties the
    // slot.
    int32_t RegisterInterface(int32_t id, IXUnknown* object) override {
        if (id == kRepManInterfaceId) m_manager.store(object);
        return 0;
    }
    IXUnknown* Manager() const { return m_manager.load(); }

private:
    // Not owned: the registrar only remembers the pointer and does not delete it. Null until
    // RegisterInterface has stored one.
    std::atomic<IXUnknown*> m_manager{nullptr};
};

// Hands out two interfaces, its registrar and whatever manager was registered there. repman_start
// asks it for the registrar and passes both to RegisterWith, so a C host goes through the same
// registration as a host with an application of its own.
class StartApplication final : public IXApp {
public:
    IXUnknown* GetInterface(int32_t id) override {
        if (id == kRegistrarInterfaceId) return &m_registrar;
        // Null as long as no manager has registered, the same answer as for an unknown id.
        if (id == kRepManInterfaceId) return m_registrar.Manager();
        return nullptr;
    }
    int32_t Release() override { return 0; }
    const char* GetName() override { return "repman C host"; }

private:
    StartRegistrar m_registrar;
};

// Has static storage because the manager is given its address as the application and may use it
// long after repman_start has returned.
StartApplication g_startApplication;

using repman::platform::FailureCode;

// The manager once a host has registered it (LoadApp or repman_start); null before that, after
// repman_stop and outside the library's life.
CRepMan* RegisteredManager(const repman::plugin::ManagerUse& use) {
    // The pointer comes out of `use`, so a caller keeps that ManagerUse in scope for as long as it
    // works with the manager. A manager without an application exists but counts as not started,
    // which is why both are tested.
    CRepMan* manager = use.Get();
    if (manager == nullptr || manager->GetApp() == nullptr) return nullptr;
    return manager;
}

// The failure codes of the C interface are the record's, number for number.
static_assert(static_cast<int32_t>(FailureCode::Ok) == REPMAN_OK);
// repman_last_error_code hands the enumeration value out through a plain cast, so a number that
// differs on the two sides must stop the build here rather than reach a host with another meaning.
static_assert(static_cast<int32_t>(FailureCode::NotStarted) == REPMAN_NOT_STARTED);
static_assert(static_cast<int32_t>(FailureCode::InvalidArgument) == REPMAN_INVALID_ARGUMENT);
static_assert(static_cast<int32_t>(FailureCode::BufferTooSmall) == REPMAN_BUFFER_TOO_SMALL);
static_assert(static_cast<int32_t>(FailureCode::NotFound) == REPMAN_NOT_FOUND);
static_assert(static_cast<int32_t>(FailureCode::NotADirectory) == REPMAN_NOT_A_DIRECTORY);
static_assert(static_cast<int32_t>(FailureCode::Permission) == REPMAN_PERMISSION);
static_assert(static_cast<int32_t>(FailureCode::ReadOnly) == REPMAN_READ_ONLY);
static_assert(static_cast<int32_t>(FailureCode::NoSpace) == REPMAN_NO_SPACE);
static_assert(static_cast<int32_t>(FailureCode::FileTooLarge) == REPMAN_FILE_TOO_LARGE);
static_assert(static_cast<int32_t>(FailureCode::Busy) == REPMAN_BUSY);
static_assert(static_cast<int32_t>(FailureCode::DamagedStore) == REPMAN_DAMAGED_STORE);
static_assert(static_cast<int32_t>(FailureCode::NothingToIndex) == REPMAN_NOTHING_TO_INDEX);
static_assert(static_cast<int32_t>(FailureCode::Io) == REPMAN_IO);
static_assert(static_cast<int32_t>(FailureCode::NoMemory) == REPMAN_NO_MEMORY);
static_assert(static_cast<int32_t>(FailureCode::SwitchedOff) == REPMAN_SWITCHED_OFF);
static_assert(static_cast<int32_t>(FailureCode::IsADirectory) == REPMAN_IS_A_DIRECTORY);
static_assert(static_cast<int32_t>(FailureCode::NameTooLong) == REPMAN_NAME_TOO_LONG);
static_assert(static_cast<int32_t>(FailureCode::StoreUnavailable) == REPMAN_STORE_UNAVAILABLE);
// Internal also serves as the highest code: the size check of kCodeTexts below counts from it. A
// new code needs its number below Internal, a matching assertion here and a text at that position
// of the table.
static_assert(static_cast<int32_t>(FailureCode::Internal) == REPMAN_INTERNAL);

// The fixed text of each code, by its number.
constexpr const char* kCodeTexts[] = {
    "no failure",
    "not started: call repman_start (or LoadApp) first",
    "invalid argument",
    "buffer too small: call again with the size needed",
    "not found",
    "not a directory: something else stands where a directory must be",
    "permission denied",
    "read-only",
    "no space left: the disk or the quota is full",
    "file too large: the file-size limit",
    "busy: another process or writer held it for the whole wait",
    "the settings store is damaged or no settings database",
    "nothing to index: no data file to list",
    "input/output failure",
    "not enough memory",
    "both index switches are off",
    "is a directory: a directory stands where a file must be",
    "name too long",
    "the settings store cannot be opened",
    "internal failure",
};
// With 20 texts, Internal has to be 19. This catches a missing or surplus text but not two that
// were swapped, so the order of the table must be kept by hand.
static_assert(std::size(kCodeTexts) == static_cast<std::size_t>(FailureCode::Internal) + 1);

// A number as decimal text. Formatted with snprintf: std::to_string would instantiate library
// templates here that the library would then export beside its entries.
std::string Decimal(long long value) {
    // The longest value, -9223372036854775808, takes 20 characters and a terminator, so 24 bytes
    // hold every long long of 64 bits.
    char text[24];
    std::snprintf(text, sizeof text, "%lld", value);
    return text;
}

// The record of a failure that the operation below did not explain; none is known to reach it.
constexpr std::string_view kNoReason = "failed without a recorded reason";

// Records why an entry refused its arguments, "<operation>: <reason>", and answers -1.
int32_t Refuse(std::string_view operation, std::string_view reason, FailureCode code = FailureCode::InvalidArgument) {
    // The fixed -1 lets an entry record its reason and leave in one statement, `return
    // Refuse(...)`. WithManager finds the record filled and does not put its fallback over it.
    repman::platform::SetLastFailure(code, operation, reason);
    return -1;
}

// For example RefuseNull("set root path", "path") records the reason "null pointer for path" under
// the code InvalidArgument.
int32_t RefuseNull(std::string_view operation, std::string_view argument) {
    return Refuse(operation, "null pointer for " + std::string(argument));
}

// The upper bound is exclusive: kReportTypeCount itself is refused and kReportTypeCount - 1 is the
// last type accepted. On false the reason is already recorded, so the caller only has to return
// -1.
bool ValidReportType(std::string_view operation, int32_t type) {
    if (type >= 0 && type < kReportTypeCount) return true;
    Refuse(operation, "report type " + Decimal(type) + " is not one of 0 to " +
                          Decimal(kReportTypeCount - 1));
    return false;
}

// Runs one entry's operation on the registered manager. The record is cleared at the start and
// on success; a failure that left no reason of its own gets "<operationName>: <fallback>", so
// that no -1 reaches a host without one.
template <typename Operation>
int32_t WithManager(std::string_view operationName, std::string_view fallback, FailureCode fallbackCode,
                    Operation&& operation) noexcept {
    // Must come before the operation: a reason left from an earlier call would look like this
    // call's own in the test below and keep the fallback from being recorded.
    repman::platform::ClearLastFailure();
    try {
        // Lives to the end of the try block, so it covers the whole operation and the reading of
        // its status, not just the lookup of the manager.
        const repman::plugin::ManagerUse use;
        CRepMan* manager = RegisteredManager(use);
        if (manager == nullptr) {
            repman::platform::SetLastFailure(FailureCode::NotStarted, "report manager", "not started",
                                             "call repman_start (or LoadApp) before any other entry");
            return -1;
        }
        // The operation reports success as 0 and failure as any other value. Argument checks sit
        // inside it, so a call with bad arguments before the start is reported as NotStarted, not
        // as InvalidArgument.
        const int32_t status = operation(*manager);
        if (status == 0) {
            // A step inside the operation may have recorded a failure that the operation then got
            // over; clearing again keeps a host from reading a reason after a 0.
            repman::platform::ClearLastFailure();
        } else if (repman::platform::LastFailure()[0] == '\0') {
            // Reached only with an empty record, so a more exact reason set by the manager or by
            // Refuse is kept.
            repman::platform::SetLastFailure(fallbackCode, operationName, fallback);
        }
        // The operation's status is passed on unchanged, without being reduced to 0 or -1.
        return status;
    } catch (...) {
        // The function is noexcept and its callers are C functions, so an exception that got past
        // this point would end the host process. It becomes a recorded failure and a -1 instead.
        repman::platform::SetLastFailure(FailureCode::Internal, "report manager", "internal error",
                                         "unexpected exception");
        return -1;
    }
}

// The form for entries whose fallback has no code of its own. The type of the third argument picks
// the overload: a FailureCode selects the one above, a lambda this one, which supplies Internal.
template <typename Operation>
int32_t WithManager(std::string_view operationName, std::string_view fallback, Operation&& operation) noexcept {
    return WithManager(operationName, fallback, FailureCode::Internal, std::forward<Operation>(operation));
}

// Copies `bytes` (which holds its own terminators) into the caller's buffer, or reports the size
// it needs. Never leaves a part of the text in the buffer.
int32_t PutBytes(std::string_view operation, const CString& bytes, char* buffer, uint32_t size, uint32_t* needed) {
    // Tested before the cast below, which would drop the high bits: a text of 4,294,967,301 bytes
    // would be reported as needing 5. The getters have set `needed` to 0 beforehand, and it stays
    // so on this path.
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) {
        return Refuse(operation, "the text is longer than a uint32_t size can say", FailureCode::BufferTooSmall);
    }
    const auto length = static_cast<uint32_t>(bytes.size());
    // Set before the buffer is looked at, so a host can ask for the size with a null buffer,
    // allocate and call again. The first call still answers -1 with BufferTooSmall.
    if (needed != nullptr) *needed = length;
    // The length includes the terminators, so an exact fit is enough: "/srv" needs 5 bytes, a
    // buffer of 5 takes it and one of 4 is refused. An empty list needs 0 bytes, so a buffer of
    // any size will do, but a null one is still refused.
    if (buffer == nullptr || size < length) {
        // Leaves an empty string rather than old contents for a host that reads the buffer without
        // looking at the status. With size 0 there is not even room for the terminator, so nothing
        // is written.
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        // The reason carries the numbers, for example "buffer of 4 bytes too small: 5 bytes
        // needed", or "no buffer: 5 bytes needed" for a size query.
        return Refuse(operation,
                      (buffer == nullptr ? std::string("no buffer") : "buffer of " + Decimal(size) + " bytes too small") +
                          ": " + Decimal(length) + " bytes needed",
                      FailureCode::BufferTooSmall);
    }
    std::memcpy(buffer, bytes.data(), length);
    return 0;
}

int32_t PutText(std::string_view operation, const CString& text, char* buffer, uint32_t size, uint32_t* needed) {
    // Works on a copy because the terminator has to be part of the bytes that PutBytes counts and
    // copies, while the caller's text stays as it is.
    CString bytes = text;
    bytes.push_back('\0');
    return PutBytes(operation, bytes, buffer, size, needed);
}

// Writes the texts one after another, each with its own terminator. "a" and "bc" become a, 0, b,
// c, 0, which is 5 bytes with a count of 2. No extra terminator marks the end, so a host walks the
// list by the count, and an empty text still takes one byte.
int32_t PutList(std::string_view operation, const CString* texts, std::size_t n, char* buffer, uint32_t size,
                uint32_t* needed, int32_t* count) {
    CString bytes;
    for (std::size_t i = 0; i < n; ++i) {
        bytes += texts[i];
        bytes.push_back('\0');
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
        return Refuse(operation, "more texts than an int32_t count can say", FailureCode::BufferTooSmall);
    }
    // Set before PutBytes can refuse the buffer, so a size query learns the number of texts
    // together with the bytes needed.
    if (count != nullptr) *count = static_cast<int32_t>(n);
    return PutBytes(operation, bytes, buffer, size, needed);
}

// Out-arguments of a text or list getter read 0 until the text is known.
void ClearOut(uint32_t* needed, int32_t* count = nullptr) {
    // The getters call this before WithManager, so the out-arguments hold 0 even when the manager
    // is not started. Both pointers are optional, and a null one is skipped here and in PutBytes
    // and PutList.
    if (needed != nullptr) *needed = 0;
    if (count != nullptr) *count = 0;
}

// A host object made from the plain data of a repman_host_object, for the duration of one call.
class PlainObject : public CHostObject {
public:
    // A null name is taken as the empty text. Entries that require a name therefore have to refuse
    // null before they build the object.
    explicit PlainObject(const char* name) : m_name(name != nullptr ? name : "") {}
    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    // The pointer leads into m_name, so it is good only as long as this object exists, which is
    // until the entry that made it returns.
    const char* GetName() override { return m_name.c_str(); }

private:
    CString m_name;
};

// Adds the instrument interface to the plain object, so that a node with a label can be handed
// over as an IXInstrument while BuildChain still keeps it as a PlainObject.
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
    // Holds the addresses already visited. The loop condition inserts each one and stops when the
    // insertion fails, so for a whose parent is b and whose parent is a again the chain is a, b,
    // and b gets no parent.
    std::unordered_set<const repman_host_object*> seen;
    for (const repman_host_object* at = object; at != nullptr && seen.insert(at).second; at = at->parent) {
        std::unique_ptr<PlainObject> node;
        // Only a null label makes a plain object; an empty one still makes an instrument, with an
        // empty label.
        if (at->label != nullptr) {
            node = std::make_unique<PlainInstrument>(at->name, at->label);
        } else {
            node = std::make_unique<PlainObject>(at->name);
        }
        // Done before push_back, while back() is still the child of the new node. The link is a
        // bare pointer to the heap object, so it stays right when the vector grows and moves its
        // unique_ptrs.
        if (!chain.empty()) chain.back()->SetParent(node.get());
        chain.push_back(std::move(node));
    }
    // The vector owns every node and the parent links own nothing, so the caller has to keep the
    // whole vector until its call into the manager is over, even if it passes only element 0.
    return chain;
}

// The C host's progress function and its context, called through an adapter of the C++ type.
struct ProgressTarget {
    repman_progress_function function = nullptr;
    void* context = nullptr;
};
// Guards g_progress: repman_set_index_progress writes the pair and CallProgress reads it, possibly
// on different threads.
std::mutex g_progressMutex;
ProgressTarget g_progress;

// The first argument goes unused, since the host's function and context come from g_progress; the
// adapter is registered with a null context.
void CallProgress(void*, uint64_t filesDone, uint64_t filesTotal, uint64_t bytesDone, uint64_t bytesTotal) {
    ProgressTarget target;
    {
        std::lock_guard lock(g_progressMutex);
        // The pair is copied under the lock and the host's function called after it is released.
        // With the lock still held, a host that calls repman_set_index_progress from its function
        // would wait for a mutex its own thread holds.
        target = g_progress;
    }
    // The function can be null here if the host took it away after the manager had decided to call
    // the adapter.
    if (target.function != nullptr) target.function(target.context, filesDone, filesTotal, bytesDone, bytesTotal);
}

}  // namespace

extern "C" {

const char* repman_version(void) { return REPMAN_VERSION; }

// Does not go through WithManager: it works before the start and after the stop, and reading the
// record does not clear it. The same holds for repman_last_error_code.
const char* repman_last_error(void) { return repman::platform::LastFailure(); }

// Can be called again: once an application is registered, a further call leaves it in place and
// answers 0. It cannot use WithManager, which refuses a manager that has no application yet.
int32_t repman_start(void) {
    repman::platform::ClearLastFailure();
    try {
        // Making the manager loads the settings: a store that could not be read leaves its reason
        // in the record, and the manager runs on the built-in settings.
        if (!repman::plugin::StartManager()) {
            return Refuse("start", "the report manager is not there (the library is being unloaded)",
                          FailureCode::NotStarted);
        }
        // StartManager keeps nothing in use for this function, so another thread may stop the
        // manager in between. The pointer is therefore fetched again under a ManagerUse and tested
        // for null.
        const repman::plugin::ManagerUse use;
        CRepMan* manager = use.Get();
        if (manager == nullptr) return Refuse("start", "the report manager was stopped meanwhile", FailureCode::NotStarted);
        // A host's own application object, handed over by LoadApp, stays the one the manager
        // forwards to.
        if (manager->GetApp() != nullptr) return 0;
        // Gives the manager its application, which is what RegisteredManager tests for; from here
        // on the other entries get past their "not started" answer.
        repman::plugin::RegisterWith(*manager, &g_startApplication,
                                     g_startApplication.GetInterface(kRegistrarInterfaceId));
        // Unlike WithManager, the record is not cleared on success: a 0 may come with a reason why
        // the settings could not be read, and a host can look it up with repman_last_error.
        return 0;
    } catch (...) {
        return Refuse("start", "unexpected exception", FailureCode::Internal);
    }
}

// Does without WithManager, so it holds no ManagerUse of its own while the manager is being ended,
// and it does not ask for a registered application.
int32_t repman_stop(void) {
    repman::platform::ClearLastFailure();
    try {
        if (repman::plugin::StopManager()) {
            repman::platform::ClearLastFailure();
            return 0;
        }
        if (repman::platform::LastFailure()[0] == '\0') {
            // Only fills an empty record; a reason left by StopManager is more exact and is kept.
            repman::platform::SetLastFailure(FailureCode::Io, "stop", "the settings could not be saved");
        }
        return -1;
    } catch (...) {
        return Refuse("stop", "unexpected exception", FailureCode::Internal);
    }
}

int32_t repman_last_error_code(void) { return static_cast<int32_t>(repman::platform::LastFailureCode()); }

// Takes any number: 4 gives "not found", while -1 and 20 give "unknown code". The result is a
// string literal, so the host must not free it and may keep it while the library is loaded.
const char* repman_code_text(int32_t code) {
    if (code < 0 || static_cast<std::size_t>(code) >= std::size(kCodeTexts)) return "unknown code";
    return kCodeTexts[code];
}

int32_t repman_version_number(void) { return REPMAN_VERSION_NUMBER; }

// The null test runs inside WithManager, after its check for a started manager. A null path before
// repman_start is thus recorded as NotStarted.
int32_t repman_set_root_path(const char* path) {
    constexpr std::string_view op = "set root path";
    return WithManager(op, kNoReason, [&](CRepMan& m) {
        return path == nullptr ? RefuseNull(op, "path") : m.SetRootPath(path);
    });
}

int32_t repman_get_root_path(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager("get root path", kNoReason, [&](CRepMan& m) {
        CString path;
        // A plain -1 is enough: either the manager has recorded a reason or WithManager adds the
        // fallback.
        if (m.GetRootPath(path) != 0) return -1;
        return PutText("get root path", path, buffer, size, needed);
    });
}

int32_t repman_get_report_directory(double time, char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager("get report directory", "the day directory is not there", FailureCode::NotFound, [&](CRepMan& m) {
        CString directory;
        if (m.GetReportDirectory(time, directory) != 0) return -1;
        return PutText("get report directory", directory, buffer, size, needed);
    });
}

int32_t repman_set_client(const char* name) {
    return WithManager("set client", kNoReason, [&](CRepMan& m) {
        if (name == nullptr) return RefuseNull("set client", "name");
        // The name is tested first because PlainObject would quietly turn a null pointer into an
        // empty name.
        PlainObject client(name);
        return m.SetClient(&client);
    });
}

int32_t repman_make_report_file_name(double time, const repman_host_object* object, const char* name,
                                     const char* label_text, const char* extra_text, const char* extension,
                                     int32_t last_existing, char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    constexpr std::string_view op = "make report file name";
    return WithManager(op, "the day directory cannot be listed", FailureCode::Io, [&](CRepMan& m) {
        // The extension is required, and either a name or an object. label_text and extra_text go
        // to the manager as they are, null included.
        if (extension == nullptr) return RefuseNull(op, "extension");
        if (name == nullptr && object == nullptr) {
            return Refuse(op, "null pointer for both name and object (one is required)");
        }
        // Has to stay in scope until MakeReportFileName returns: hostObject and the parent links
        // point into its nodes.
        auto chain = BuildChain(object);
        // With a null object the chain is empty and the manager gets no host object; the check
        // above has made sure that there is a name in that case.
        IXApp* hostObject = chain.empty() ? nullptr : chain.front().get();
        CString fileName;
        if (m.MakeReportFileName(fileName, time, hostObject, name, label_text, extra_text, extension,
                                 last_existing != 0) != 0) {
            return -1;
        }
        return PutText(op, fileName, buffer, size, needed);
    });
}

int32_t repman_get_reporting(int32_t type, int32_t* on) {
    return WithManager("get reporting", kNoReason, [&](CRepMan& m) {
        if (on == nullptr) return RefuseNull("get reporting", "on");
        if (!ValidReportType("get reporting", type)) return -1;
        // The manager answers in a bool and the C interface in an int32_t, so the value goes
        // through a local. `on` is written only after success and keeps its old contents on a
        // failure.
        bool value = false;
        if (m.GetReporting(value, type) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_enable_reporting(int32_t type) {
    return WithManager("enable reporting", kNoReason, [&](CRepMan& m) {
        // The call below hands back no status that is looked at, so the type has to be checked
        // here for a wrong one to be answered with -1.
        if (!ValidReportType("enable reporting", type)) return -1;
        m.EnableReporting(type);
        return 0;
    });
}

int32_t repman_disable_reporting(int32_t type) {
    return WithManager("disable reporting", kNoReason, [&](CRepMan& m) {
        if (!ValidReportType("disable reporting", type)) return -1;
        m.DisableReporting(type);
        return 0;
    });
}

int32_t repman_get_show_report_views(int32_t* on) {
    return WithManager("get show report views", kNoReason, [&](CRepMan& m) {
        if (on == nullptr) return RefuseNull("get show report views", "on");
        bool value = false;
        if (m.GetShowReportViews(value) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_show_report_views_on(void) {
    return WithManager("show report views on", kNoReason, [&](CRepMan& m) {
        m.ShowReportViewsOn();
        return 0;
    });
}

int32_t repman_show_report_views_off(void) {
    return WithManager("show report views off", kNoReason, [&](CRepMan& m) {
        m.ShowReportViewsOff();
        return 0;
    });
}

int32_t repman_set_accounting_info(const char* service, const char* location, const char* medium,
                                   const char* comments) {
    return WithManager("set accounting info", kNoReason, [&](CRepMan& m) {
        // The two arrays run in parallel, so the refusal can name the argument: a null medium is
        // reported as "null pointer for medium". All four are tested before the manager is called,
        // so one null pointer leaves the stored texts unchanged.
        const char* const given[4] = {service, location, medium, comments};
        const char* const names[4] = {"service", "location", "medium", "comments"};
        for (int i = 0; i < 4; ++i) {
            if (given[i] == nullptr) return RefuseNull("set accounting info", names[i]);
        }
        const CString texts[4] = {service, location, medium, comments};
        return m.SetAccountingInfo(texts);
    });
}

int32_t repman_get_accounting_info(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager("get accounting info", kNoReason, [&](CRepMan& m) {
        CString texts[4];
        if (m.GetAccountingInfo(texts) != 0) return -1;
        // Four texts are put out whatever they hold, so the count is 4, and four empty ones still
        // need 4 bytes for their terminators.
        return PutList("get accounting info", texts, 4, buffer, size, needed, count);
    });
}

int32_t repman_write_accounting_record(const char* short_text, const char* first_text, double first_time,
                                       double second_time, int32_t number, const char* second_text,
                                       const char* third_text, const char* fourth_text, const char* fifth_text,
                                       const char* comment_prefix) {
    return WithManager("write accounting record", kNoReason, [&](CRepMan& m) {
        // Only short_text and comment_prefix are required. The other texts are passed on as given,
        // so a null among them reaches the manager.
        if (short_text == nullptr) return RefuseNull("write accounting record", "short_text");
        if (comment_prefix == nullptr) return RefuseNull("write accounting record", "comment_prefix");
        // The manager takes the times by pointer; these locals last until the call has returned.
        const mTime first(first_time);
        const mTime second(second_time);
        return m.WriteAccountingRecord(short_text, first_text, &first, &second, number, second_text, third_text,
                                       fourth_text, fifth_text, comment_prefix);
    });
}

int32_t repman_set_index_headers(const char* header1, const char* header2, const char* header3,
                                 const char* header4, const char* header5) {
    return WithManager("set index headers", kNoReason, [&](CRepMan& m) {
        const char* const given[5] = {header1, header2, header3, header4, header5};
        for (int i = 0; i < 5; ++i) {
            // Headers are counted from 1 in the reason, as in the parameter names: a null header1,
            // at index 0, is reported as "header 1".
            if (given[i] == nullptr) return RefuseNull("set index headers", "header " + Decimal(i + 1));
        }
        return m.SetIndexHeaders(header1, header2, header3, header4, header5);
    });
}

int32_t repman_get_index_headers(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager("get index headers", kNoReason, [&](CRepMan& m) {
        CString headers[5];
        if (m.GetIndexHeaders(headers) != 0) return -1;
        return PutList("get index headers", headers, 5, buffer, size, needed, count);
    });
}

int32_t repman_set_storage_data_gap(int32_t seconds) {
    // No range is checked here: the number goes to the manager as it is, and its status becomes
    // the answer.
    return WithManager("set storage data gap", kNoReason, [&](CRepMan& m) { return m.SetStorageDataGap(seconds); });
}

int32_t repman_get_storage_data_gap(int32_t* seconds) {
    return WithManager("get storage data gap", kNoReason, [&](CRepMan& m) {
        // The conditional evaluates just one side, so `seconds` is dereferenced only when it is
        // not null. The manager writes into the host's variable directly, without a local between
        // them.
        return seconds == nullptr ? RefuseNull("get storage data gap", "seconds") : m.GetStorageDataGap(*seconds);
    });
}

int32_t repman_set_index_update(int32_t minutes) {
    return WithManager("set index update", kNoReason, [&](CRepMan& m) { return m.SetIndexUpdate(minutes); });
}

int32_t repman_get_index_update(int32_t* minutes) {
    return WithManager("get index update", kNoReason, [&](CRepMan& m) {
        return minutes == nullptr ? RefuseNull("get index update", "minutes") : m.GetIndexUpdate(*minutes);
    });
}

int32_t repman_set_index_path(const char* path) {
    return WithManager("set index path", kNoReason, [&](CRepMan& m) {
        return path == nullptr ? RefuseNull("set index path", "path") : m.SetIndexPath(path);
    });
}

int32_t repman_get_index_path(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager("get index path", kNoReason, [&](CRepMan& m) {
        CString path;
        if (m.GetIndexPath(path) != 0) return -1;
        return PutText("get index path", path, buffer, size, needed);
    });
}

int32_t repman_set_index_extensions(const char* const* patterns, int32_t count) {
    constexpr std::string_view op = "set index extensions";
    return WithManager(op, kNoReason, [&](CRepMan& m) {
        // Comes before the cast to std::size_t, in which -1 would turn into a huge number for
        // reserve.
        if (count < 0) return Refuse(op, "negative count " + Decimal(count));
        // A count of 0 is accepted with a null array and passes an empty list to the manager.
        if (count > 0 && patterns == nullptr) return RefuseNull(op, "patterns (count " + Decimal(count) + ")");
        CStringArray list;
        list.reserve(static_cast<std::size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            // The list is complete before the manager sees it, so a null in the middle, reported
            // for example as "patterns[2]", changes none of the patterns in force.
            if (patterns[i] == nullptr) return RefuseNull(op, "patterns[" + Decimal(i) + "]");
            list.emplace_back(patterns[i]);
        }
        return m.SetIndexExtensions(std::move(list));
    });
}

int32_t repman_get_index_extensions(char* buffer, uint32_t size, uint32_t* needed, int32_t* count) {
    ClearOut(needed, count);
    return WithManager("get index extensions", kNoReason, [&](CRepMan& m) {
        CStringArray patterns;
        if (m.GetIndexExtensions(patterns) != 0) return -1;
        return PutList("get index extensions", patterns.data(), patterns.size(), buffer, size, needed, count);
    });
}

int32_t repman_generate_index(double time, const char* generator) {
    // Every write failure of the index records its own reason; a -1 without one is the switches.
    return WithManager("generate index", "both index switches are off (REPMAN_REPORT_STORAGE_INDEX and "
                       "REPMAN_REPORT_STORAGE_00INDEX)",
                       FailureCode::SwitchedOff, [&](CRepMan& m) {
                           // A null generator records its own reason, which keeps the fallback
                           // about the switches from being given for it.
                           return generator == nullptr ? RefuseNull("generate index", "generator")
                                                       : m.GenerateIndex(time, generator);
                       });
}

int32_t repman_generate_index_rehash(double time, const char* generator) {
    return WithManager("generate index", "both index switches are off (REPMAN_REPORT_STORAGE_INDEX and "
                       "REPMAN_REPORT_STORAGE_00INDEX)",
                       [&](CRepMan& m) {
                           return generator == nullptr ? RefuseNull("generate index", "generator")
                                                       : m.GenerateIndexRehash(time, generator);
                       });
}

int32_t repman_set_index_json(int32_t on) {
    // Any number other than 0 switches it on, so 1, 2 and -1 mean the same; the getter answers
    // only 0 or 1.
    return WithManager("set index json", kNoReason, [&](CRepMan& m) { return m.SetIndexJson(on != 0); });
}

int32_t repman_get_index_json(int32_t* on) {
    return WithManager("get index json", kNoReason, [&](CRepMan& m) {
        if (on == nullptr) return RefuseNull("get index json", "on");
        bool value = false;
        if (m.GetIndexJson(value) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_set_index_checksums(const char* kinds) {
    // An unknown kind is refused with the kinds accepted, by the manager itself.
    return WithManager("set index checksums", kNoReason, [&](CRepMan& m) {
        return kinds == nullptr ? RefuseNull("set index checksums", "kinds") : m.SetIndexChecksums(kinds);
    });
}

int32_t repman_get_index_checksums(char* buffer, uint32_t size, uint32_t* needed) {
    ClearOut(needed);
    return WithManager("get index checksums", kNoReason, [&](CRepMan& m) {
        CString kinds;
        if (m.GetIndexChecksums(kinds) != 0) return -1;
        return PutText("get index checksums", kinds, buffer, size, needed);
    });
}

int32_t repman_set_index_progress(repman_progress_function function, void* context) {
    return WithManager("set index progress", kNoReason, [&](CRepMan& m) {
        std::lock_guard lock(g_progressMutex);
        // Function and context change together under the lock, so CallProgress cannot pair a new
        // function with an old context. A null function also takes the adapter away from the
        // manager.
        g_progress = {function, context};
        // The manager calls the adapter, which calls the host's function in the C convention.
        return m.SetIndexProgress(function != nullptr ? &CallProgress : nullptr, nullptr);
    });
}

int32_t repman_last_index_rows(const char* file_name, int64_t* rows) {
    return WithManager("last index rows", kNoReason, [&](CRepMan& m) {
        if (file_name == nullptr) return RefuseNull("last index rows", "file_name");
        if (rows == nullptr) return RefuseNull("last index rows", "rows");
        int64_t value = 0;
        if (m.GetLastIndexRows(file_name, value) != 0) {
            // Replaces whatever the manager recorded with NotFound and the file's name.
            // WithManager then finds a filled record and leaves it, and `rows` is not written.
            repman::platform::SetLastFailure(FailureCode::NotFound, "last index rows", file_name,
                                             "the last index run did not write it");
            return -1;
        }
        *rows = value;
        return 0;
    });
}

int32_t repman_last_index_hashed(int64_t* files, int64_t* bytes) {
    return WithManager("last index hashed", kNoReason, [&](CRepMan& m) {
        // Both results are required, and both are tested before the manager is given references to
        // them.
        if (files == nullptr) return RefuseNull("last index hashed", "files");
        if (bytes == nullptr) return RefuseNull("last index hashed", "bytes");
        return m.GetLastIndexHashed(*files, *bytes);
    });
}

int32_t repman_set_index_compressed(int32_t on) {
    return WithManager("set index compressed", kNoReason, [&](CRepMan& m) { return m.SetIndexCompressed(on != 0); });
}

int32_t repman_get_index_compressed(int32_t* on) {
    return WithManager("get index compressed", kNoReason, [&](CRepMan& m) {
        if (on == nullptr) return RefuseNull("get index compressed", "on");
        bool value = false;
        if (m.GetIndexCompressed(value) != 0) return -1;
        *on = value ? 1 : 0;
        return 0;
    });
}

int32_t repman_unsaved_changes(int32_t* count) {
    return WithManager("unsaved changes", kNoReason, [&](CRepMan& m) {
        // The manager returns the number itself and no status, so a null pointer is the only
        // failure this operation reports on its own; the others come from WithManager.
        if (count == nullptr) return RefuseNull("unsaved changes", "count");
        *count = m.UnsavedChanges();
        return 0;
    });
}

}  // extern "C"
