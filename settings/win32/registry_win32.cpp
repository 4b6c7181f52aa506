// Settings store backend on the Windows registry: a section is the key
// HKEY_CURRENT_USER\Software\repman\<section>, so "Reports\" + client name is a subkey of
// "Reports", as an administrator expects to find it. Texts are REG_SZ values, truth values and
// integers REG_DWORD; a missing value or one of another type reads as the default.
//
// REPMAN_SETTINGS, when set, names another key below HKEY_CURRENT_USER to use instead of
// "Software\repman" (the tests give every run its own key this way).
//
// The registry has no transactions, so a store object collects its writes and deletes and
// applies them when it is released (or committed): an operation that fails or is cut short before
// then leaves nothing half written. Reads see the store object's own pending writes. The registry
// key is absolute by nature, so the location is the root key and nothing the current directory
// moves; each open looks the root key up again.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// Before <windows.h>, whose A/W macros would rename the seam's own functions.
#include "platform/platform.h"
#include "platform/store_location.h"
#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/registry.h"

namespace repman::settings {
namespace {

// The key below HKEY_CURRENT_USER, by the rule every part shares. A name given is used whatever
// its length: one the registry cannot take makes the store unavailable, and the default key is
// never used in its place.
std::string RootKey() { return platform::SettingsStoreLocation(); }

// Value names compare without letter case in the registry.
std::string Folded(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
}

struct PendingValue {
    std::string name;                 // as the writer spelled it
    std::optional<DWORD> type;        // none: delete
    std::string text;                 // REG_SZ
    DWORD number = 0;                 // REG_DWORD
};

class Win32Registry final : public Registry {
public:
    Win32Registry(HKEY key, std::string path) : m_key(key), m_path(std::move(path)) {}

    ~Win32Registry() override {
        Commit();
        ::RegCloseKey(m_key);
    }

    bool Commit() override {
        if (m_done) return false;
        m_done = true;
        bool ok = true;
        for (const auto& [folded, value] : m_pending) {
            LONG result = ERROR_SUCCESS;
            if (!value.type) {
                result = ::RegDeleteValueA(m_key, value.name.c_str());
                if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
            } else if (*value.type == REG_SZ) {
                result = ::RegSetValueExA(m_key, value.name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(value.text.c_str()),
                                          static_cast<DWORD>(value.text.size() + 1));
            } else {
                result = ::RegSetValueExA(m_key, value.name.c_str(), 0, REG_DWORD,
                                          reinterpret_cast<const BYTE*>(&value.number), sizeof value.number);
            }
            if (result != ERROR_SUCCESS) {
                ok = false;
                platform::LogFailure("settings store", "HKEY_CURRENT_USER\\" + m_path + " value " + value.name,
                                     platform::SystemError{0, static_cast<unsigned long>(result)});
            }
        }
        m_pending.clear();
        return ok;
    }

    bool Failed() const override { return false; }

