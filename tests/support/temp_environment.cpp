#include "support/temp_environment.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sqlite3.h>
#endif

namespace repman::test_support {
namespace {

std::optional<std::string> GetVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void PutVariable(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
#endif
}

std::filesystem::path MakeUniqueDirectory() {
    std::random_device device;
    std::mt19937_64 random(device());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto candidate = base / ("repman-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

}  // namespace

TempEnvironment::TempEnvironment() : m_root(MakeUniqueDirectory()), m_savedCwd(std::filesystem::current_path()) {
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
    for (const auto& [name, value] : m_saved) PutVariable(name, value);
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path TempEnvironment::Drive(char letter) const {
    return m_root / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
}

void TempEnvironment::SetVariable(const std::string& name, const std::optional<std::string>& value) {
    if (!m_saved.count(name)) m_saved[name] = GetVariable(name);
    PutVariable(name, value);
}

#if !defined(_WIN32)
std::map<std::string, std::string> SectionValues(const std::string& section) {
    std::map<std::string, std::string> values;
    const char* path = std::getenv("REPMAN_SETTINGS");
    sqlite3* db = nullptr;
    if (path == nullptr || sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return values;
    }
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
#endif

namespace {
template <typename Write>
void WithStore(const std::string& section, Write write) {
    settings::Registry* store = settings::Registry::Create(section, 1, nullptr);
    if (store == nullptr) throw std::runtime_error("store cannot be opened");
    write(*store);
    settings::Object::Destruct(store);
}
}  // namespace

void StoreString(const std::string& section, const std::string& name, const std::string& value) {
    WithStore(section, [&](settings::Registry& r) { r.WriteString(name, value); });
}
void StoreBool(const std::string& section, const std::string& name, bool value) {
    WithStore(section, [&](settings::Registry& r) { r.WriteBool(name, value); });
}
void StoreInt(const std::string& section, const std::string& name, int32_t value) {
    WithStore(section, [&](settings::Registry& r) { r.WriteInt(name, value); });
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace repman::test_support
