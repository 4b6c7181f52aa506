// The host's component model as the plug-in sees it.
//
// Interfaces are abstract classes without data and without a virtual destructor; the host calls
// their operations by position, so the order of declaration is part of the binary interface.
// Positions the host reserves for operations the plug-in never calls are filled with reserved
// operations so that the ones it does call keep their places.
#pragma once

#include "repman/types.h"

// Interface identifiers of the host's component model.
inline constexpr int32_t kRegistrarInterfaceId = 102;
inline constexpr int32_t kRepManInterfaceId = 389;

// Root of the component model.
class IXUnknown {
public:
    virtual IXUnknown* GetInterface(int32_t id) = 0;  // 0: another interface, or null
    virtual int32_t Release() = 0;                     // 1
protected:
    ~IXUnknown() = default;
};

// The application object and every object of the host's object tree.
class IXApp : public IXUnknown {
public:
    virtual void ReservedApp2() {}          // 2: reserved
    virtual const char* GetName() = 0;      // 3: the object's name, zero-terminated
protected:
    ~IXApp() = default;
};

// What the application object answers for kRegistrarInterfaceId.
class IXRegistrar : public IXUnknown {
public:
    // 2: makes `object` known to the host's components under `id`; the answer is not examined.
    virtual int32_t RegisterInterface(int32_t id, IXUnknown* object) = 0;
protected:
    ~IXRegistrar() = default;
};

// The instrument view of a host object, reached by a run-time cross-cast from IXApp.
class IXInstrument {
public:
    virtual void ReservedInstrument0() {}   // 0 to 11: reserved
    virtual void ReservedInstrument1() {}
    virtual void ReservedInstrument2() {}
    virtual void ReservedInstrument3() {}
    virtual void ReservedInstrument4() {}
    virtual void ReservedInstrument5() {}
    virtual void ReservedInstrument6() {}
    virtual void ReservedInstrument7() {}
    virtual void ReservedInstrument8() {}
    virtual void ReservedInstrument9() {}
    virtual void ReservedInstrument10() {}
    virtual void ReservedInstrument11() {}
    virtual CString GetLabel() = 0;          // 12: the instrument's label
protected:
    ~IXInstrument() = default;
};

// The host's concrete object class that carries the parent link of the object tree. The plug-in
// recognises it by run-time type identification; an object of any other class has no parent.
// Everything is inline so that host and plug-in need no shared symbol for it.
class CHostObject : public IXApp {
public:
    explicit CHostObject(IXApp* parent = nullptr) : m_parent(parent) {}
    virtual ~CHostObject() = default;

    IXApp* GetParent() const { return m_parent; }
    void SetParent(IXApp* parent) { m_parent = parent; }

private:
    IXApp* m_parent;
};
