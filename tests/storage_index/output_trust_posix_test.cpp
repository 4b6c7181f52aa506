// Which files beside the index are the library's own: only those whose recorded stamp and bytes
// say so are kept, trusted or removed; every other file of such a name is the user's. And only a
// regular file inside the index directory is ever hashed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "manager/repman.h"
#include "platform/platform.h"
#include "platform/temporary_name.h"
#include "repman/time.h"
#include "storage_index/listing.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/index_fixture.h"
#include "tests/storage_index/listed_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ProgramOutcome;
using test_support::ReadFile;
using test_support::ShellQuote;
using test_support::TempEnvironment;
using test_support::WriteFile;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Past the window in which a change could leave the same stamp, so that a run remembers what it
// hashed.
void WaitPastTheRacyWindow() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
}

uint64_t BytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// Clears the commit hook however a test ends.
struct CommitHook {
    explicit CommitHook(platform::CommitHook hook) { platform::SetCommitHookForTests(std::move(hook)); }
    ~CommitHook() { platform::SetCommitHookForTests(nullptr); }
};

class OutputTrust : public ::testing::Test {
protected:
    void SetUp() override { Aim(manager, dir); }
    void Aim(CRepMan& m, const IndexDirectory& d) {
        m.SetIndexPath(d.Text());
        m.EnableReporting(ReportStorageIndex);
        m.EnableReporting(ReportStorage00Index);
    }
    ProgramOutcome InDirectory(const IndexDirectory& d, const std::string& command) {
        return test_support::RunProgram(env.Root(), "/bin/sh",
                                        {"-c", "cd " + ShellQuote(d.Host().string()) + " && " + command});
    }
    std::set<std::string> Names(const IndexDirectory& d) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(d.Host())) names.insert(entry.path().filename().string());
        return names;
    }
    // Whether `name` stands in a listing of the run as a data file.
    bool Listed(const std::string& name) const {
        return Contains(ReadFile(dir.Host() / "00Index"), name + " ") &&
               Contains(ReadFile(dir.Host() / "index.htm"), ">" + name + "<");
    }

    TempEnvironment env;
    IndexDirectory dir{env};
    CRepMan manager;
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
};

// Run A hashes the old bytes of g.24o; the file is rewritten; run B writes SHA256SUMS; A's older
// SHA256SUMS lands at the name right after B's rename, before B looks. B must not take A's file
// for its own, or every later run keeps A's stale digest.
TEST_F(OutputTrust, AnotherRunsFileRenamedOverOursIsNeverTakenForOurs) {
    WriteFile(dir.Host() / "g.24o", "old bytes\n");
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "A"), 0);
    const std::string runA = ReadFile(dir.Host() / "SHA256SUMS");  // what A puts in place late

    WriteFile(dir.Host() / "g.24o", "new bytes!\n");
    WaitPastTheRacyWindow();
    bool replaced = false;
    {
        CommitHook hook([&](const std::string& path, platform::CommitStep step) {
            if (replaced || step != platform::CommitStep::AfterRename || !Contains(path, "SHA256SUMS")) return;
            replaced = true;
            WriteFile(dir.Host() / "A.tmp", runA);
            fs::rename(dir.Host() / "A.tmp", dir.Host() / "SHA256SUMS");
        });
        ASSERT_EQ(manager.GenerateIndex(time, "B"), 0);
    }
    ASSERT_TRUE(replaced);
    ASSERT_EQ(ReadFile(dir.Host() / "SHA256SUMS"), runA) << "A's file is in place now";

    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(manager.GenerateIndex(time, "later"), 0);
        const ProgramOutcome check = InDirectory(dir, "sha256sum --strict -c SHA256SUMS");
        EXPECT_EQ(check.code, 0) << "run " << run << ": " << check.out << check.err;
    }
}

