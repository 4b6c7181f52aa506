// The settings store as a manager loads and saves it, holding values nobody checked: any type for
// any known name, any count of patterns, gaps, huge texts, names and sections of others.
//
// Input: NUL-separated pieces, each one stored value "KIND[SECTION]NAME=VALUE" (the section part
// is optional, "Reports" by default; NAME "@n" is the n-th known name), or "client=NAME", which
// binds a client of that name after construction. KIND: 's' text, 'b' switch, 'i' number, 'r' a
// number field holding a real, 't' a number field holding text, 'n' a text field holding null,
// 'x' a text field holding a blob, a digit a type the store does not know. A text VALUE "*N*TEXT"
// is TEXT repeated to N bytes (at most 1 MiB). The store is a file of the target's own.
//
// Properties: constructing and destroying a manager (and binding the client) ends (libFuzzer's
// -timeout catches a load that walks a corrupt count); afterwards the store holds no more rows than
// before plus, for each section written, the key table and a pattern list no longer than the
// stored one or the default list; rows of other names and sections are untouched; and a second
// manager doing the same changes nothing at all (but for an empty list, stored as the count 0,
// which reads back as the default patterns: then a third one changes nothing).
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/private_environment.h"
#include "fuzz/property.h"
#include "host/host_objects.h"
#include "manager/repman.h"
#include "settings/keys.h"
#include "settings/registry.h"

namespace {

namespace keys = repman::settings;
using repman::fuzz::Pieces;
using repman::fuzz::PrivateEnvironment;

const PrivateEnvironment& Environment() {
    static const PrivateEnvironment environment;
    return environment;
}

// Every name the manager reads or writes, and some pattern entries, for "@n".
const std::vector<std::string>& KnownNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all(keys::kReportingNames.begin(), keys::kReportingNames.end());
        all.insert(all.end(), {keys::kRootPath, keys::kShowReportViews, keys::kUpdateXslScripts});
        all.insert(all.end(), keys::kAccountingNames.begin(), keys::kAccountingNames.end());
        all.insert(all.end(), keys::kIndexHeaderNames.begin(), keys::kIndexHeaderNames.end());
        all.insert(all.end(), {keys::kStorageDataGap, keys::kIndexUpdate, keys::kIndexPath, keys::kIndexExtensions});
        for (int i = 0; i < 12; ++i) all.push_back(keys::kIndexExtPrefix + std::to_string(i));
        all.push_back(std::string(keys::kIndexExtPrefix) + "2147483646");
        return all;
    }();
    return names;
}

// The values a save may write: the key table without its pattern entries.
constexpr std::size_t kKeyTableValues = keys::kReportingNames.size() + 3 + keys::kAccountingNames.size() +
                                        keys::kIndexHeaderNames.size() + 4;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool IsKeyTableName(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower.rfind(Lower(keys::kIndexExtPrefix), 0) == 0) return true;  // "Index Extensions" too
    const auto& known = KnownNames();
    return std::any_of(known.begin(), known.end(), [&](const std::string& k) { return Lower(k) == lower; });
}

struct Row {
    std::string section, name;
    int64_t type;
    std::string value;  // storage class and bytes
    bool operator==(const Row&) const = default;
};

