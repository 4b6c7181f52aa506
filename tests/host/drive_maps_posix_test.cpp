// Drive maps stored beside the settings store: a map set once holds for every later command and the
// watcher without REPMAN_DRIVE_<X> in their environment; the environment still wins, `show` says
// which holds, and a store without stored maps behaves as it always did.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program_posix.h"
#include "support/temp_environment.h"

namespace repman {
namespace {

using test_support::ReadFile;
using test_support::TempEnvironment;
using test_support::WriteFile;
namespace fs = std::filesystem;
using Outcome = test_support::ProgramOutcome;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets its own TempEnvironment and starts with no drive map for S and one data file in
// the storage directory. The tests then run the command as separate processes, so a later run
// knows only what an earlier one stored or what the test puts in the environment.
class DriveMaps : public ::testing::Test {
protected:
    void SetUp() override {
        env.SetVariable("REPMAN_LIBRARY", std::nullopt);
        // The environment wins over a stored map, so a value inherited from the shell that runs
        // the tests would decide the results instead of the stored map.
        env.SetVariable("REPMAN_DRIVE_S", std::nullopt);
        storage = env.Root() / "storage";
        fs::create_directories(storage);
        // The only data file there, which is why the watcher test below expects an index that
        // lists 1 file.
        WriteFile(storage / "a.05o", "data");
    }
    Outcome Run(const std::vector<std::string>& args) {
        return test_support::RunProgram(env.Root(), REPMAN_CLI_PATH, args);
    }
    // Runs a command that must exit with 0 and hands its output back for further checks. EXPECT
    // rather than ASSERT, because an ASSERT cannot return from a function with a value; the test
    // goes on after a failure. args must not be empty, since args[0] labels the message.
    Outcome Ok(const std::vector<std::string>& args) {
        Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 0) << args[0] << ": " << outcome.out << outcome.err;
        return outcome;
    }

    TempEnvironment env;
    fs::path storage;
};

TEST_F(DriveMaps, AStoredMapHoldsForEveryLaterCommandAndTheWatcher) {
    // The letter is given in lower case here and used as S: from then on, so this also covers that
    // case does not matter.
    Ok({"set", "drive", "s", storage.string()});
    const Outcome path = Ok({"set", "index-path", "S:\\"});
    EXPECT_FALSE(Contains(path.err, "maps to no directory")) << path.err;
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"index"});
    EXPECT_TRUE(fs::exists(storage / "index.htm"));
    // Removed so that the index.htm found after the watch can only be the watcher's own work.
    fs::remove(storage / "index.htm");
    const Outcome watch = Ok({"watch", "--once"});
    EXPECT_TRUE(Contains(watch.err, "index.htm lists 1 file")) << watch.err;
    EXPECT_TRUE(fs::exists(storage / "index.htm"));

    const Outcome show = Ok({"show"});
    EXPECT_TRUE(Contains(show.out, "Drive S: " + storage.string() + " (stored)")) << show.out;
    EXPECT_TRUE(Contains(show.out, env.StoreFile().string() + ".drives")) << show.out;
}

// A named directory below a stored map is indexed on the run's own store, which has no maps beside
// it: the run still finds the drive its path text names.
TEST_F(DriveMaps, ANamedDirectoryBelowAStoredMapIsIndexed) {
    Ok({"set", "drive", "S", storage.string()});
    const fs::path own = storage / "own";
    fs::create_directories(own);
    WriteFile(own / "b.05o", "data");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"index", own.string()}, {"watch", "--once", own.string()}}) {
        // Without this the second pass, by the watcher, could succeed on the page that index left
        // behind. On the first pass there is nothing to remove, which fs::remove does not treat as
        // an error.
        fs::remove(own / "index.htm");
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 0) << args[0] << ": " << outcome.out << outcome.err;
        EXPECT_TRUE(Contains(ReadFile(own / "index.htm"), "b.05o")) << args[0];
    }
    // The output names the page by its drive path: storage/own/index.htm on the host is
    // S:\own\index.htm under the stored map.
    EXPECT_TRUE(Contains(Ok({"index", own.string()}).out, "S:\\own\\index.htm\n"));
    // Handed to the run only: a later command without the stored map finds none.
    Ok({"unset", "drive", "S"});
    EXPECT_EQ(Run({"index", own.string()}).code, 0) << "on the built-in Z: now";
    EXPECT_FALSE(Contains(Ok({"show"}).out, "Drive S:"));
}

