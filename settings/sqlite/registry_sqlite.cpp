// Settings store backend on one SQLite database file: one row per section and value name, with
// the value's type. The file is REPMAN_SETTINGS, else $XDG_CONFIG_HOME/repman/settings.sqlite
// (~/.config when XDG_CONFIG_HOME is not set). Section and value names compare without letter
// case, as they do in the Windows registry.
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "settings/registry.h"

namespace repman::settings {
namespace {

enum ValueType : int { kText = 1, kBool = 2, kInt = 3 };

// Other processes may hold the store while they save; wait for them rather than fail.
// REPMAN_SETTINGS_WAIT_MS shortens (or lengthens) the wait, for tests of a busy store.
int BusyTimeoutMs() {
    if (const char* text = std::getenv("REPMAN_SETTINGS_WAIT_MS"); text && *text) {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0 && value <= 3600000) return static_cast<int>(value);
    }
    return 15000;
}

std::string StorePath() {
    if (const char* path = std::getenv("REPMAN_SETTINGS"); path && *path) return path;
    std::string base;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/repman/settings.sqlite";
}

class SqliteRegistry final : public Registry {
public:
    SqliteRegistry(sqlite3* db, std::string section) : m_db(db), m_section(std::move(section)) {}

    ~SqliteRegistry() override {
        Finalize(m_select);
        Finalize(m_upsert);
        Finalize(m_delete);
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close(m_db);
    }

    std::string ReadString(const std::string& name, const std::string& defaultValue) override {
        std::string value = defaultValue;
        Select(name, kText, [&](sqlite3_stmt* s) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
            value.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 1)));
        });
        return value;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        return Upsert(name, kText, [&](sqlite3_stmt* s) {
            return sqlite3_bind_text(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        });
    }
    bool ReadBool(const std::string& name, bool defaultValue) override {
        bool value = defaultValue;
        Select(name, kBool, [&](sqlite3_stmt* s) { value = sqlite3_column_int64(s, 1) != 0; });
        return value;
    }
    bool WriteBool(const std::string& name, bool value) override {
        return Upsert(name, kBool, [&](sqlite3_stmt* s) { return sqlite3_bind_int(s, 4, value ? 1 : 0); });
    }
    int32_t ReadInt(const std::string& name, int32_t defaultValue) override {
        int32_t value = defaultValue;
        Select(name, kInt, [&](sqlite3_stmt* s) { value = static_cast<int32_t>(sqlite3_column_int64(s, 1)); });
        return value;
    }
    bool WriteInt(const std::string& name, int32_t value) override {
        return Upsert(name, kInt, [&](sqlite3_stmt* s) { return sqlite3_bind_int(s, 4, value); });
    }
    bool Delete(const std::string& name) override {
        if (!Prepare(m_delete, "DELETE FROM settings WHERE section = ?1 AND name = ?2")) return false;
        BindKey(m_delete, name);
        const bool ok = sqlite3_step(m_delete) == SQLITE_DONE;
        sqlite3_reset(m_delete);
        return ok;
    }

private:
    static void Finalize(sqlite3_stmt*& s) {
        if (s) sqlite3_finalize(s);
        s = nullptr;
    }
    bool Prepare(sqlite3_stmt*& s, const char* sql) {
        return s != nullptr || sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) == SQLITE_OK;
    }
    void BindKey(sqlite3_stmt* s, const std::string& name) {
        sqlite3_bind_text(s, 1, m_section.data(), static_cast<int>(m_section.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    }
    template <typename Take>
    void Select(const std::string& name, int type, Take take) {
        if (!Prepare(m_select, "SELECT type, value FROM settings WHERE section = ?1 AND name = ?2")) return;
        BindKey(m_select, name);
        if (sqlite3_step(m_select) == SQLITE_ROW && sqlite3_column_int(m_select, 0) == type) take(m_select);
        sqlite3_reset(m_select);
    }
    template <typename Bind>
    bool Upsert(const std::string& name, int type, Bind bind) {
        if (!Prepare(m_upsert,
                     "INSERT INTO settings(section, name, type, value) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(section, name) DO UPDATE SET type = excluded.type, value = excluded.value")) {
            return false;
        }
        BindKey(m_upsert, name);
        sqlite3_bind_int(m_upsert, 3, type);
        bool ok = bind(m_upsert) == SQLITE_OK && sqlite3_step(m_upsert) == SQLITE_DONE;
        sqlite3_reset(m_upsert);
        return ok;
    }

    sqlite3* m_db;
    std::string m_section;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
};

}  // namespace

Registry* Registry::Create(const std::string& section, int32_t /*modus*/, ErrorHandler /*errorHandler*/) {
    const std::string path = StorePath();
    if (path.empty()) return nullptr;
    std::error_code ignored;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ignored);

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, BusyTimeoutMs());
    // The write lock is taken up front: every store object may write, and a read lock that later
    // wants to write could not wait for another writer without deadlocking.
    const char* setup =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS settings("
        " section TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
        " type INTEGER NOT NULL, value, PRIMARY KEY(section, name));";
    if (sqlite3_exec(db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return nullptr;
    }
    return new SqliteRegistry(db, section);
}

}  // namespace repman::settings