// A cache copied in from another directory (every kind written there) names outputs of that
// directory: the provider's own checksum files here are not the library's to remove.
TEST_F(OutputTrust, ACacheCopiedFromAnotherDirectoryRemovesNothing) {
    IndexDirectory other(env, "other");
    CRepMan there;
    Aim(there, other);
    other.Add("a.24o", 10);
    ASSERT_EQ(there.SetIndexChecksums("md5,sha1,sha256,sha512"), 0);
    ASSERT_EQ(there.GenerateIndex(time, "gen"), 0);

    dir.Add("a.24o", 10);
    WriteFile(dir.Host() / "SHA1SUMS", "the provider's own\n");
    WriteFile(dir.Host() / "SHA512SUMS", "the provider's own too\n");
    fs::copy_file(other.Host() / ".repman-checksums", dir.Host() / ".repman-checksums");
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "SHA1SUMS"), "the provider's own\n");
    EXPECT_EQ(ReadFile(dir.Host() / "SHA512SUMS"), "the provider's own too\n");
    EXPECT_TRUE(Listed("SHA1SUMS")) << "a data file of the directory";

    // A cache of the earlier form (which recorded only that every kind was written) is simply not
    // trusted: nothing is removed on its word.
    {
        const std::string body = "repman checksum cache 1\nwritten 15\n";
        platform::MultiHash sum(platform::HashBit(platform::HashKind::Sha256));
        sum.Update(body.data(), body.size());
        WriteFile(dir.Host() / ".repman-checksums", body + "end " + sum.Finish()[2] + "\n");
    }
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "SHA1SUMS"), "the provider's own\n");
    EXPECT_TRUE(fs::exists(dir.Host() / "SHA256SUMS")) << "the last run's own, but no record it trusts says so: kept";
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);

    // With everything off, a cache that is not this directory's stays as the user left it.
    ASSERT_EQ(manager.SetIndexChecksums("none"), 0);
    fs::copy_file(other.Host() / ".repman-checksums", dir.Host() / ".repman-checksums",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / ".repman-checksums"), ReadFile(other.Host() / ".repman-checksums"));
    EXPECT_EQ(ReadFile(dir.Host() / "SHA1SUMS"), "the provider's own\n");
}

