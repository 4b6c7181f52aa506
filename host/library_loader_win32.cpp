// Loading the plug-in with LoadLibraryA. Path texts are host paths on Windows.
#include "host/library_loader.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/store_location.h"

namespace repman::cli {

// Destruction goes through Close, so a manager still running is stopped before its code is
// unloaded.
LoadedLibrary::~LoadedLibrary() { Close(); }

// Releases a module already held first, so one object holds at most one. On failure the handle
// stays null and error carries the Windows error number.
bool LoadedLibrary::Open(const std::string& path, std::string& error) {
    Close();
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
        error = "LoadLibraryA failed with error " + std::to_string(::GetLastError());
        return false;
    }
    m_handle = reinterpret_cast<void*>(module);
    return true;
}

void* LoadedLibrary::Symbol(const char* name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(m_handle), name));
}

// Having nothing open counts as success, so repeated calls are harmless. StopManager must come
// before FreeLibrary, while the module's code is still mapped. The handle is cleared even when
// FreeLibrary fails; only the result tells of that.
bool LoadedLibrary::Close() {
    if (m_handle == nullptr) return true;
    StopManager();
    const bool closed = ::FreeLibrary(static_cast<HMODULE>(m_handle)) != 0;
    m_handle = nullptr;
    return closed;
}

std::string LoadedLibrary::LoadedPath() const {
    if (m_handle == nullptr) return {};
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(static_cast<HMODULE>(m_handle), buffer, MAX_PATH);
    // A path that does not fit is cut and reported as the full buffer size, so a length of
    // MAX_PATH means truncation and is answered with an empty text, like a failure.
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

std::string LibraryFileName() { return REPMAN_LIBRARY_FILE_NAME; }

std::string ExecutableDirectory() {
    char buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    std::string path(buffer, length);
    const auto cut = path.find_last_of("\\/");
    // The separator is kept, so a file name can be appended directly: "C:\bin\repman.exe" gives
    // "C:\bin\".
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string HostPath(const std::string& pathText) { return pathText; }

// HostPath returns its argument unchanged, so Print has no second path line to show.
bool HostPathsDiffer() { return false; }

std::string SettingsStoreName() { return "HKEY_CURRENT_USER\\" + platform::SettingsStoreLocation(); }

std::string SettingsStoreProblem() {
    return "the registry key cannot be opened or written (a key name is at most 255 characters)";
}

namespace {

std::wstring FromCodePage(UINT codePage, const std::string& text) {
    // The conversion call fails on a length of zero, so empty text is answered here. The first
    // call below measures and the second fills; as the length is passed explicitly, no terminator
    // is counted.
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ToCodePage(UINT codePage, const std::wstring& wide) {
    if (wide.empty()) return {};
    // No best fit: a character without its own code must not turn into another one.
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    // The flag is left out for UTF-8 because Windows rejects it there and the conversion would
    // fail.
    const int length = ::WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                             nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        ::WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                              nullptr, nullptr);
    }
    return text;
}

}  // namespace

// Rebuilds the arguments from the wide command line, since argv has already been converted and may
// have lost characters. Every argument is still stored when one is refused; refused is set only
// when the result is false.
bool ProgramArguments(int argc, char** argv, std::vector<std::string>& arguments, std::size_t& refused) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        arguments.assign(argv, argv + argc);
        return true;
    }
    arguments.clear();
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const std::wstring argument = wide[i];
        std::string text = ToCodePage(CP_ACP, argument);
        // A character the code page cannot hold does not come back as itself.
        if (ok && FromCodePage(CP_ACP, text) != argument) {
            // Only the first failure is recorded, and index 0 is the program name. Under code page
            // 1252 a Cyrillic letter becomes "?", which converts back to "?" and so differs.
            ok = false;
            refused = static_cast<std::size_t>(i);
        }
        arguments.push_back(std::move(text));
    }
    ::LocalFree(wide);
    return ok;
}

