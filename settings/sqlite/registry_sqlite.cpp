// Settings store backend on one SQLite database file: one row per section and value name, with
// the value's type, in the file that platform::SettingsStoreLocation names. Section and value
// names compare without letter case, as they do in the Windows registry.
//
// A store object opened for writing is one transaction that holds the write lock from its start;
// one opened for reading (a load) is a read transaction on a file opened read-only, so a load
// writes nothing and a read-only store loads without a word. The first statement
// that fails rolls it back at once: SQLite may already have rolled back on its own (a full disk),
// and a statement after that would otherwise be committed by itself.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/store_location.h"
#include "settings/registry.h"
#include "settings/scratch_registry.h"

namespace repman::settings {
namespace {

enum ValueType : int { kText = 1, kBool = 2, kInt = 3 };

// For a lookup that takes a value of whatever type it has.
constexpr int kAnyType = -1;

int TypeOf(ValueKind kind) {
    switch (kind) {
        case ValueKind::Text: return kText;
        case ValueKind::Bool: return kBool;
        case ValueKind::Int: return kInt;
    }
    return 0;
}

// The index of a plain decimal text as "%d" writes a number from 0 up: no sign, no leading zero.
bool PlainIndex(const char* text, std::size_t length, int64_t& index) {
    if (length == 0 || length > 10 || (length > 1 && text[0] == '0')) return false;
    index = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        index = index * 10 + (text[i] - '0');
    }
    return true;
}

// Why the store failed, named as what it is, with what a person can do about it; SQLite's own
// words in brackets, for searching.
std::string FailureReason(sqlite3* db, const std::string& location) {
    const std::string said = db ? sqlite3_errmsg(db) : "out of memory";
    std::error_code ignored;
    switch (db ? sqlite3_errcode(db) : SQLITE_NOMEM) {
        case SQLITE_CORRUPT:
            return "it is damaged (" + said +
                   "); restore it from a backup, or move the file aside to start afresh with the built-in settings";
        case SQLITE_NOTADB:
            return "it is not a settings database (" + said +
                   "); move the file aside to start afresh, or point REPMAN_SETTINGS at the store";
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return "it is busy: another process held it for the whole wait (" + said + "); try again";
        case SQLITE_FULL:
            return "the disk is full (" + said + "); make room on it and try again";
        case SQLITE_READONLY:
            return "it is read-only (" + said + "); the file or its directory cannot be written";
        case SQLITE_CANTOPEN:
            if (std::filesystem::is_directory(location, ignored)) {
                return "it is a directory, not a settings database (" + said + "); point REPMAN_SETTINGS at a file";
            }
            return "it cannot be opened (" + said +
                   "); it must be a file this user may read and write, in a directory that exists or can be made";
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return "access to it is denied (" + said + ")";
        case SQLITE_IOERR:
            return "it cannot be read or written (" + said + "; a full disk or a file-size limit, a failing disk)";
        case SQLITE_NOMEM:
            return "not enough memory (" + said + ")";
        default:
            return said;
    }
}

// The kind of that failure, for the record's code.
platform::FailureCode FailureCode(sqlite3* db) {
    using platform::FailureCode;
    switch (db ? sqlite3_errcode(db) : SQLITE_NOMEM) {
        case SQLITE_CORRUPT: case SQLITE_NOTADB: return FailureCode::DamagedStore;
        case SQLITE_BUSY: case SQLITE_LOCKED: return FailureCode::Busy;
        case SQLITE_FULL: return FailureCode::NoSpace;
        case SQLITE_READONLY: return FailureCode::ReadOnly;
        case SQLITE_CANTOPEN: return FailureCode::StoreUnavailable;
        case SQLITE_PERM: case SQLITE_AUTH: return FailureCode::Permission;
        case SQLITE_NOMEM: return FailureCode::NoMemory;
        default: return FailureCode::Io;
    }
}

class SqliteRegistry final : public Registry {
public:
    SqliteRegistry(sqlite3* db, std::string section)
        : m_db(db), m_section(std::move(section)), m_deadline(StoreDeadline::Current()) {
        sqlite3_busy_handler(m_db, &SqliteRegistry::OnBusy, this);
    }

    ~SqliteRegistry() override {
        if (m_open) Commit();
        sqlite3_close(m_db);
    }

