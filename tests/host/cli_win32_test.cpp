// The built repman.exe under Windows, run as an operator runs it: arguments handed over as UTF-16,
// settings in the registry, output read back as bytes.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::SectionValues;
using test_support::TempEnvironment;
namespace fs = std::filesystem;

struct Outcome {
    DWORD code = 0xFFFFFFFF;
    std::string out;
    std::string err;
};

// The build names the command by its POSIX path when it cross-builds; under Wine that is drive Z:.
std::wstring CommandPath() {
    std::string path = REPMAN_CLI_PATH;
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    std::wstring wide;
    for (const char c : path) wide += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

std::wstring Wide(const std::string& utf8) {
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// One argument quoted as the C run-time splits a command line: backslashes before a quote, or
// before the closing one, are doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Runs the command with `arguments` (UTF-8 here, UTF-16 on its command line).
Outcome Run(const std::vector<std::string>& arguments, const fs::path& scratch) {
    std::wstring line = Quoted(CommandPath());
    for (const std::string& argument : arguments) line += L" " + Quoted(Wide(argument));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const fs::path outFile = scratch / "out.txt";
    const fs::path errFile = scratch / "err.txt";
    HANDLE out = ::CreateFileW(outFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = ::CreateFileW(errFile.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    start.hStdOutput = out;
    start.hStdError = err;
    PROCESS_INFORMATION process{};
    Outcome outcome;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &process)) {
        ::WaitForSingleObject(process.hProcess, 120000);
        ::GetExitCodeProcess(process.hProcess, &outcome.code);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    outcome.out = ReadFile(outFile);
    outcome.err = ReadFile(errFile);
    return outcome;
}

class CliWin32 : public ::testing::Test {
protected:
    Outcome Run(const std::vector<std::string>& arguments) {
        fs::create_directories(env.Drive('D') / "cli");
        return repman::Run(arguments, env.Drive('D') / "cli");
    }
    TempEnvironment env;
};

// The command line arrives as UTF-16: what the code page can hold reaches the library in it, and
// what it cannot is refused by name instead of turned into "?", which is a wildcard and no part
// of any Windows file name.
TEST_F(CliWin32, ArgumentsTheCodePageCannotHoldAreRefusedByName) {
    ASSERT_EQ(::GetACP(), 1252u) << "the cases below are written for the Western code page";
    const Outcome refused = Run({"file-name", "--name", "\xE6\x97\xA5\xE6\x9C\xAC", "--ext", "xml",
                                 "--time", "2005-03-07T10:00:00"});
    EXPECT_EQ(refused.code, 2u) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--name"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.out.find('?'), std::string::npos) << refused.out;

    const Outcome held = Run({"set", "index-header", "2", "Gr\xC3\xB6\xC3\x9F" "e"});
    ASSERT_EQ(held.code, 0u) << held.err;
    EXPECT_EQ(SectionValues("Reports").at("Index Header 2"), "s:Gr\xF6\xDF" "e") << "stored in the code page";
}

// What the command prints is UTF-8, whatever the code page: a JSON reader takes it as it is.
TEST_F(CliWin32, JsonAndLinesAreUtf8) {
    ASSERT_EQ(Run({"set", "index-header", "2", "Gr\xC3\xB6\xC3\x9F" "e"}).code, 0u);
    const Outcome json = Run({"--json", "show"});
    ASSERT_EQ(json.code, 0u) << json.err;
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(json.out)) << json.out;
    EXPECT_EQ(parsed.at("indexHeaders").at(1), "Gr\xC3\xB6\xC3\x9F" "e") << json.out;
    const Outcome lines = Run({"show"});
    EXPECT_NE(lines.out.find("Gr\xC3\xB6\xC3\x9F" "e"), std::string::npos) << lines.out;
}

// A settings key the registry cannot take makes the store unavailable; the default key is never
// written instead.
TEST_F(CliWin32, ASettingsKeyThatCannotBeUsedIsNamedAndNothingFallsBack) {
    const std::string own = std::getenv("REPMAN_SETTINGS");
    env.SetVariable("REPMAN_SETTINGS", own + "\\" + std::string(1100, 'k'));
    const Outcome set = Run({"set", "storage-data-gap", "4242"});
    EXPECT_EQ(set.code, 1u) << set.out << set.err;
    EXPECT_NE(set.err.find(std::string(1100, 'k')), std::string::npos) << "names the key: " << set.err;
    env.SetVariable("REPMAN_SETTINGS", "Software\\repman");
    const auto real = SectionValues("Reports");
    const auto it = real.find("Storage Data Gap [sec]");
    EXPECT_TRUE(it == real.end() || it->second != "i:4242") << "the user's own settings were written";
}

// A client name longer than a registry key may be cannot be stored: said so, never answered as
// success.
TEST_F(CliWin32, AClientNameTooLongForTheRegistryIsNamed) {
    const std::string client(250, 'c');
    const Outcome set = Run({"--client", client, "set", "storage-data-gap", "77"});
    EXPECT_EQ(set.code, 1u) << set.out << set.err;
    EXPECT_NE(set.err.find(client), std::string::npos) << set.err;
    const Outcome show = Run({"--client", client, "show"});
    EXPECT_EQ(show.code, 1u) << "the base section's values are not shown as the client's: " << show.out;
    EXPECT_EQ(Run({"--client", client, "report-dir", "--time", "2005-03-07T10:00:00"}).code, 1u);
}

// A root too long for a Windows path: no report directory is handed out as made, and the
// accounting record says why it was not written.
TEST_F(CliWin32, ARootBeyondThePathLimitIsNotAnsweredAsSuccess) {
    const std::string root = "D:\\" + std::string(240, 'r') + "\\";
    ASSERT_EQ(Run({"set", "root-path", root}).code, 0u);
    const Outcome dir = Run({"report-dir", "--time", "2005-03-07T10:00:00"});
    EXPECT_EQ(dir.code, 1u) << dir.out << dir.err;
    const Outcome record = Run({"accounting", "--second-time", "2005-03-07T10:00:00", "--first-text", "A"});
    EXPECT_EQ(record.code, 1u) << record.out << record.err;
    EXPECT_NE(record.err.find("report directory"), std::string::npos) << record.err;
}

// An accounting file that another writer holds: the record is refused, and the message says so.
TEST_F(CliWin32, AnAccountingFileHeldByAnotherWriterIsNamed) {
    ASSERT_EQ(Run({"set", "root-path", "D:\\Data\\"}).code, 0u);
    const Outcome made = Run({"report-dir", "--time", "2005-03-07T10:00:00"});
    ASSERT_EQ(made.code, 0u) << made.out << made.err;
    const fs::path file = env.Drive('D') / "Data" / "Reports" / "Year.05" / "Month.Mar" / "Day.07" /
                          "Accounting050307.txt";
    HANDLE held = ::CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Outcome record = Run({"accounting", "--second-time", "2005-03-07T10:00:00", "--first-text", "A"});
    ::CloseHandle(held);
    EXPECT_EQ(record.code, 1u) << record.out << record.err;
    EXPECT_NE(record.err.find("held by another writer"), std::string::npos) << record.err;
}

// `repman index DIR`: both files in the directory named, whatever the switches; the stored
// settings stay as they were, and the run's own store is gone with it.
TEST_F(CliWin32, ANamedDirectoryGetsBothFilesAndNoSettingChanges) {
    ASSERT_EQ(Run({"set", "index-patterns", "*.??o"}).code, 0u);
    ASSERT_EQ(Run({"set", "index-header", "1", "Storage of station South"}).code, 0u);
    const fs::path own = env.Drive('D') / "own";
    fs::create_directories(own);
    test_support::WriteFile(own / "SOUT0660.05o", "obs");
    test_support::WriteFile(own / "SOUT0660.05n", "not matched by the stored pattern");
    const auto before = SectionValues("Reports");
    const Outcome index = Run({"index", "D:\\own"});
    ASSERT_EQ(index.code, 0u) << index.out << index.err;
    EXPECT_NE(index.out.find("D:\\own\\index.htm"), std::string::npos) << index.out;
    const std::string page = ReadFile(own / "index.htm");
    EXPECT_NE(page.find("Storage of station South"), std::string::npos);
    EXPECT_NE(page.find("SOUT0660.05o"), std::string::npos);
    EXPECT_EQ(page.find("SOUT0660.05n"), std::string::npos);
    EXPECT_TRUE(fs::exists(own / "00Index"));
    EXPECT_EQ(SectionValues("Reports"), before);
    HKEY scratch = nullptr;
    EXPECT_NE(::RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\repman-scratch", 0, KEY_READ, &scratch), ERROR_SUCCESS)
        << "the run's own store was left in the registry";
    if (scratch) ::RegCloseKey(scratch);

    const Outcome missing = Run({"index", "D:\\nothere"});
    EXPECT_EQ(missing.code, 1u) << missing.out << missing.err;
    EXPECT_NE(missing.err.find("D:\\nothere\\"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace repman