class Store {
public:
    Store() {
        if (sqlite3_open_v2(Environment().StoreFile().c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            std::abort();
        }
    }
    ~Store() { sqlite3_close(m_db); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    }
    // Binds the value as `kind` says and stores the row, replacing one of the same key.
    void Put(const std::string& section, const std::string& name, char kind, const std::string& value) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "INSERT OR REPLACE INTO settings(section, name, type, value) VALUES(?1, ?2, ?3, ?4)",
                               -1, &s, nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_bind_text(s, 1, section.data(), static_cast<int>(section.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        const long long number = std::strtoll(value.c_str(), nullptr, 10);
        int type = 1;
        switch (kind) {
            case 's': sqlite3_bind_text(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
            case 'b': type = 2; sqlite3_bind_int64(s, 4, number); break;
            case 'i': type = 3; sqlite3_bind_int64(s, 4, number); break;
            case 'r': type = 3; sqlite3_bind_double(s, 4, std::strtod(value.c_str(), nullptr)); break;
            case 't': type = 3; sqlite3_bind_text(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
            case 'n': sqlite3_bind_null(s, 4); break;
            case 'x': sqlite3_bind_blob(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT); break;
            default:
                type = kind - '0';
                sqlite3_bind_text(s, 4, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
                break;
        }
        sqlite3_bind_int(s, 3, type);
        if (sqlite3_step(s) != SQLITE_DONE) std::abort();
        sqlite3_finalize(s);
    }
    std::vector<Row> Rows() {
        std::vector<Row> rows;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT section, name, type, typeof(value) || ':' || CAST(value AS BLOB) "
                                     "FROM settings ORDER BY section, name", -1, &s, nullptr) != SQLITE_OK) {
            std::abort();
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto text = [&](int column) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(s, column));
                return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
            };
            rows.push_back({text(0), text(1), sqlite3_column_int64(s, 2), text(3)});
        }
        sqlite3_finalize(s);
        return rows;
    }

private:
    sqlite3* m_db = nullptr;
};

std::string TextValue(const std::string& value) {
    if (value.size() < 3 || value[0] != '*') return value;
    const auto star = value.find('*', 1);
    if (star == std::string::npos) return value;
    const std::size_t length = std::min<std::size_t>(std::strtoull(value.c_str() + 1, nullptr, 10), 1u << 20);
    const std::string unit = star + 1 < value.size() ? value.substr(star + 1) : "x";
    std::string text;
    text.reserve(length);
    while (text.size() < length) text.append(unit, 0, std::min(unit.size(), length - text.size()));
    return text;
}

// What is left of the store when the manager's own names in the sections it wrote are taken out.
std::vector<Row> OthersOf(const std::vector<Row>& rows, const std::set<std::string>& written) {
    std::vector<Row> others;
    for (const Row& row : rows) {
        if (!written.count(Lower(row.section)) || !IsKeyTableName(row.name)) others.push_back(row);
    }
    return others;
}

std::string Listing(const std::vector<Row>& rows) {
    std::string out;
    for (const Row& row : rows) {
        out += row.section + " | " + row.name + " | " + std::to_string(row.type) + " | " +
               row.value.substr(0, 80) + (row.value.size() > 80 ? "..." : "") + "\n";
    }
    return out;
}

void RunManager(const std::string* client) {
    CRepMan manager;
    if (client) {
        repman::host::HostNode node(*client);
        manager.SetClient(&node);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const auto& environment = Environment();
    std::error_code ignored;
    std::filesystem::remove(environment.StoreFile(), ignored);
    std::filesystem::remove(environment.StoreFile().string() + "-journal", ignored);
    // The table as the store makes it.
    if (auto* made = keys::Registry::Open(keys::Registry::Locate(), keys::kDefaultSection)) {
        made->Commit();
        keys::Object::Destruct(made);
    }

    const Pieces pieces(data, size);
    std::string client;
    bool bound = false;
    {
        Store store;
        store.Exec("BEGIN");
        for (std::size_t i = 0; i < pieces.Count(); ++i) {
            const std::string& piece = pieces[i];
            if (piece.rfind("client=", 0) == 0) {
                client = piece.substr(7);
                bound = true;
                continue;
            }
            const auto equals = piece.find('=');
            if (piece.size() < 2 || equals == std::string::npos) continue;
            std::string section = keys::kDefaultSection;
            std::string name = piece.substr(1, equals - 1);
            if (name.size() > 1 && name[0] == '[') {
                const auto close = name.find(']');
                if (close == std::string::npos) continue;
                section = name.substr(1, close - 1);
                name.erase(0, close + 1);
            }
            if (name.size() > 1 && name[0] == '@') {
                name = KnownNames()[std::strtoul(name.c_str() + 1, nullptr, 10) % KnownNames().size()];
            }
            const char kind = piece[0];
            if (!std::isdigit(static_cast<unsigned char>(kind)) && std::string("sbirtnx").find(kind) == std::string::npos) {
                continue;
            }
            const std::string value = piece.substr(equals + 1);
            store.Put(section, name, kind, kind == 'b' || kind == 'i' || kind == 'r' ? value : TextValue(value));
        }
        store.Exec("COMMIT");
    }

    Store store;
    const std::vector<Row> before = store.Rows();
    RunManager(bound ? &client : nullptr);
    const std::vector<Row> after = store.Rows();

    // The sections a manager writes: its default one, and the client's.
    std::set<std::string> written = {Lower(keys::kDefaultSection)};
    if (bound) written.insert(Lower(keys::kClientSectionPrefix + client));
    std::size_t storedEntries = 0;
    for (const Row& row : before) {
        if (Lower(row.name).rfind(Lower(keys::kIndexExtPrefix), 0) == 0) ++storedEntries;
    }
    const std::size_t longestList = std::max(keys::kDefaultIndexExtensions.size(), storedEntries + 1);
    const std::size_t bound_ = before.size() + written.size() * (kKeyTableValues + longestList);
    REPMAN_PROPERTY(after.size() <= bound_, {"client", client}, {"before", Listing(before)}, {"after", Listing(after)});
    REPMAN_PROPERTY(OthersOf(after, written) == OthersOf(before, written), {"client", client},
                    {"before", Listing(before)}, {"after", Listing(after)});

    RunManager(bound ? &client : nullptr);
    const std::vector<Row> again = store.Rows();
    if (again != after) {
        // The one change a second manager may make: an empty list is stored as the count 0, which
        // reads back as the default patterns, and those are then saved. A third changes nothing.
        const bool emptyList = std::any_of(after.begin(), after.end(), [&](const Row& row) {
            return written.count(Lower(row.section)) && Lower(row.name) == Lower(keys::kIndexExtensions) &&
                   row.type == 3 && row.value == "integer:0";
        });
        REPMAN_PROPERTY(emptyList && OthersOf(again, written) == OthersOf(after, written), {"client", client},
                        {"after the first manager", Listing(after)}, {"after the second", Listing(again)});
        RunManager(bound ? &client : nullptr);
        const std::vector<Row> third = store.Rows();
        REPMAN_PROPERTY(third == again, {"client", client}, {"after the second manager", Listing(again)},
                        {"after the third", Listing(third)});
    }
    return 0;
}
