// The test environment on POSIX: drives C, D and E map to directories of the test's own, and the
// store is a database file beside them.
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>

#include "support/temp_environment.h"
#include "support/temp_environment_detail.h"

namespace repman::test_support {

struct TempEnvironment::SideState {};

TempEnvironment::TempEnvironment()
    : m_root(detail::MakeUniqueDirectory()), m_savedCwd(std::filesystem::current_path()) {
    for (char letter : {'C', 'D', 'E'}) {
        std::filesystem::create_directories(Drive(letter));
        SetVariable(std::string("REPMAN_DRIVE_") + letter, Drive(letter).string());
    }
    SetVariable("REPMAN_SETTINGS", StoreFile().string());
    // The temporary directory lies on drive D:, so that it reads "D:\tmp\" in drive form.
    std::filesystem::create_directories(Drive('D') / "tmp");
    SetVariable("TMPDIR", (Drive('D') / "tmp").string());
}

TempEnvironment::~TempEnvironment() {
    std::error_code ignored;
    std::filesystem::current_path(m_savedCwd, ignored);
    for (const auto& [name, value] : m_saved) detail::PutVariable(name, value);
    std::filesystem::remove_all(m_root, ignored);
}

// The store is blocked where it lies, since a manager fixes the store's path when it loads: a
// directory in its place is no database, and the store itself waits beside it.
void TempEnvironment::BlockStore() {
    const auto aside = m_root / "settings.sqlite.aside";
    if (std::filesystem::exists(StoreFile()) && !std::filesystem::is_directory(StoreFile())) {
        std::filesystem::rename(StoreFile(), aside);
    }
    std::filesystem::create_directory(StoreFile());
}

void TempEnvironment::UnblockStore() {
    const auto aside = m_root / "settings.sqlite.aside";
    if (std::filesystem::is_directory(StoreFile())) std::filesystem::remove_all(StoreFile());
    if (std::filesystem::exists(aside)) std::filesystem::rename(aside, StoreFile());
}

void TempEnvironment::ClearStore() {
    std::filesystem::remove(StoreFile());
    std::filesystem::remove(StoreFile().string() + "-journal");
}

void TempEnvironment::SetTemporaryDirectory(const std::filesystem::path& directory) {
    SetVariable("TMPDIR", directory.string());
}

std::filesystem::path TempEnvironment::Drive(char letter) const {
    return m_root / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
}

std::map<std::string, std::string> SectionValues(const std::string& section) {
    std::map<std::string, std::string> values;
    const char* path = std::getenv("REPMAN_SETTINGS");
    sqlite3* db = nullptr;
    // Read-write, as the next user of the store opens it: a journal that a failed or killed save
    // left behind is rolled back first.
    if (path == nullptr || sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return values;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name, type, value FROM settings WHERE section = ?1", -1, &s, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(s, 1, section.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
            const int type = sqlite3_column_int(s, 1);
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            const std::string prefix = type == 1 ? "s:" : type == 2 ? "b:" : "i:";
            values[name] = prefix + (text ? text : "");
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return values;
}

}  // namespace repman::test_support