TEST_F(DriveMaps, TheEnvironmentWinsAndShowSaysWhichMapHolds) {
    Ok({"set", "drive", "S", storage.string()});
    Ok({"set", "index-path", "S:\\"});
    Ok({"set", "reporting", "storage-index", "on"});
    // A second directory tells the two maps apart: the index must appear in the one the
    // environment names and not in the stored one.
    const fs::path other = env.Root() / "other";
    fs::create_directories(other);
    WriteFile(other / "b.05o", "data");
    env.SetVariable("REPMAN_DRIVE_S", other.string());
    Ok({"index"});
    EXPECT_TRUE(fs::exists(other / "index.htm"));
    EXPECT_FALSE(fs::exists(storage / "index.htm"));
    const Outcome show = Ok({"show", "--json"});
    // All three are needed: which source holds, the directory in force, and the stored directory
    // that it hides.
    for (const std::string& part : {std::string("\"from\": \"environment\""), "\"directory\": \"" + other.string() + "\"",
                                   "\"stored\": \"" + storage.string() + "\""}) {
        EXPECT_TRUE(Contains(show.out, part)) << part << "\n" << show.out;
    }
    // Storing the map still succeeds, as Ok requires; standard error only warns that it has no
    // effect while the variable is set.
    const Outcome again = Ok({"set", "drive", "S", storage.string()});
    EXPECT_TRUE(Contains(again.err, "REPMAN_DRIVE_S=" + other.string() + " in this environment wins")) << again.err;
}

TEST_F(DriveMaps, UnsetRemovesTheMapAndAStoreWithoutMapsShowsNone) {
    const std::string before = Ok({"show"}).out;
    EXPECT_FALSE(Contains(before, "Drive")) << before;
    Ok({"set", "drive", "S", storage.string()});
    Ok({"set", "index-path", "S:\\"});
    Ok({"set", "reporting", "storage-index", "on"});
    Ok({"unset", "drive", "S"});
    const std::string after = Ok({"show"}).out;
    EXPECT_FALSE(Contains(after, "Drive")) << after;
    const Outcome index = Run({"index"});
    EXPECT_EQ(index.code, 1) << index.err;
    EXPECT_TRUE(Contains(index.err, "repman set drive S /srv/gnss")) << index.err;
}

TEST_F(DriveMaps, AHostPathOnTheBuiltInZOffersTheLineThatGivesItADrive) {
    const Outcome path = Ok({"set", "index-path", storage.string()});
    EXPECT_TRUE(Contains(path.err, "repman set drive S " + storage.string() + " && repman set index-path S:\\"))
        << path.err;
}

TEST_F(DriveMaps, ABadLetterOrARelativeDirectoryIsRefused) {
    // A digit, two letters and a percent sign as drive, and a directory without a leading slash.
    // Each must exit with 2, unlike the 1 of a run that fails for want of a map.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "drive", "1", "/srv"},
                                                 {"set", "drive", "SS", "/srv"},
                                                 {"set", "drive", "S", "srv/gnss"},
                                                 {"unset", "drive", "%"}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.code, 2) << args[2] << " " << outcome.err;
    }
    // A refused command must not leave even an empty maps file behind.
    EXPECT_FALSE(fs::exists(env.StoreFile().string() + ".drives"));
}

}  // namespace
}  // namespace repman
