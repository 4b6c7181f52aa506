// A directory of the fuzz target's own for everything it writes: drives C, D and E map below it,
// the temporary directory and the settings store lie in it, so a run never touches a user's
// settings or files. It lies in /dev/shm when that can be written (no disk writes for the many
// small files a run makes) and is removed when the process ends; one left by a run that ended on a
// finding (libFuzzer then exits without destructors) is removed by the next run.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace repman::fuzz {

class PrivateEnvironment {
public:
    PrivateEnvironment() {
        std::string base = "/dev/shm";
        if (::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        RemoveLeftOvers(base);
        std::string pattern = base + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        for (const char letter : {'c', 'd', 'e'}) {
            const auto drive = m_root / (std::string("drive_") + letter);
            std::filesystem::create_directories(drive);
            const std::string variable = std::string("REPMAN_DRIVE_") + static_cast<char>(letter - 'a' + 'A');
            ::setenv(variable.c_str(), drive.c_str(), 1);
        }
        std::filesystem::create_directories(Drive('d') / "tmp");
        ::setenv("TMPDIR", (Drive('d') / "tmp").c_str(), 1);
        ::setenv("REPMAN_SETTINGS", StoreFile().c_str(), 1);
        // Nothing else holds this store; a wait could only hide a lock the product forgot.
        ::setenv("REPMAN_SETTINGS_WAIT_MS", "1000", 1);
    }
    ~PrivateEnvironment() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    PrivateEnvironment(const PrivateEnvironment&) = delete;
    PrivateEnvironment& operator=(const PrivateEnvironment&) = delete;

    std::filesystem::path Drive(char letter) const { return m_root / (std::string("drive_") + letter); }
    std::filesystem::path StoreFile() const { return m_root / "settings.sqlite"; }

private:
    static constexpr const char* kPrefix = "repman-fuzz-";

    // Directories of this form whose process is gone.
    static void RemoveLeftOvers(const std::string& base) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(kPrefix, 0) != 0) continue;
            const long pid = std::strtol(name.c_str() + std::char_traits<char>::length(kPrefix), nullptr, 10);
            if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    std::filesystem::path m_root;
};

}  // namespace repman::fuzz
