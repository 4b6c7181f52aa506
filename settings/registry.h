// The settings store: named values in sections.
//
// A store object is opened on one section with Registry::Create and released with
// Object::Destruct. All reads and writes of one store object form one transaction, committed when
// it is released, so a save is all or nothing. A value of another type than the one asked for
// reads as the default.
#pragma once

#include <cstdint>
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

// A store opened on one section.
class Registry : public Object, public ARegistry {
public:
    // A new store object on `section`, or null when the store cannot be opened.
    static Registry* Create(const std::string& section, int32_t modus, ErrorHandler errorHandler);
};

}  // namespace repman::settings