// An output turned off goes only while it is the file the library wrote; one replaced by hand
// is the user's: kept, and listed as a data file, as a file of that name would be that the
// library never wrote.
TEST_F(OutputTrust, AnOutputTurnedOffGoesOnlyWhenItIsTheLibrarysOwn) {
    struct Case {
        const char* file;
        std::function<void(CRepMan&, bool)> turn;
    };
    const Case cases[] = {
        {"MD5SUMS", [](CRepMan& m, bool on) { ASSERT_EQ(m.SetIndexChecksums(on ? "md5,sha256" : "sha256"), 0); }},
        {"index.json", [](CRepMan& m, bool on) { ASSERT_EQ(m.SetIndexJson(on), 0); }},
    };
    dir.Add("a.24o", 10);
    for (const Case& c : cases) {
        for (const bool byHand : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (byHand ? " replaced by hand" : " as written"));
            c.turn(manager, true);
            ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
            ASSERT_TRUE(fs::exists(dir.Host() / c.file));
            if (byHand) WriteFile(dir.Host() / c.file, "the user's own\n");
            c.turn(manager, false);
            ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
            if (byHand) {
                EXPECT_EQ(ReadFile(dir.Host() / c.file), "the user's own\n");
                EXPECT_TRUE(Listed(c.file));
                EXPECT_TRUE(Contains(ReadFile(dir.Host() / "SHA256SUMS"), std::string("  ") + c.file + "\n"));
                fs::remove(dir.Host() / c.file);
            } else {
                EXPECT_FALSE(fs::exists(dir.Host() / c.file)) << "a stale output is worse than none";
                EXPECT_FALSE(Listed(c.file));
                EXPECT_FALSE(Contains(ReadFile(dir.Host() / "SHA256SUMS"), c.file));
            }
            ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
            EXPECT_EQ(fs::exists(dir.Host() / c.file), false) << "nothing brings it back while off";
        }
    }
    // Everything off: the cache, the library's own, goes too, and the directory is as before.
    ASSERT_EQ(manager.SetIndexChecksums("none"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(Names(dir), (std::set<std::string>{"a.24o", "index.htm", "00Index"}));
}

// A stored kind this version does not know: the kinds it knows are made, nothing is removed for
// it, and the run succeeds.
TEST_F(OutputTrust, AnUnknownStoredKindNeitherRemovesFilesNorStopsTheIndex) {
    dir.Add("a.24o", 10);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string sums = ReadFile(dir.Host() / "SHA256SUMS");
    test_support::StoreString("Reports", "Index Checksums", "sha256,blake3");
    CRepMan later;
    Aim(later, dir);
    CString kinds;
    ASSERT_EQ(later.GetIndexChecksums(kinds), 0);
    ASSERT_EQ(kinds, "sha256,blake3");
    fs::remove(dir.Host() / "index.htm");
    ASSERT_EQ(later.GenerateIndex(time, "gen"), 0);
    EXPECT_TRUE(fs::exists(dir.Host() / "index.htm"));
    EXPECT_EQ(ReadFile(dir.Host() / "SHA256SUMS"), sums);
    const ProgramOutcome check = InDirectory(dir, "sha256sum --strict -c SHA256SUMS");
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// A link to a file outside the directory is listed as today and gets no digest anywhere; a link
// to a file inside is hashed as the file is; a named pipe gets none.
TEST_F(OutputTrust, NothingOutsideTheDirectoryIsHashed) {
    const fs::path log = env.Root() / "repman.log";
    ::setenv("REPMAN_LOG", log.c_str(), 1);
    const fs::path outside = env.Root() / "private.txt";
    WriteFile(outside, "a secret\n");
    WriteFile(dir.Host() / "a.24o", "data\n");
    fs::create_directories(dir.Host() / "sub");
    WriteFile(dir.Host() / "sub" / "b.24o", "more data\n");
    fs::create_symlink(outside, dir.Host() / "link.24o");
    fs::create_symlink(fs::relative(outside, dir.Host()), dir.Host() / "dots.24o");
    fs::create_symlink("a.24o", dir.Host() / "inside.24o");
    fs::create_symlink(dir.Host() / "sub" / "b.24o", dir.Host() / "deeper.24o");
    ASSERT_EQ(::mkfifo((dir.Host() / "pipe.24o").c_str(), 0644), 0);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256,md5"), 0);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "hashed" : "from the cache");
        if (run == 1) WaitPastTheRacyWindow();
        ASSERT_EQ(test_support::InChild([&] { return manager.GenerateIndex(time, "gen") == 0 ? 0 : 1; }), 0);
        platform::MultiHash secret(platform::HashBit(platform::HashKind::Md5));
        secret.Update("a secret\n", 9);
        const std::string secretMd5 = secret.Finish()[0];
        for (const char* file : {"SHA256SUMS", "MD5SUMS", "index.json", ".repman-checksums"}) {
            const std::string text = ReadFile(dir.Host() / file);
            for (const char* name : {"link.24o", "dots.24o", "pipe.24o"}) {
                if (std::string(file) != "index.json") {
                    EXPECT_FALSE(Contains(text, name)) << file << " " << name;
                }
            }
            EXPECT_FALSE(Contains(text, secretMd5)) << file;
        }
        const std::string sums = ReadFile(dir.Host() / "SHA256SUMS");
        for (const char* name : {"a.24o", "inside.24o", "deeper.24o"}) EXPECT_TRUE(Contains(sums, std::string("  ") + name + "\n")) << name;
        const ProgramOutcome check = InDirectory(dir, "sha256sum --strict -c SHA256SUMS");
        EXPECT_EQ(check.code, 0) << check.out << check.err;
        for (const auto& object : nlohmann::json::parse(ReadFile(dir.Host() / "index.json"))) {
            const std::string name = object.at("name").get<std::string>();
            const bool hashable = name == "a.24o" || name == "inside.24o" || name == "deeper.24o";
            EXPECT_EQ(object.contains("sha256"), hashable) << name;
            EXPECT_EQ(object.contains("md5"), hashable) << name;
        }
        for (const char* name : {"link.24o", "dots.24o", "pipe.24o", "inside.24o"}) {
            EXPECT_TRUE(Contains(ReadFile(dir.Host() / "00Index"), std::string(name) + " ")) << name;
            EXPECT_TRUE(Contains(ReadFile(dir.Host() / "index.json"), std::string("\"") + name + "\"")) << name;
        }
    }
    const std::string logged = ReadFile(log);
    EXPECT_TRUE(Contains(logged, "link.24o") && Contains(logged, "outside the index directory")) << logged;
    EXPECT_TRUE(Contains(logged, "pipe.24o") && Contains(logged, "not a regular file")) << logged;
}

// What the outputs beside the index read before they write may be read on another thread while
// the index files are written: it records no failure there. Why a file gets no digest is told on
// the thread of the run, once its outputs are written from what was read.
TEST_F(OutputTrust, WhatIsReadBesideTheRunIsToldOnTheRunsThread) {
    WriteFile(env.Root() / "private.txt", "a secret\n");
    WriteFile(dir.Host() / "a.24o", "data\n");
    fs::create_symlink(env.Root() / "private.txt", dir.Host() / "link.24o");
    const storage_index::ExtraOutputs outputs{true, platform::HashBit(platform::HashKind::Sha256)};
    storage_index::ChecksumCache cache;
    const storage_index::IndexSnapshot snapshot =
        storage_index::IndexSnapshot::Read(dir.Text(), {"*.*"}, 0, storage_index::ExtraOutputNames(outputs, cache, {}));
    storage_index::ExtraOutputsCheck checked;
    std::string recordedBeside = "not run";
    std::thread([&] {
        platform::ClearLastFailure();
        storage_index::CheckExtraOutputs(snapshot, dir.Text(), outputs, cache, checked);
        recordedBeside = platform::LastFailure();
    }).join();
    ASSERT_TRUE(checked.made);
    EXPECT_EQ(recordedBeside, "");

    platform::ClearLastFailure();
    storage_index::ExtraReport report;
    std::vector<std::string> failures;
    ASSERT_TRUE(storage_index::WriteExtraOutputs(snapshot, dir.Text(), outputs, cache, {}, nullptr, report, failures,
                                                 &checked));
    const std::string told = platform::LastFailure();
    EXPECT_TRUE(Contains(told, "link.24o") && Contains(told, "outside the index directory")) << told;
    EXPECT_EQ(report.filesHashed, 1u);
    const std::string sums = ReadFile(dir.Host() / "SHA256SUMS");
    EXPECT_TRUE(Contains(sums, "  a.24o\n")) << sums;
    EXPECT_FALSE(Contains(sums, "link.24o")) << sums;
}

// A cache file of garbage is refused by its size, as the directory's files bound it, without
// being read.
TEST_F(OutputTrust, AHugeCacheFileIsNotRead) {
    dir.Add("a.24o", 10);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    {
        const int fd = ::open((dir.Host() / ".repman-checksums").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{256} << 20), 0);  // sparse: no disk is filled
        ::close(fd);
    }
    const uint64_t before = BytesReadByProcess();
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_LT(BytesReadByProcess() - before, uint64_t{4} << 20);
    EXPECT_TRUE(Contains(ReadFile(dir.Host() / "SHA256SUMS"), "  a.24o\n"));
    EXPECT_LT(fs::file_size(dir.Host() / ".repman-checksums"), 4096u) << "replaced by the run's own";
}