    // For writing: takes the write lock and makes the table. For reading: a read transaction, in
    // which a store that has no table yet holds nothing. False when the store cannot be had.
    bool Begin(Registry::Access access) {
        // The write lock is taken up front: a read lock that later wants to write could not wait
        // for another writer without deadlocking.
        const char* setup =
            "BEGIN IMMEDIATE;"
            "CREATE TABLE IF NOT EXISTS settings("
            " section TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
            " type INTEGER NOT NULL, value, PRIMARY KEY(section, name));";
        if (access == Registry::Access::Read) setup = "BEGIN;";
        if (sqlite3_exec(m_db, setup, nullptr, nullptr, nullptr) != SQLITE_OK) {
            Fail();
            return false;
        }
        m_open = true;
        if (access == Registry::Access::Read) {
            // The first read takes the read lock, waiting for a writer as every statement does.
            bool hasTable = false;
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'", -1,
                                   &s, nullptr) != SQLITE_OK) {
                Fail();
                return false;
            }
            const int step = sqlite3_step(s);
            hasTable = step == SQLITE_ROW;
            sqlite3_finalize(s);
            if (step != SQLITE_ROW && step != SQLITE_DONE) {
                Fail();
                return false;
            }
            m_empty = !hasTable;
            if (hasTable && !ReadSection()) return false;
        }
        return true;
    }

    std::string ReadString(const std::string& name, const std::string& defaultValue) override {
        std::string value = defaultValue;
        Select(name, kText, [&](const Row& row) { value = row.text; });
        return value;
    }
    bool WriteString(const std::string& name, const std::string& value) override {
        return Upsert(name, kText, [&](sqlite3_stmt* s) {
            return sqlite3_bind_text(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        });
    }
    bool ReadBool(const std::string& name, bool defaultValue) override {
        bool value = defaultValue;
        Select(name, kBool, [&](const Row& row) { value = row.number != 0; });
        return value;
    }
    bool WriteBool(const std::string& name, bool value) override {
        return Upsert(name, kBool, [&](sqlite3_stmt* s) { return sqlite3_bind_int(s, 4, value ? 1 : 0); });
    }
    int32_t ReadInt(const std::string& name, int32_t defaultValue) override {
        int32_t value = defaultValue;
        Select(name, kInt, [&](const Row& row) { value = static_cast<int32_t>(row.number); });
        return value;
    }
    bool WriteInt(const std::string& name, int32_t value) override {
        return Upsert(name, kInt, [&](sqlite3_stmt* s) { return sqlite3_bind_int(s, 4, value); });
    }
    bool Delete(const std::string& name) override {
        if (!Usable() || !Prepare(m_delete, "DELETE FROM settings WHERE section = ?1 AND name = ?2")) return false;
        BindKey(m_delete, name);
        return Finish(m_delete, sqlite3_step(m_delete) == SQLITE_DONE);
    }

    bool Holds(const std::string& name, ValueKind kind) override {
        bool holds = false;
        Select(name, TypeOf(kind), [&](const Row&) { holds = true; });
        return holds;
    }

    bool Exists(const std::string& name) override {
        bool exists = false;
        Select(name, kAnyType, [&](const Row&) { exists = true; });
        return exists;
    }

    std::map<int32_t, std::string> ReadNumbered(const std::string& prefix, int32_t limit) override {
        std::map<int32_t, std::string> values;
        sqlite3_stmt* s = nullptr;
        if (!Usable() || sqlite3_prepare_v2(m_db,
                                            "SELECT name, type, value FROM settings WHERE section = ?1 AND "
                                            "length(name) > ?3 AND substr(name, 1, ?3) = ?4 COLLATE NOCASE",
                                            -1, &s, nullptr) != SQLITE_OK) {
            if (Usable()) Fail();
            return values;
        }
        sqlite3_bind_text(s, 1, m_section.data(), static_cast<int>(m_section.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 3, static_cast<int>(prefix.size()));
        // Letter case does not count, as for names.
        sqlite3_bind_text(s, 4, prefix.data(), static_cast<int>(prefix.size()), SQLITE_TRANSIENT);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            const auto length = static_cast<std::size_t>(sqlite3_column_bytes(s, 0));
            int64_t index = 0;
            if (name == nullptr || !PlainIndex(name + prefix.size(), length - prefix.size(), index) ||
                index >= limit) {
                continue;
            }
            std::string& value = values[static_cast<int32_t>(index)];
            if (sqlite3_column_int(s, 1) != kText) continue;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            value.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
        }
        sqlite3_finalize(s);
        if (step != SQLITE_DONE) {
            Fail();
            values.clear();
        }
        return values;
    }

    bool Failed() const override { return m_failed; }

    bool Commit() override {
        if (!m_open) return false;
        FinalizeAll();
        m_open = false;
        if (m_failed) return false;
        if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
            Fail();
            return false;
        }
        return true;
    }

