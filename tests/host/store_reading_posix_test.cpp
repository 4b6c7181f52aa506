// The command reads a store it need not write without writing it: a load that finds everything in
// place writes nothing, a read-only store loads without a word, the program's version and help
// open no store at all, a store that cannot be read leaves the command on a fresh store's
// defaults, and a watcher whose store's directory does not exist takes its run lock in the
// runtime directory.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::SectionValues;
using test_support::TempEnvironment;
namespace fs = std::filesystem;
using Outcome = test_support::ProgramOutcome;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Another user where the tests run as root, who may write any file; else the store's directory
// and file are made read-only.
std::string AsReader(TempEnvironment& env) {
    if (::geteuid() == 0) return "setpriv --reuid=65534 --regid=65534 --clear-groups";
    fs::permissions(env.StoreFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(env.Root(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    return {};
}

class StoreReading : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        env.SetVariable("REPMAN_LOG", "stderr");
    }
    void TearDown() override { fs::permissions(env.Root(), fs::perms::owner_all, fs::perm_options::add); }

    Outcome Run(const std::vector<std::string>& args, const std::string& prefix = {}) {
        return test_support::RunProgram(scratch(), REPMAN_CLI_PATH, args, prefix);
    }
    // Where the command's output waits, writable by the other user too.
    fs::path scratch() {
        const fs::path dir = fs::temp_directory_path() / ("repman-reading-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
        return dir;
    }

    TempEnvironment env;
};

// A load that finds everything in place takes no write lock: it reads while another process is
// in the middle of a write, and leaves the file as it was.
TEST_F(StoreReading, ALoadOfAStoreThatHoldsEverythingTakesNoWriteLock) {
    env.SetVariable("REPMAN_SETTINGS_WAIT_MS", "300");
    ASSERT_EQ(Run({"set", "storage-data-gap", "12"}).code, 0);
    // The first unload stored what the first load lacked; the first report directory turned the
    // XSL switch off, as it does once the copy is made.
    ASSERT_EQ(Run({"report-dir"}).code, 0);
    const std::string before = ReadFile(env.StoreFile());
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(env.StoreFile().c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"show"}, {"report-dir"}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 0) << args[0] << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << args[0];
        EXPECT_TRUE(ReadFile(env.StoreFile()) == before) << args[0] << " wrote to the store";
    }
    sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
}

TEST_F(StoreReading, AReadOnlyStoreLoadsWithoutAWordAndALostChangeIsNamed) {
    ASSERT_EQ(Run({"set", "storage-data-gap", "12"}).code, 0);
    ASSERT_EQ(Run({"show"}).code, 0);
    const std::string prefix = AsReader(env);
    const std::string before = ReadFile(env.StoreFile());

    const Outcome show = Run({"show"}, prefix);
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_TRUE(Contains(show.out, "12 s")) << show.out;
    EXPECT_EQ(show.err, "") << "a read-only store that had nothing to take was reported";

    const Outcome set = Run({"set", "storage-data-gap", "77"}, prefix);
    EXPECT_EQ(set.code, 1) << set.out << set.err;
    EXPECT_TRUE(Contains(set.err, "settings not kept")) << set.err;
    EXPECT_TRUE(Contains(set.err, "Storage Data Gap [sec]")) << set.err;
    EXPECT_TRUE(ReadFile(env.StoreFile()) == before);
}

// Only the store's absence is seen; a library that still reads its store when it is loaded makes
// the store then, which is not the command's doing.
TEST_F(StoreReading, VersionAndHelpOpenNoStore) {
    const fs::path absent = env.Root() / "absent" / "settings.sqlite";
    env.SetVariable("REPMAN_SETTINGS", absent.string());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"set", "--help"}, {"index", "--help"}, {"watch", "--help"}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 0) << outcome.err;
        EXPECT_FALSE(fs::exists(absent.parent_path())) << args[0] << " made the store";
    }
    if (void* library = ::dlopen(REPMAN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL)) ::dlclose(library);
    if (fs::exists(absent.parent_path())) GTEST_SKIP() << "this library reads its store when it is loaded";
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.code, 0) << version.err;
    EXPECT_TRUE(Contains(version.out, "library ")) << version.out;
    EXPECT_FALSE(fs::exists(absent.parent_path())) << "--version made the store";
}