    bool Holds(const std::string& name, ValueKind kind) override {
        if (const PendingValue* p = Pending(name)) {
            return p->type && *p->type == (kind == ValueKind::Text ? DWORD{REG_SZ} : DWORD{REG_DWORD});
        }
        if (kind != ValueKind::Text) return ReadDword(name).has_value();
        DWORD type = 0;
        return ::RegQueryValueExA(m_key, name.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS &&
               type == REG_SZ;
    }

    bool Exists(const std::string& name) override {
        if (const PendingValue* p = Pending(name)) return p->type.has_value();
        return ::RegQueryValueExA(m_key, name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }

    std::map<int32_t, std::string> ReadNumbered(const std::string& prefix, int32_t limit) override {
        std::map<int32_t, std::string> values;
        const std::string folded = Folded(prefix);
        const auto indexOf = [&](const std::string& name, int32_t& index) {
            if (name.size() <= prefix.size() || Folded(name.substr(0, prefix.size())) != folded) return false;
            const std::string digits = name.substr(prefix.size());
            if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return false;
            long long number = 0;
            for (const char c : digits) {
                if (c < '0' || c > '9') return false;
                number = number * 10 + (c - '0');
            }
            if (number >= limit) return false;
            index = static_cast<int32_t>(number);
            return true;
        };
        // One pass over the key's values; the names are at most 16383 characters long.
        std::vector<char> name(16384);
        for (DWORD i = 0;; ++i) {
            DWORD length = static_cast<DWORD>(name.size());
            DWORD type = 0;
            const LONG result = ::RegEnumValueA(m_key, i, name.data(), &length, nullptr, &type, nullptr, nullptr);
            if (result == ERROR_NO_MORE_ITEMS) break;
            if (result != ERROR_SUCCESS) continue;
            const std::string text(name.data(), length);
            int32_t index = 0;
            if (Pending(text) == nullptr && indexOf(text, index)) values[index] = ReadString(text, std::string());
        }
        for (const auto& [key, value] : m_pending) {
            int32_t index = 0;
            if (value.type && indexOf(value.name, index)) values[index] = *value.type == REG_SZ ? value.text : "";
        }
        return values;
    }

    std::string ReadString(const std::string& name, const std::string& defaultValue) override {
        if (const PendingValue* p = Pending(name)) {
            return p->type && *p->type == REG_SZ ? p->text : defaultValue;
        }
        DWORD type = 0;
        DWORD size = 0;
        if (::RegQueryValueExA(m_key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            return defaultValue;
        }
        // The value may change between the two calls; ask again while it grows.
        std::vector<char> data;
        LONG result = ERROR_MORE_DATA;
        while (result == ERROR_MORE_DATA) {
            data.assign(size + 1, '\0');
            size = static_cast<DWORD>(data.size());
            result = ::RegQueryValueExA(m_key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                        &size);
        }
        if (result != ERROR_SUCCESS || type != REG_SZ) return defaultValue;
        // A stored text may or may not carry its terminator.
        std::size_t length = size;
        while (length > 0 && data[length - 1] == '\0') --length;
        return std::string(data.data(), length);
    }

    bool WriteString(const std::string& name, const std::string& value) override {
        PendingValue& p = m_pending[Folded(name)];
        p = PendingValue{name, DWORD{REG_SZ}, value, 0};
        return true;
    }

    bool ReadBool(const std::string& name, bool defaultValue) override {
        const std::optional<DWORD> value = ReadDword(name);
        return value ? *value != 0 : defaultValue;
    }

    bool WriteBool(const std::string& name, bool value) override {
        return WriteDword(name, value ? 1u : 0u);
    }

    int32_t ReadInt(const std::string& name, int32_t defaultValue) override {
        const std::optional<DWORD> value = ReadDword(name);
        return value ? static_cast<int32_t>(*value) : defaultValue;
    }

    bool WriteInt(const std::string& name, int32_t value) override {
        return WriteDword(name, static_cast<DWORD>(value));
    }

    bool Delete(const std::string& name) override {
        PendingValue& p = m_pending[Folded(name)];
        p = PendingValue{name, std::nullopt, {}, 0};
        return true;
    }

private:
    const PendingValue* Pending(const std::string& name) const {
        const auto it = m_pending.find(Folded(name));
        return it == m_pending.end() ? nullptr : &it->second;
    }

    std::optional<DWORD> ReadDword(const std::string& name) {
        if (const PendingValue* p = Pending(name)) {
            if (p->type && *p->type == REG_DWORD) return p->number;
            return std::nullopt;
        }
        DWORD type = 0;
        DWORD number = 0;
        DWORD size = sizeof number;
        if (::RegQueryValueExA(m_key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD || size != sizeof number) {
            return std::nullopt;
        }
        return number;
    }

    bool WriteDword(const std::string& name, DWORD value) {
        PendingValue& p = m_pending[Folded(name)];
        p = PendingValue{name, DWORD{REG_DWORD}, {}, value};
        return true;
    }

    HKEY m_key;
    std::string m_path;  // below HKEY_CURRENT_USER, for the log
    bool m_done = false;
    std::map<std::string, PendingValue> m_pending;
};

}  // namespace

std::string Registry::Locate() {
    return RootKey();
}

Registry* Registry::Create(const std::string& section, int32_t /*modus*/, ErrorHandler /*errorHandler*/) {
    return Open(Locate(), section);
}

Registry* Registry::Open(const std::string& /*location*/, const std::string& section, Access access) {
    try {
        const std::string path = section.empty() ? RootKey() : RootKey() + "\\" + section;
        HKEY key = nullptr;
        // A load only queries a key that exists; one that does not is made as before, so the
        // section exists after the first load as it always has.
        if (access == Access::Read &&
            ::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            try {
                return new Win32Registry(key, path);
            } catch (...) {
                ::RegCloseKey(key);
                return nullptr;
            }
        }
        if (const LONG opened = ::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr); opened != ERROR_SUCCESS) {
            platform::LogFailure("open settings store", "HKEY_CURRENT_USER\\" + path, platform::SystemError{0, static_cast<unsigned long>(opened)});
            return nullptr;
        }
        try {
            return new Win32Registry(key, path);
        } catch (...) {
            ::RegCloseKey(key);
            return nullptr;
        }
    } catch (...) {
        return nullptr;
    }
}

}  // namespace repman::settings