// What dead writers left of every output the library may write goes, whether that output is on
// or off; a live writer's temporary file stays.
TEST_F(OutputTrust, DeadWritersTemporariesOfOutputsTurnedOffAreRemoved) {
    dir.Add("a.24o", 10);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    manager.DisableReporting(ReportStorage00Index);
    const std::string host = platform::TemporaryNameHost(platform::HostName());
    std::vector<std::string> dead;
    for (const char* target : {"SHA1SUMS", "MD5SUMS", "SHA512SUMS", "index.json", "00Index", ".repman-checksums"}) {
        dead.push_back(platform::ReplacementTemporaryName(target, host, 999998, 0x1f));
        WriteFile(dir.Host() / dead.back(), "left by a dead writer");
    }
    const std::string live = platform::ReplacementTemporaryName("SHA1SUMS", host, static_cast<unsigned long>(::getpid()), 0x2f);
    WriteFile(dir.Host() / live, "being written");
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    for (const std::string& name : dead) EXPECT_FALSE(fs::exists(dir.Host() / name)) << name;
    EXPECT_TRUE(fs::exists(dir.Host() / live));
}

// A full disk takes several outputs at once: the failure names each file not written. The cache
// alone failing fails the run too, with its reason.
TEST_F(OutputTrust, EveryOutputNotWrittenIsNamedAndTheCacheCounts) {
    dir.Add("a.24o", 10);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256,md5"), 0);
    // A directory in an output's place: the rename over it fails, as a write on a full disk does.
    for (const char* name : {"index.json", "SHA256SUMS", ".repman-checksums"}) fs::create_directory(dir.Host() / name);
    platform::ClearLastFailure();
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1);
    const std::string failure = platform::LastFailure();
    for (const char* name : {"index.json", "SHA256SUMS", ".repman-checksums"}) {
        EXPECT_TRUE(Contains(failure, dir.Text() + name)) << name << ": " << failure;
    }
    EXPECT_FALSE(Contains(failure, "MD5SUMS")) << failure;
    EXPECT_TRUE(fs::exists(dir.Host() / "MD5SUMS"));

    for (const char* name : {"index.json", "SHA256SUMS"}) fs::remove(dir.Host() / name);
    EXPECT_EQ(manager.GenerateIndex(time, "gen"), -1) << "only the cache was not written";
    const std::string cacheFailure = platform::LastFailure();
    EXPECT_TRUE(Contains(cacheFailure, dir.Text() + ".repman-checksums")) << cacheFailure;
    EXPECT_TRUE(Contains(cacheFailure, "directory")) << "the system's reason: " << cacheFailure;
}