// The built-in settings that a command runs on when the store cannot be read are those of a fresh
// store: the default patterns find the data files, and the warning is said once, also by a watcher
// that runs again and again.
TEST_F(StoreReading, AnIndexOfADirectoryOnAnUnreadableStoreUsesAFreshStoresDefaults) {
    test_support::WriteFile(env.StoreFile(), "somebody's notes\n");
    const fs::path storage = env.Root() / "storage";
    fs::create_directories(storage);
    for (const char* name : {"a.05o", "b.dat", "notes.txt"}) test_support::WriteFile(storage / name, "data");
    env.SetVariable("REPMAN_WATCH_MINUTE_MS", "20");
    struct Case {
        std::vector<std::string> args;
        std::string prefix;
        int runs;  // at least
    };
    const std::vector<Case> cases = {
        {{"index", storage.string()}, "", 1},
        {{"watch", "--once", storage.string()}, "", 1},
        // Every 11 minutes of 20 ms, until the timeout ends it.
        {{"watch", storage.string()}, "timeout -s TERM 2", 3},
    };
    for (const Case& c : cases) {
        fs::remove(storage / "00Index");
        const Outcome index = Run(c.args, c.prefix);
        if (c.prefix.empty()) {
            EXPECT_EQ(index.code, 0) << c.args[0] << "\n" << index.out << index.err;
        }
        const std::string warning = "warning: cannot read the settings store";
        const auto first = index.err.find(warning);
        EXPECT_NE(first, std::string::npos) << index.err;
        EXPECT_EQ(index.err.find(warning, first + 1), std::string::npos) << "said more than once:\n" << index.err;
        int runs = 0;
        for (std::size_t at = index.err.find("; done"); at != std::string::npos; at = index.err.find("; done", at + 1)) {
            ++runs;
        }
        if (c.args[0] == "watch") {
            EXPECT_GE(runs, c.runs) << index.err;
        }
        // *.* first: every file, once.
        const std::string listing = fs::exists(storage / "00Index") ? ReadFile(storage / "00Index") : "";
        for (const char* name : {"a.05o", "b.dat", "notes.txt"}) {
            EXPECT_TRUE(Contains(listing, name)) << c.args[0] << " " << c.args.size() << ": " << listing;
        }
    }
    EXPECT_EQ(ReadFile(env.StoreFile()), "somebody's notes\n");
}

// A service user made the Debian way has a home that does not exist: the store's directory is not
// there, and the run lock goes to the unit's runtime directory; without one, the message names
// every place it tried.
TEST_F(StoreReading, TheRunLockGoesToTheRuntimeDirectoryWhenTheStoresDirectoryIsMissing) {
    const fs::path storage = env.Root() / "storage";
    const fs::path runtime = env.Root() / "runtime";
    fs::create_directories(storage);
    fs::create_directories(runtime);
    test_support::WriteFile(storage / "a.05o", "data");
    for (const fs::path& dir : {storage, runtime}) fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
    // The home lies in a directory nobody but its owner may write, so the watcher cannot make it.
    const fs::path home = env.Root() / "nonexistent";
    const std::string asService = ::geteuid() == 0 ? " setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    if (asService.empty()) fs::permissions(env.Root(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const std::string base = "env -u REPMAN_SETTINGS -u XDG_CONFIG_HOME -u XDG_RUNTIME_DIR -u RUNTIME_DIRECTORY HOME=" +
                             home.string() + " TMPDIR=" + scratch().string() + " REPMAN_DRIVE_S=" + storage.string();

    const Outcome without = Run({"watch", "--once", storage.string()}, base + asService);
    EXPECT_EQ(without.code, 1) << without.err;
    const std::string besideStore = (home / ".config/repman/settings.sqlite.watch-lock").string();
    EXPECT_TRUE(Contains(without.err, "cannot open the run lock (" + besideStore + ": No such file or directory)"))
        << without.err;

    const Outcome with =
        Run({"watch", "--once", storage.string()}, base + " RUNTIME_DIRECTORY=" + runtime.string() + asService);
    EXPECT_EQ(with.code, 0) << with.err;
    EXPECT_TRUE(Contains(with.err, "index.htm lists 1 file")) << with.err;
    EXPECT_FALSE(fs::is_empty(runtime));
    EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace repman
