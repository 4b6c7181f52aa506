// A small host object model: what the command-line host and the tests hand to the plug-in.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "repman/repman.h"

namespace repman::host {

// The registrar of an application object. It records every registration in order, and how often
// it was released.
class Registrar final : public IXRegistrar {
public:
    struct Registration {
        int32_t id;
        IXUnknown* object;
    };

    IXUnknown* GetInterface(int32_t id) override;
    int32_t Release() override;
    int32_t RegisterInterface(int32_t id, IXUnknown* object) override;

    // Every RegisterInterface and Release in the order they came ("register 389", "release").
    const std::vector<std::string>& Calls() const { return m_calls; }
    const std::vector<Registration>& Registrations() const { return m_registrations; }
    // The object registered last under `id`, or null.
    IXUnknown* Find(int32_t id) const;

private:
    std::vector<std::string> m_calls;
    std::vector<Registration> m_registrations;
};

// A named object of the host's object tree, with a parent link.
class HostNode : public CHostObject {
public:
    explicit HostNode(std::string name, IXApp* parent = nullptr)
        : CHostObject(parent), m_name(std::move(name)) {}

    IXUnknown* GetInterface(int32_t) override { return nullptr; }
    int32_t Release() override { return 0; }
    const char* GetName() override {
        ++m_getNameCalls;
        return m_name.c_str();
    }
    int GetNameCalls() const { return m_getNameCalls; }

private:
    std::string m_name;
    int m_getNameCalls = 0;
};

// An instrument: a host object with a label.
class Instrument final : public HostNode, public IXInstrument {
public:
    Instrument(std::string name, std::string label, IXApp* parent = nullptr)
        : HostNode(std::move(name), parent), m_label(std::move(label)) {}

    CString GetLabel() override {
        ++m_getLabelCalls;
        return m_label;
    }
    int GetLabelCalls() const { return m_getLabelCalls; }

private:
    std::string m_label;
    int m_getLabelCalls = 0;
};

// The application object. It answers kRegistrarInterfaceId with its registrar (unless made
// without one) and any other identifier with what was registered under it.
class Application final : public HostNode {
public:
    explicit Application(std::string name = "Host", bool offersRegistrar = true)
        : HostNode(std::move(name)), m_offersRegistrar(offersRegistrar) {}

    IXUnknown* GetInterface(int32_t id) override;
    Registrar& GetRegistrar() { return m_registrar; }
    // Every identifier GetInterface was asked for, in order.
    const std::vector<int32_t>& Requests() const { return m_requests; }

private:
    bool m_offersRegistrar;
    Registrar m_registrar;
    std::vector<int32_t> m_requests;
};

}  // namespace repman::host