// A change that keeps a file's stamp (a write through a shared mapping can) leaves the cache
// vouching for the old digest; a rehash reads every file and writes the cache anew. Shown with a
// cache that vouches for a wrong digest under the file's own stamp.
TEST_F(OutputTrust, ARehashReadsEveryFileWhateverTheCacheVouchesFor) {
    WriteFile(dir.Host() / "a.24o", "the bytes on disk\n");
    WaitPastTheRacyWindow();
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string right = ReadFile(dir.Host() / "MD5SUMS");

    platform::FileStamp stamp;
    ASSERT_TRUE(platform::GetFileStamp(dir.PathOf("a.24o"), stamp));
    const storage_index::ListedFile stale = test_support::Listed(
        "a.24o", stamp, std::string(32, '0'), 1u << static_cast<unsigned>(platform::HashKind::Md5));
    uint64_t volume = 0, fileId = 0;
    ASSERT_TRUE(storage_index::ChecksumCache::DirectoryIdentity(dir.Text(), volume, fileId));
    WriteFile(dir.Host() / ".repman-checksums", storage_index::ChecksumCache::Format({stale}, volume, fileId));

    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), std::string(32, '0') + "  a.24o\n") << "the limit of any stamp cache";
    ASSERT_EQ(manager.GenerateIndexRehash(time, "gen"), 0);
    int64_t files = 0, bytes = 0;
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 1);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), right);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), right) << "the cache was written anew";
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 0);
}

