// The test environment on Win32, under Wine in the build's own prefix.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <stdexcept>

#include "settings/keys.h"
#include "support/temp_environment.h"
#include "support/temp_environment_detail.h"

namespace repman::test_support {
namespace {

// Left in the prefix's C: by the build when it made the prefix; its absence means the drives are
// not the test prefix's, and nothing may be cleared there.
constexpr const char* kPrefixMarker = "C:\\.repman-test-prefix";
// Serializes the test processes that share the prefix's drives.
constexpr const char* kLockName = "repman-test-environment";
// Test stores live below this key of HKEY_CURRENT_USER, one subkey per environment.
constexpr const char* kStoreKeyBase = "Software\\repman-test";

std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Removes everything from a drive's root except the names in `keep` (lower case).
void ClearDrive(char letter, const std::set<std::string>& keep) {
    const std::filesystem::path root(std::string(1, letter) + ":\\");
    std::error_code error;
    std::vector<std::filesystem::path> doomed;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!keep.count(Lowered(it->path().filename().string()))) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

void ClearDrives() {
    ClearDrive('C', {"windows", "users", "programdata", "program files", "program files (x86)",
                     Lowered(std::string(kPrefixMarker + 3))});
    ClearDrive('D', {});
    ClearDrive('E', {});
}

std::string NewStoreKey() {
    std::random_device device;
    std::mt19937_64 random(device());
    return std::string(kStoreKeyBase) + "\\" + std::to_string(::GetCurrentProcessId()) + "-" +
           std::to_string(random());
}

}  // namespace

struct TempEnvironment::SideState {
    HANDLE lock = nullptr;
    std::string storeKey;

    SideState() {
        lock = ::CreateMutexA(nullptr, FALSE, kLockName);
        if (lock == nullptr) throw std::runtime_error("cannot make the test environment lock");
        const DWORD waited = ::WaitForSingleObject(lock, INFINITE);
        // An abandoned lock comes from a test process that died; the drives are cleared anyway.
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            ::CloseHandle(lock);
            throw std::runtime_error("cannot take the test environment lock");
        }
        if (::GetFileAttributesA(kPrefixMarker) == INVALID_FILE_ATTRIBUTES) {
            Unlock();
            throw std::runtime_error("the Win32 tests run only in the build's own Wine prefix");
        }
    }
    ~SideState() { Unlock(); }
    SideState(const SideState&) = delete;
    SideState& operator=(const SideState&) = delete;

    void Unlock() {
        if (lock == nullptr) return;
        ::ReleaseMutex(lock);
        ::CloseHandle(lock);
        lock = nullptr;
    }
};

TempEnvironment::TempEnvironment()
    : m_side(std::make_unique<SideState>()),
      m_root(detail::MakeUniqueDirectory()),
      m_savedCwd(std::filesystem::current_path()) {
    ClearDrives();
    m_side->storeKey = NewStoreKey();
    ::RegDeleteTreeA(HKEY_CURRENT_USER, m_side->storeKey.c_str());
    SetVariable("REPMAN_SETTINGS", m_side->storeKey);
    // The temporary directory lies on drive D:, as on POSIX, so that it reads "D:\tmp\".
    std::filesystem::create_directories("D:\\tmp");
    SetVariable("TMP", "D:\\tmp");
    SetVariable("TEMP", "D:\\tmp");
}

TempEnvironment::~TempEnvironment() {
    std::error_code ignored;
    std::filesystem::current_path(m_savedCwd, ignored);
    for (const auto& [name, value] : m_saved) detail::PutVariable(name, value);
    std::filesystem::remove_all(m_root, ignored);
    ClearDrives();
    ::RegDeleteTreeA(HKEY_CURRENT_USER, m_side->storeKey.c_str());
}

void TempEnvironment::BlockStore() {
    // A key name longer than the registry allows (255 characters) can never be opened or made.
    SetVariable("REPMAN_SETTINGS", m_side->storeKey + "\\" + std::string(300, 'x'));
}

void TempEnvironment::UnblockStore() {
    SetVariable("REPMAN_SETTINGS", m_side->storeKey);
}

void TempEnvironment::ClearStore() {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, m_side->storeKey.c_str());
}

void TempEnvironment::SetTemporaryDirectory(const std::filesystem::path& directory) {
    SetVariable("TMP", directory.string());
    SetVariable("TEMP", directory.string());
}

std::filesystem::path TempEnvironment::Drive(char letter) const {
    return std::filesystem::path(std::string(1, static_cast<char>(std::toupper(letter))) + ":\\");
}

std::map<std::string, std::string> SectionValues(const std::string& section) {
    std::map<std::string, std::string> values;
    const char* store = std::getenv("REPMAN_SETTINGS");
    if (store == nullptr) return values;
    HKEY key = nullptr;
    const std::string path = std::string(store) + "\\" + section;
    if (::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return values;

    // The registry keeps truth values and integers alike as DWORDs; the key table says which is which.
    std::set<std::string> truthValues = {Lowered(settings::kShowReportViews), Lowered(settings::kUpdateXslScripts),
                                         Lowered(settings::kIndexJson), Lowered(settings::kIndexCompressed)};
    for (const char* name : settings::kReportingNames) truthValues.insert(Lowered(name));

    for (DWORD index = 0;; ++index) {
        char name[16384];
        DWORD nameLength = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(65536);
        DWORD dataLength = static_cast<DWORD>(data.size());
        if (::RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS) {
            break;
        }
        const std::string valueName(name, nameLength);
        if (type == REG_SZ) {
            std::size_t length = dataLength;
            while (length > 0 && data[length - 1] == 0) --length;
            values[valueName] = "s:" + std::string(reinterpret_cast<const char*>(data.data()), length);
        } else if (type == REG_DWORD && dataLength == sizeof(DWORD)) {
            DWORD number = 0;
            std::copy_n(data.data(), sizeof number, reinterpret_cast<BYTE*>(&number));
            const bool truth = truthValues.count(Lowered(valueName)) > 0;
            values[valueName] = (truth ? "b:" : "i:") + std::to_string(static_cast<int32_t>(number));
        } else {
            values[valueName] = "?:";
        }
    }
    ::RegCloseKey(key);
    return values;
}

}  // namespace repman::test_support
