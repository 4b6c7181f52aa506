// The parts of the test environment that are the same on every side.
#include "support/temp_environment.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/temp_environment_detail.h"

namespace repman::test_support {
namespace detail {

// Copies the value, since a later change to the environment may invalidate the pointer from
// getenv.
std::optional<std::string> GetVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

void PutVariable(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // An empty value removes the variable here, so on Win32 none and an empty string have the same
    // effect.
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
        // A name that already exists gives false and another number is drawn; other failures throw
        // at once.
        if (std::filesystem::create_directory(candidate)) return candidate;
    }
    throw std::runtime_error("cannot make a temporary directory");
}

}  // namespace detail

using detail::GetVariable;
using detail::PutVariable;

void TempEnvironment::SetVariable(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name saves its old value, so a variable set twice still goes back
    // to what it was before the test, with nullopt standing for unset.
    if (!m_saved.count(name)) m_saved[name] = GetVariable(name);
    PutVariable(name, value);
}


namespace {
// Opens the section for one `write` and destructs the store before returning. A null store throws,
// so a test cannot go on with its values unwritten.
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
    // A missing or empty file gives an empty string, so callers cannot tell the two apart.
    out << in.rdbuf();
    return out.str();
}

std::string ReadText(const std::filesystem::path& path) {
    const std::string raw = ReadFile(path);
#if defined(_WIN32)
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        // Looks at `raw`, not `text`, because the CR of a pair has already been dropped from
        // `text`: "a\r\nb\n" comes back as "a\nb<LF without CR>\n". A CR without an LF after it is
        // kept.
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) text += "<LF without CR>";
        text += raw[i];
    }
    return text;
#else
    return raw;
#endif
}

void WriteFile(const std::filesystem::path& path, const std::string& content) {
    // Binary mode keeps the line ends exactly as given; text mode on Win32 would turn each LF into
    // CR LF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

}  // namespace repman::test_support
