// The settings store: named values in sections.
//
// A store object is opened on one section with Registry::Create and released with
// Object::Destruct. All reads and writes of one store object form one transaction, committed when
// it is released (or by Commit), so a save is all or nothing: the first statement that fails rolls
// the whole transaction back, and the object does nothing more after it. A value of another type
// than the one asked for reads as the default.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace repman::settings {

using ErrorHandler = void (*)(const char* message);

// Root of the store library's objects.
class Object {
public:
    virtual ~Object() = default;
    // Releases a store object; it is not used again. Null is allowed.
    static void Destruct(Object* object) { delete object; }
};

// The abstract store interface.
class ARegistry {
public:
    enum Modus : int32_t {
        ReadWriteDelete = 1,  // good for reading, writing and deleting
    };

    virtual ~ARegistry() = default;
    virtual std::string ReadString(const std::string& name, const std::string& defaultValue) = 0;
    virtual bool WriteString(const std::string& name, const std::string& value) = 0;
    virtual bool ReadBool(const std::string& name, bool defaultValue) = 0;
    virtual bool WriteBool(const std::string& name, bool value) = 0;
    virtual int32_t ReadInt(const std::string& name, int32_t defaultValue) = 0;
    virtual bool WriteInt(const std::string& name, int32_t value) = 0;
    virtual bool Delete(const std::string& name) = 0;
};

enum class ValueKind { Text, Bool, Int };

// A store opened on one section.
class Registry : public Object, public ARegistry {
public:
    // A new store object on `section`, or null when the store cannot be opened.
    static Registry* Create(const std::string& section, int32_t modus, ErrorHandler errorHandler);

    // Where the store lies for this process now, in a form that a later change of the current
    // directory does not move (an absolute file path); empty when there is no store.
    static std::string Locate();
    // What a store object is opened for. One for reading starts no write transaction and creates
    // nothing: a store that does not exist yet reads as empty, and a read-only one reads as it is.
    // Its writes fail.
    enum class Access { Read, Write };
    // A new store object on `section` of the store at `location`, as Locate gave it, or null.
    static Registry* Open(const std::string& location, const std::string& section, Access access = Access::Write);

    // Whether the section holds `name` as a value of `kind`.
    virtual bool Holds(const std::string& name, ValueKind kind) = 0;
    // Whether the section holds a value called `name`, of any type.
    virtual bool Exists(const std::string& name) = 0;
    // The values named `prefix` followed by an index in plain decimal ("%d") below `limit`, by
    // index, as texts (a value of another type as an empty text): one pass over what the section
    // holds, whatever `limit` is.
    virtual std::map<int32_t, std::string> ReadNumbered(const std::string& prefix, int32_t limit) = 0;
    // Whether a statement failed, which rolled everything of this object back.
    virtual bool Failed() const = 0;
    // Ends the transaction now. True when everything written through this object is in the store;
    // the object does nothing more afterwards.
    virtual bool Commit() = 0;
};

// Bounds how long one operation waits, in total, for a store that other processes hold: every
// store object opened while it lives gives up at the same moment. Nested operations share the
// outermost one's deadline.
class StoreDeadline {
public:
    using Clock = std::chrono::steady_clock;
    StoreDeadline();
    ~StoreDeadline();
    StoreDeadline(const StoreDeadline&) = delete;
    StoreDeadline& operator=(const StoreDeadline&) = delete;

    // The running operation's deadline; outside any operation, one full wait from now.
    static Clock::time_point Current();
    // The wait of one operation: 15 s, or REPMAN_SETTINGS_WAIT_MS milliseconds (for tests).
    static std::chrono::milliseconds Wait();

private:
    bool m_outermost;
};

}  // namespace repman::settings