std::string ArgumentEncodingName() { return "the ANSI code page " + std::to_string(::GetACP()); }

std::string ScriptText(const std::string& text) {
    if (::GetACP() == CP_UTF8) return text;
    // Goes through UTF-16: under code page 1252 the byte 0xFC becomes U+00FC and then the bytes C3
    // BC.
    return ToCodePage(CP_UTF8, FromCodePage(CP_ACP, text));
}

bool SettingsSectionUsable(const std::string& section) {
    // The key the library opens for the section, made as it would make it.
    const std::string store = SettingsStoreName();
    // The registry call takes the root as a separate handle, so the root's name is cut off the
    // shown store name.
    const std::string path = store.substr(std::string("HKEY_CURRENT_USER\\").size()) + "\\" + section;
    HKEY key = nullptr;
    // Creates the key when it is missing, so a successful check leaves it in place.
    if (::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

std::vector<std::pair<std::string, std::string>> RelativeDriveMaps() { return {}; }

bool DriveMapsCanBeStored() { return false; }
std::string DriveMapFileName() { return {}; }
std::vector<std::pair<char, std::string>> StoredDriveMapList() { return {}; }
bool StoreDriveMapOf(char, const std::string&, std::string& error) {
    error = "Windows maps no drives";
    return false;
}
std::string EnvironmentDriveMap(char) { return {}; }

bool IsAbsoluteHostPath(const std::string& /*text*/) { return false; }

// A relative path is resolved against the current directory; the file need not exist.
std::string PathTextOfHostPath(const std::string& hostPath) {
    char buffer[MAX_PATH];
    const DWORD length = ::GetFullPathNameA(hostPath.c_str(), MAX_PATH, buffer, nullptr);
    return length == 0 || length >= MAX_PATH ? std::string() : std::string(buffer, length);
}

namespace {
// Where the scratch stores lie, below HKEY_CURRENT_USER.
const char* const kScratchParent = "Software\\repman-scratch";

std::string Variable(const char* name, bool& present) {
    // The size asked for includes the terminator, so a variable set to an empty value gives 1 and
    // counts as present, while 0 means not set.
    const DWORD needed = ::GetEnvironmentVariableA(name, nullptr, 0);
    present = needed != 0;
    if (!present) return {};
    std::string value(needed, '\0');
    const DWORD length = ::GetEnvironmentVariableA(name, value.data(), needed);
    // On success the length leaves out the terminator: "abc" needs 4 and returns 3. A value that
    // grew between the calls returns at least the old size and is dropped.
    value.resize(length < needed ? length : 0);
    return value;
}
}  // namespace

ScratchStore::~ScratchStore() {
    // Without a successful Start the variable was never changed, so there is nothing to restore or
    // delete.
    if (!m_started) return;
    ::SetEnvironmentVariableA("REPMAN_SETTINGS", m_hadSaved ? m_saved.c_str() : nullptr);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, m_location.c_str());
    ::RegDeleteKeyA(HKEY_CURRENT_USER, m_location.c_str());
    // Left when another command still has its own there.
    ::RegDeleteKeyA(HKEY_CURRENT_USER, kScratchParent);
}

// Points REPMAN_SETTINGS at a key named by process id and tick count, such as 4120-987654, which
// keeps commands running side by side apart. The previous value is read before it is overwritten,
// so the destructor can put it back or unset the variable.
bool ScratchStore::Start(std::string& error) {
    m_location = std::string(kScratchParent) + "\\" + std::to_string(::GetCurrentProcessId()) + "-" +
                 std::to_string(::GetTickCount64());
    m_saved = Variable("REPMAN_SETTINGS", m_hadSaved);
    if (!::SetEnvironmentVariableA("REPMAN_SETTINGS", m_location.c_str())) {
        error = "cannot set REPMAN_SETTINGS: error " + std::to_string(::GetLastError());
        return false;
    }
    m_started = true;
    return true;
}

}  // namespace repman::cli
