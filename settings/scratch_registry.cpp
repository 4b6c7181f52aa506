// The scratch store as a table in memory. Every store object works on a copy of the table taken
// when it is opened and hands the values it changed back when it commits, so objects open at the
// same time see the table as of their start, as the file store's transactions do, and none waits
// for another.
#include "settings/scratch_registry.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/platform.h"

namespace repman::settings {
namespace {

struct Value {
    ValueKind kind = ValueKind::Text;
    std::string text;
    int64_t number = 0;
};

// Section and name without letter case, as the file store compares them.
using Key = std::pair<std::string, std::string>;
using Table = std::map<Key, Value>;

std::string Folded(const std::string& text) {
    std::string folded = text;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// The one scratch store of the process: the table of the location last opened. A store at
// another location (the next run's) starts empty.
struct Scratch {
    std::mutex mutex;
    std::string location;
    Table table;
};
Scratch& TheScratch() {
    static Scratch scratch;
    return scratch;
}

// The index of a plain decimal text as "%d" writes a number from 0 up: no sign, no leading zero.
bool PlainIndex(const std::string& text, std::size_t from, int64_t& index) {
    const std::size_t length = text.size() - from;
    if (length == 0 || length > 10 || (length > 1 && text[from] == '0')) return false;
    index = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        index = index * 10 + (text[i] - '0');
    }
    return true;
}

class ScratchRegistry final : public Registry {
public:
    ScratchRegistry(std::string location, const std::string& section, Access access)
        : m_location(std::move(location)), m_section(Folded(section)), m_access(access) {
        Scratch& scratch = TheScratch();
        std::lock_guard lock(scratch.mutex);
        if (scratch.location != m_location) {
            scratch.location = m_location;
            scratch.table.clear();
        }
        m_table = scratch.table;
    }
    ~ScratchRegistry() override {
        if (m_open) Commit();
    }

    std::string ReadString(const std::string& name, const std::string& defaultValue) override {
        const Value* value = Find(name, ValueKind::Text);
        return value ? value->text : defaultValue;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        return Write(name, {ValueKind::Text, value, 0});
    }
    bool ReadBool(const std::string& name, bool defaultValue) override {
        const Value* value = Find(name, ValueKind::Bool);
        return value ? value->number != 0 : defaultValue;
    }
    bool WriteBool(const std::string& name, bool value) override {
        return Write(name, {ValueKind::Bool, {}, value ? 1 : 0});
    }
    int32_t ReadInt(const std::string& name, int32_t defaultValue) override {
        const Value* value = Find(name, ValueKind::Int);
        return value ? static_cast<int32_t>(value->number) : defaultValue;
    }
    bool WriteInt(const std::string& name, int32_t value) override {
        return Write(name, {ValueKind::Int, {}, value});
    }
    bool Delete(const std::string& name) override {
        if (!Writable()) return false;
        const Key key{m_section, Folded(name)};
        m_table.erase(key);
        m_changed.insert(key);
        return true;
    }
    bool Holds(const std::string& name, ValueKind kind) override { return Find(name, kind) != nullptr; }
    bool Exists(const std::string& name) override {
        return m_open && m_table.count({m_section, Folded(name)}) != 0;
    }

    std::map<int32_t, std::string> ReadNumbered(const std::string& prefix, int32_t limit) override {
        std::map<int32_t, std::string> values;
        if (!m_open) return values;
        const std::string folded = Folded(prefix);
        for (auto it = m_table.lower_bound({m_section, folded}); it != m_table.end(); ++it) {
            const auto& [section, name] = it->first;
            if (section != m_section || name.compare(0, folded.size(), folded) != 0) break;
            int64_t index = 0;
            if (!PlainIndex(name, folded.size(), index) || index >= limit) continue;
            std::string& value = values[static_cast<int32_t>(index)];
            if (it->second.kind == ValueKind::Text) value = it->second.text;
        }
        return values;
    }

    bool Failed() const override { return m_failed; }

    bool Commit() override {
        if (!m_open) return false;
        m_open = false;
        if (m_failed) return false;
        Scratch& scratch = TheScratch();
        std::lock_guard lock(scratch.mutex);
        // A store of a later run took its place meanwhile: what this object wrote belongs to no one.
        if (scratch.location != m_location) return true;
        for (const Key& key : m_changed) {
            const auto it = m_table.find(key);
            if (it == m_table.end()) {
                scratch.table.erase(key);
            } else {
                scratch.table[key] = it->second;
            }
        }
        return true;
    }

private:
    const Value* Find(const std::string& name, ValueKind kind) const {
        if (!m_open) return nullptr;
        const auto it = m_table.find({m_section, Folded(name)});
        return it != m_table.end() && it->second.kind == kind ? &it->second : nullptr;
    }

    bool Writable() {
        if (!m_open || m_failed) return false;
        if (m_access == Access::Write) return true;
        // As the file store opened for reading answers a write: refused, and nothing of the
        // object counts any more.
        platform::LogFailure("settings store", m_location + " [" + m_section + "]", "it is opened for reading",
                             platform::FailureCode::ReadOnly);
        m_failed = true;
        m_open = false;
        return false;
    }

    bool Write(const std::string& name, Value value) {
        if (!Writable()) return false;
        Key key{m_section, Folded(name)};
        m_table[key] = std::move(value);
        m_changed.insert(std::move(key));
        return true;
    }

    std::string m_location;
    std::string m_section;
    Access m_access;
    Table m_table;
    std::set<Key> m_changed;
    bool m_open = true;
    bool m_failed = false;
};

}  // namespace

bool IsScratchStore(const std::string& location) {
    const char* scratch = std::getenv("REPMAN_SETTINGS_SCRATCH");
    return scratch && *scratch && std::filesystem::path(scratch).lexically_normal() == location;
}

Registry* OpenScratchStore(const std::string& location, const std::string& section, Registry::Access access) {
    return new ScratchRegistry(location, section, access);
}

}  // namespace repman::settings