// An output whose stamp is still the recorded one, last changed before the cache was written, is
// kept without being read; one written in place or replaced, its size and modification time put
// back, is read, found not the library's, and written anew.
TEST_F(OutputTrust, AnOutputIsKeptByItsStampOnlyWhileNoWriteCouldHaveKeptIt) {
    for (int i = 0; i < 2000; ++i) dir.Add("f" + std::to_string(100000 + i) + ".24o", 10);
    WaitPastTheRacyWindow();
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const fs::path json = dir.Host() / "index.json";
    const std::string written = ReadFile(json);
    ASSERT_GT(written.size(), 200000u);
    // The same size, other bytes: the first listed name changed by one letter.
    std::string forged = written;
    const std::size_t at = forged.find("f100000.24o");
    ASSERT_NE(at, std::string::npos);
    forged[at] = 'g';

    struct stat original {};
    ASSERT_EQ(::stat(json.c_str(), &original), 0);
    const auto putTimesBack = [&] {
        const struct timespec times[2] = {original.st_atim, original.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, json.c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool kept;
    };
    const Case cases[] = {
        {"untouched", [] {}, true},
        {"written in place",
         [&] {
             const int fd = ::open(json.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, "g", 1, static_cast<off_t>(at)), 1);
             ::close(fd);
             putTimesBack();
         },
         false},
        {"replaced",
         [&] {
             WriteFile(dir.Host() / "forged.tmp", forged);
             const struct timespec times[2] = {original.st_atim, original.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Host() / "forged.tmp").c_str(), times, 0), 0);
             fs::rename(dir.Host() / "forged.tmp", json);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat before {};
        ASSERT_EQ(::stat(json.c_str(), &before), 0);
        c.change();
        // The cache written timestamp ticks after the outputs, as a run over many files writes it:
        // the change lies before it, so only the stamp can tell.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Host() / ".repman-checksums").c_str(), nullptr, 0), 0);
        const uint64_t readBefore = BytesReadByProcess();
        ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
        const uint64_t read = BytesReadByProcess() - readBefore;
        EXPECT_TRUE(ReadFile(json) == written) << "the listing as the run makes it";
        struct stat after {};
        ASSERT_EQ(::stat(json.c_str(), &after), 0);
        if (c.kept) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "kept as it was";
            EXPECT_LT(read, written.size()) << "not read through";
        } else {
            // Written anew shows in the bytes above; the inode number cannot tell it, since the
            // new file may get the number the replaced one just gave back.
            EXPECT_GE(read, written.size()) << "read through before it was taken for another's";
        }
        ASSERT_EQ(::stat(json.c_str(), &original), 0);
    }
}

TEST(ChecksumKinds, TheKnownKindsOfAStoredTextAndTheOthers) {
    struct Case {
        const char* text;
        unsigned kinds;
        const char* unknown;
    };
    const unsigned md5 = platform::HashBit(platform::HashKind::Md5);
    const unsigned sha256 = platform::HashBit(platform::HashKind::Sha256);
    const Case cases[] = {
        {"", 0, ""},
        {"none", 0, ""},
        {"sha256", sha256, ""},
        {" SHA256 , md5 ", sha256 | md5, ""},
        {"sha256,blake3", sha256, "blake3"},
        {"blake3, XXH3", 0, "blake3,XXH3"},
        {"md5,blake3,md5", md5, "blake3"},
    };
    for (const Case& c : cases) {
        unsigned kinds = 99;
        std::string unknown = "x";
        EXPECT_TRUE(storage_index::SplitChecksumKinds(c.text, kinds, unknown)) << c.text;
        EXPECT_EQ(kinds, c.kinds) << c.text;
        EXPECT_EQ(unknown, c.unknown) << c.text;
    }
}

}  // namespace
}  // namespace repman