private:
    // Waits for other holders of the store, in short steps, until the operation's deadline.
    static int OnBusy(void* self, int /*count*/) {
        const auto deadline = static_cast<SqliteRegistry*>(self)->m_deadline;
        const auto now = StoreDeadline::Clock::now();
        if (now >= deadline) return 0;
        std::this_thread::sleep_for(std::min<StoreDeadline::Clock::duration>(deadline - now, std::chrono::milliseconds(5)));
        return 1;
    }

    bool Usable() const { return m_open && !m_failed && !m_empty; }

    // Ends the transaction with a rollback; nothing more runs on this object.
    void Fail() {
        platform::LogFailure("settings store", std::string(sqlite3_db_filename(m_db, "main")) + " [" + m_section + "]",
                             FailureReason(m_db, sqlite3_db_filename(m_db, "main")), FailureCode(m_db));
        FinalizeAll();
        m_failed = true;
        // A failed write may have ended the transaction already (and left its journal for the
        // next opener to roll back); otherwise it is rolled back here.
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void FinalizeAll() {
        for (sqlite3_stmt** s : {&m_select, &m_upsert, &m_delete}) {
            if (*s) sqlite3_finalize(*s);
            *s = nullptr;
        }
    }
    bool Prepare(sqlite3_stmt*& s, const char* sql) {
        if (s != nullptr || sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) == SQLITE_OK) return true;
        Fail();
        return false;
    }
    // Resets a statement after its step; a failed step ends the transaction.
    bool Finish(sqlite3_stmt* s, bool ok) {
        sqlite3_reset(s);
        if (!ok) Fail();
        return ok;
    }
    void BindKey(sqlite3_stmt* s, const std::string& name) {
        sqlite3_bind_text(s, 1, m_section.data(), static_cast<int>(m_section.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    }
    // The section's values as SQLite gives them from a statement "SELECT type, value ...".
    struct Row {
        int type = 0;
        std::string text;
        int64_t number = 0;
    };
    // Names as the column compares them (COLLATE NOCASE: ASCII letters without case).
    static std::string Folded(const char* text, std::size_t length) {
        std::string folded(text, length);
        for (char& c : folded) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return folded;
    }

    // A load asks for every value of the section, most of them twice (whether it is there with its
    // type, then the value): read once, in one statement of the read transaction, and looked up.
    bool ReadSection() {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT name, type, value FROM settings WHERE section = ?1", -1, &s, nullptr) !=
            SQLITE_OK) {
            Fail();
            return false;
        }
        sqlite3_bind_text(s, 1, m_section.data(), static_cast<int>(m_section.size()), SQLITE_TRANSIENT);
        std::map<std::string, Row> rows;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            Row row;
            row.type = sqlite3_column_int(s, 1);
            row.number = sqlite3_column_int64(s, 2);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            row.text.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            rows.emplace(Folded(name ? name : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 0))), std::move(row));
        }
        sqlite3_finalize(s);
        if (step != SQLITE_DONE) {
            Fail();
            return false;
        }
        m_rows = std::move(rows);
        m_sectionRead = true;
        return true;
    }

    template <typename Take>
    void Select(const std::string& name, int type, Take take) {
        if (m_sectionRead) {
            if (!Usable()) return;
            const auto it = m_rows.find(Folded(name.data(), name.size()));
            if (it != m_rows.end() && (type == kAnyType || it->second.type == type)) take(it->second);
            return;
        }
        if (!Usable() || !Prepare(m_select, "SELECT type, value FROM settings WHERE section = ?1 AND name = ?2")) {
            return;
        }
        BindKey(m_select, name);
        const int step = sqlite3_step(m_select);
        if (step == SQLITE_ROW && (type == kAnyType || sqlite3_column_int(m_select, 0) == type)) {
            Row row;
            row.type = sqlite3_column_int(m_select, 0);
            row.number = sqlite3_column_int64(m_select, 1);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_select, 1));
            row.text.assign(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(m_select, 1)));
            take(row);
        }
        Finish(m_select, step == SQLITE_ROW || step == SQLITE_DONE);
    }
    template <typename Bind>
    bool Upsert(const std::string& name, int type, Bind bind) {
        if (!Usable() ||
            !Prepare(m_upsert,
                     "INSERT INTO settings(section, name, type, value) VALUES(?1, ?2, ?3, ?4) "
                     "ON CONFLICT(section, name) DO UPDATE SET type = excluded.type, value = excluded.value")) {
            return false;
        }
        BindKey(m_upsert, name);
        sqlite3_bind_int(m_upsert, 3, type);
        const bool ok = bind(m_upsert) == SQLITE_OK && sqlite3_step(m_upsert) == SQLITE_DONE;
        return Finish(m_upsert, ok);
    }

    sqlite3* m_db;
    std::string m_section;
    StoreDeadline::Clock::time_point m_deadline;
    bool m_open = false;
    bool m_failed = false;
    bool m_empty = false;  // opened for reading on a store that holds no table yet
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_delete = nullptr;
    bool m_sectionRead = false;  // a read transaction's values are in m_rows
    std::map<std::string, Row> m_rows;
};

