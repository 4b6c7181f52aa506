/*
 * Logs interface requests and registrations and answers by identifier: what RegisterInterface
 * stores, Application::GetInterface returns through Find.
 */
#include "host/host_objects.h"

namespace repman::host {

IXUnknown* Registrar::GetInterface(int32_t) { return nullptr; }

int32_t Registrar::Release() {
    m_calls.push_back("release");
    return 0;
}

int32_t Registrar::RegisterInterface(int32_t id, IXUnknown* object) {
    m_calls.push_back("register " + std::to_string(id));
    m_registrations.push_back({id, object});
    return 0;
}

IXUnknown* Registrar::Find(int32_t id) const {
    // Searches from the newest entry, so after two registrations under 389 the second object is
    // returned, even if it is null.
    for (auto it = m_registrations.rbegin(); it != m_registrations.rend(); ++it) {
        if (it->id == id) return it->object;
    }
    return nullptr;
}

IXUnknown* Application::GetInterface(int32_t id) {
    m_requests.push_back(id);
    if (id == kRegistrarInterfaceId) return m_offersRegistrar ? &m_registrar : nullptr;
    return m_registrar.Find(id);
}

}  // namespace repman::host