// The store, opened for reading, where no file is yet: it holds nothing and takes no write.
class EmptyRegistry final : public Registry {
public:
    std::string ReadString(const std::string&, const std::string& defaultValue) override { return defaultValue; }
    bool WriteString(const std::string&, const std::string&) override { return false; }
    bool ReadBool(const std::string&, bool defaultValue) override { return defaultValue; }
    bool WriteBool(const std::string&, bool) override { return false; }
    int32_t ReadInt(const std::string&, int32_t defaultValue) override { return defaultValue; }
    bool WriteInt(const std::string&, int32_t) override { return false; }
    bool Delete(const std::string&) override { return false; }
    bool Holds(const std::string&, ValueKind) override { return false; }
    bool Exists(const std::string&) override { return false; }
    std::map<int32_t, std::string> ReadNumbered(const std::string&, int32_t) override { return {}; }
    bool Failed() const override { return false; }
    bool Commit() override { return true; }
};

}  // namespace

std::string Registry::Locate() {
    const std::string path = platform::SettingsStoreLocation();
    if (path.empty()) return {};
    std::error_code error;
    const auto absolute = std::filesystem::absolute(path, error);
    return error ? std::string() : absolute.lexically_normal().string();
}

Registry* Registry::Open(const std::string& location, const std::string& section, Access access) {
    if (location.empty()) {
        return platform::LogFailure("open settings store", "(none)", "no store path: set REPMAN_SETTINGS or HOME",
                                    platform::FailureCode::StoreUnavailable),
               nullptr;
    }
    if (IsScratchStore(location)) return OpenScratchStore(location, section, access);
    sqlite3* db = nullptr;
    std::error_code ignored;
    const auto type = std::filesystem::status(location, ignored).type();
    if (access == Access::Read) {
        // A store that is not there yet holds nothing; reading it makes neither file nor directory.
        if (type == std::filesystem::file_type::not_found) return new EmptyRegistry();
    } else {
        const auto parent = std::filesystem::path(location).parent_path();
        if (!parent.empty()) std::filesystem::create_directories(parent, ignored);
    }
    // A directory in the store's place is named as one whatever the access (read-only, SQLite
    // calls it an I/O error).
    const bool readOnly = access == Access::Read && type != std::filesystem::file_type::directory;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(location.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        platform::LogFailure("open settings store", location, FailureReason(db, location), FailureCode(db));
        sqlite3_close(db);
        return nullptr;
    }
    auto* store = new SqliteRegistry(db, section);
    if (!store->Begin(access)) {
        delete store;
        return nullptr;
    }
    return store;
}

Registry* Registry::Create(const std::string& section, int32_t /*modus*/, ErrorHandler /*errorHandler*/) {
    return Open(Locate(), section);
}

}  // namespace repman::settings
