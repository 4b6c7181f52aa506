// index.json and the checksum files as the tools that read them see them: sha512sum and md5sum
// check every line, a JSON parser reads every name, and a re-index reads no data again.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "manager/repman.h"
#include "repman/time.h"
#include "storage_index/listing.h"
#include "support/run_program_posix.h"
#include "tests/storage_index/index_fixture.h"

namespace repman {
namespace {

namespace fs = std::filesystem;
using test_support::IndexDirectory;
using test_support::ProgramOutcome;
using test_support::ReadFile;
using test_support::ShellQuote;
using test_support::TempEnvironment;
using test_support::WriteFile;

// Names a script must be able to fetch and check: spaces, non-ASCII letters, a line feed, a
// backslash-free name with a carriage return, and bytes that are not UTF-8.
const std::vector<std::string>& Names() {
    // "%41.05o" would be fetched as "A.05o" if its percent sign were not escaped in a link, and
    // "-dash.05o" reads as an option to a tool that gets it bare. The list is static, so the
    // reference handed out stays valid.
    static const std::vector<std::string> names = {
        "plain.05o", "with space.05o", " lead and trail ", "Gr\xC3\xBC\xC3\x9F" "e.05o", "line\nfeed.05o",
        "carriage\rreturn.05o", "\xFF\xFE.05o", "quote\"and'apostrophe.05o", "%41.05o", "-dash.05o",
    };
    return names;
}

// The bytes read by this process so far, as the kernel counts them for every thread.
uint64_t BytesReadByProcess() {
    // Each line is a key with its colon, then a number, so the stream splits them at the blank.
    // rchar counts what read calls return, even from the page cache, so reading a cached file
    // again still shows.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

// An index directory, a manager set to index it and the helpers that look at the result. Tests
// fill the directory, choose JSON and checksum kinds, call GenerateIndex, then read the outputs
// from disk or run a tool on them.
class Checksums : public ::testing::Test {
protected:
    // The page and 00Index are on for each test; JSON and checksums are left for the test to
    // choose.
    void SetUp() override {
        manager.SetIndexPath(dir.Text());
        manager.EnableReporting(ReportStorageIndex);
        manager.EnableReporting(ReportStorage00Index);
    }
    // A tool run in the index directory, as a user checks a mirror.
    ProgramOutcome InDirectory(const std::string& command) {
        // The command goes to the shell unquoted, so that a pattern such as * expands, while the
        // directory is quoted. With && the tool does not run if the change of directory fails.
        return test_support::RunProgram(env.Root(), "/bin/sh",
                                        {"-c", "cd " + ShellQuote(dir.Host().string()) + " && " + command});
    }
    // The running number makes each content different ("content 0", "content 1" and so on), so a
    // digest given to the wrong name does not match.
    void FillWithNames() {
        int i = 0;
        for (const std::string& name : Names()) WriteFile(dir.Host() / name, "content " + std::to_string(i++) + "\n");
    }
    // The iterator leaves out just "." and "..", so dot files such as the cache are in the set as
    // well.
    std::set<std::string> DirectoryNames() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Host())) names.insert(entry.path().filename().string());
        return names;
    }
    // The parser throws on malformed JSON and on bytes that are not UTF-8, which fails the calling
    // test.
    nlohmann::json Json() const { return nlohmann::json::parse(ReadFile(dir.Host() / "index.json")); }

    // The order of these members matters: dir is built from env, and the manager is made after
    // both and destroyed first, while the environment it stores its settings in still exists.
    TempEnvironment env;
    IndexDirectory dir{env};
    CRepMan manager;
    // One fixed moment for each run of a test, so a difference between two runs does not come from
    // the time passed in.
    const double time = mTime::FromFields(2005, 3, 7, 12, 0, 0.0);
};

TEST_F(Checksums, WithTheDefaultsTheDirectoryHoldsWhatItHeldBefore) {
    FillWithNames();
    // With checksums off, a file of this name belongs to the user: it must keep its bytes and be
    // listed like other data.
    WriteFile(dir.Host() / "MD5SUMS", "someone else's\n");
    // Taken after the foreign file is written and before the run. Comparing whole sets then also
    // shows a cache or a temporary file left behind.
    std::set<std::string> expected = DirectoryNames();
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    expected.insert({"index.htm", "00Index"});
    EXPECT_EQ(DirectoryNames(), expected);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), "someone else's\n");
    EXPECT_NE(ReadFile(dir.Host() / "00Index").find("MD5SUMS"), std::string::npos) << "still a data file";
}

TEST_F(Checksums, CoreutilsCheckEveryLineAndTheJsonNamesEveryFile) {
    FillWithNames();
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    // Two of the four kinds, so that the files of the other two can be checked for absence.
    ASSERT_EQ(manager.SetIndexChecksums("sha512,md5"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);

    for (const char* tool : {"sha512sum --strict -c SHA512SUMS", "md5sum --strict -c MD5SUMS"}) {
        const ProgramOutcome check = InDirectory(tool);
        EXPECT_EQ(check.code, 0) << tool << "\n" << check.out << check.err;
        // One OK per file; a name with a line feed is reported in escaped form.
        std::size_t oks = 0;
        // The tools' exit code covers the lines they found; the count shows that no file was left
        // out. Counting avoids looking for names that the tool prints escaped.
        for (std::size_t at = check.out.find(": OK\n"); at != std::string::npos; at = check.out.find(": OK\n", at + 1)) ++oks;
        EXPECT_EQ(oks, Names().size()) << tool << "\n" << check.out;
    }
    EXPECT_FALSE(fs::exists(dir.Host() / "SHA1SUMS"));
    EXPECT_FALSE(fs::exists(dir.Host() / "SHA256SUMS"));

    // The digests coreutils makes itself, by name, from a file list that holds no line feed.
    const ProgramOutcome made = InDirectory("sha512sum -z -- *");
    // With -z each record ends in a NUL and names are printed raw, so the line feed needs no
    // unescaping; the -- keeps "-dash.05o" from being read as an option. The * also matches the
    // outputs, whose extra entries in the map are never looked up.
    ASSERT_EQ(made.code, 0) << made.err;
    std::map<std::string, std::string> expected;
    for (std::size_t at = 0; at < made.out.size();) {
        const std::size_t end = made.out.find('\0', at);
        const std::string line = made.out.substr(at, end - at);
        // A SHA-512 digest is 128 hex digits, followed by two separator characters, so the name
        // starts at 130.
        expected[line.substr(130)] = line.substr(0, 128);
        at = end + 1;
    }

    const nlohmann::json listing = Json();
    ASSERT_TRUE(listing.is_array());
    ASSERT_EQ(listing.size(), Names().size());
    std::vector<std::string> order;
    for (const auto& object : listing) {
        // An object with "url" has a lossy "name", so its real name is put together from the url
        // below.
        std::string name = object.contains("url") ? std::string() : object.at("name").get<std::string>();
        if (object.contains("url")) {
            // The one rule for names that are not UTF-8: U+FFFD in "name", the bytes in "url".
            const std::string url = object.at("url").get<std::string>();
            for (std::size_t i = 0; i < url.size(); ++i) {
                if (url[i] == '%') {
                    // For "%FF" the digits after the percent sign give the byte 0xFF; i then skips
                    // both digits, and the loop steps past the last one.
                    name += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
                    i += 2;
                } else {
                    name += url[i];
                }
            }
            // Two bytes that are not UTF-8 give two replacement characters, each EF BF BD in
            // UTF-8.
            EXPECT_EQ(object.at("name").get<std::string>(), "\xEF\xBF\xBD\xEF\xBF\xBD.05o");
        }
        order.push_back(name);
        EXPECT_EQ(object.at("type"), "file");
        // The recovered name is used to reach the file itself, so a name that was decoded wrongly
        // fails here.
        EXPECT_EQ(object.at("size").get<int64_t>(), static_cast<int64_t>(fs::file_size(dir.Host() / name))) << name;
        EXPECT_EQ(object.at("sha512"), expected.at(name)) << name;
        // An MD5 digest is 32 hex digits. Its value was checked by md5sum through MD5SUMS above.
        EXPECT_EQ(object.at("md5").get<std::string>().size(), 32u);
        EXPECT_FALSE(object.contains("sha1"));
        struct stat st {};
        ASSERT_EQ(::stat((dir.Host() / name).c_str(), &st), 0);
        // The expected text comes from the library's own formatter, so this compares the moment
        // and not the format.
        EXPECT_EQ(object.at("mtime"), storage_index::HttpTimeText(st.st_mtime)) << name;
        EXPECT_TRUE(object.contains("created"));
    }
    // std::string compares chars as unsigned bytes, so the name with the leading space comes first
    // and the one starting with FF last. Comparing the whole lists also catches a missing or
    // repeated name.
    std::vector<std::string> sorted = Names();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(order, sorted) << "byte order";
}

TEST_F(Checksums, NoListingListsItselfTheOthersOrTheCache) {
    dir.Add("a.04o", 10);
    dir.Add("b.04o", 10);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("md5,sha1,sha256,sha512"), 0);
    // Two patterns that both find a.04o: every listing beside the two files names it once.
    ASSERT_EQ(manager.SetIndexExtensions({"a*", "*.04o", "index*", "*SUMS", ".*"}), 0);
    // The first run starts without outputs in the directory; the second one finds those of the
    // first, and the cache, lying there.
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
        ASSERT_TRUE(fs::exists(dir.Host() / ".repman-checksums"));
        for (const char* file : {"index.htm", "00Index", "index.json", "MD5SUMS", "SHA1SUMS", "SHA256SUMS", "SHA512SUMS"}) {
            std::string text = ReadFile(dir.Host() / file);
            // The page links the outputs of its run in a row of their own, not as files it lists.
            const std::size_t alsoHere = text.find("Also here: ");
            // Cuts from the label up to the end of its table row. A listing without that row is
            // searched whole.
            if (alsoHere != std::string::npos) text.erase(alsoHere, text.find("</TR>", alsoHere) - alsoHere);
            for (const char* output : {"index.json", "SUMS", ".repman-checksums", ".tmp"}) {
                EXPECT_EQ(text.find(output), std::string::npos) << file << " lists " << output;
            }
        }
        EXPECT_EQ(Json().size(), 2u);
        // The two searches would stop at different places if both patterns had added a.04o.
        EXPECT_EQ(ReadFile(dir.Host() / "SHA1SUMS").find("a.04o"), ReadFile(dir.Host() / "SHA1SUMS").rfind("a.04o"));
        int64_t rows = 0;
        // The row count has to agree with the files: 2, although three pattern matches led to
        // them.
        ASSERT_EQ(manager.GetLastIndexRows("SHA256SUMS", rows), 0);
        EXPECT_EQ(rows, 2);
        ASSERT_EQ(manager.GetLastIndexRows("index.json", rows), 0);
        EXPECT_EQ(rows, 2);
    }
}

TEST_F(Checksums, AKindTurnedOffLosesItsFileAndAllOffLeavesNoCache) {
    dir.Add("a.04o", 10);
    ASSERT_EQ(manager.SetIndexChecksums("md5,sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    ASSERT_TRUE(fs::exists(dir.Host() / "MD5SUMS"));
    ASSERT_TRUE(fs::exists(dir.Host() / "SHA256SUMS"));

    // Leaving md5 out of the new list is what turns it off; nothing else tells the manager to
    // remove the file.
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_FALSE(fs::exists(dir.Host() / "MD5SUMS")) << "a stale checksum file is worse than none";
    EXPECT_TRUE(fs::exists(dir.Host() / "SHA256SUMS"));

    ASSERT_EQ(manager.SetIndexChecksums("none"), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    // The exact set shows that the last checksum file and the cache are both gone.
    EXPECT_EQ(DirectoryNames(), (std::set<std::string>{"a.04o", "index.htm", "00Index"}));
    EXPECT_EQ(ReadFile(dir.Host() / "00Index").find("SUMS"), std::string::npos)
        << "the files removed by the run are not listed by it";
}

TEST_F(Checksums, AReindexWithNothingChangedReadsNoDataAndAChangeIsSeen) {
    const std::string mib(1 << 20, 'x');
    // 1 MiB each, large enough for one file read again to stand out from the small reads of a run.
    for (const char* name : {"a.04o", "b.04o", "c.04o"}) WriteFile(dir.Host() / name, mib);
    ASSERT_EQ(manager.SetIndexChecksums("sha512"), 0);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    // Older than the window in which a change could leave the same stamp.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    // Nothing is cached yet, so the three files are read in full: 3 << 20 is 3145728 bytes.
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    int64_t files = 0, bytes = 0;
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 3);
    EXPECT_EQ(bytes, 3 << 20);

    // The difference also holds what the run reads besides data, such as its cache. The bound is
    // the size of one data file: small reads stay below it, and a single file read again goes over
    // it.
    const uint64_t before = BytesReadByProcess();
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const uint64_t read = BytesReadByProcess() - before;
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 0);
    EXPECT_LT(read, static_cast<uint64_t>(1 << 20)) << "a data file was read again";

    // b rewritten in place, its size and modification time put back: only its change time tells.
    struct stat st {};
    // Taken before the rewrite, to have the old times to put back.
    ASSERT_EQ(::stat((dir.Host() / "b.04o").c_str(), &st), 0);
    std::string other = mib;
    other[100] = 'y';
    {
        // Opening for both in and out does not truncate, so the same file is overwritten from its
        // start and keeps its size.
        std::fstream file(dir.Host() / "b.04o", std::ios::in | std::ios::out | std::ios::binary);
        file.write(other.data(), static_cast<std::streamsize>(other.size()));
    }
    // Access and modification time can be set by a program; the change time cannot, and the kernel
    // moves it forward on the write and on this call.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir.Host() / "b.04o").c_str(), times, 0), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    // Just b is read again, 1048576 bytes; the digests of a and c come from the cache.
    EXPECT_EQ(files, 1);
    EXPECT_EQ(bytes, 1 << 20);
    // Checks the mix of one new digest and two remembered ones against the files.
    const ProgramOutcome check = InDirectory("sha512sum --strict -c SHA512SUMS");
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

// The cache remembers every kind a run made; a run of fewer kinds takes those from it.
TEST_F(Checksums, AKindTurnedOffLeavesTheOthersTakenFromTheCache) {
    for (const char* name : {"a.04o", "b.04o", "c.04o"}) WriteFile(dir.Host() / name, std::string("bytes of ") + name);
    ASSERT_EQ(manager.SetIndexChecksums("md5,sha256,sha512"), 0);
    // Past the window the digests are remembered; without the wait the second run would read the
    // files again and the count of 0 below would not hold.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string sha256 = ReadFile(dir.Host() / "SHA256SUMS");
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    // JSON is turned on for the second run, so its digests have to come from the cache as well.
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    int64_t files = 0, bytes = 0;
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 0);
    EXPECT_EQ(ReadFile(dir.Host() / "SHA256SUMS"), sha256);
    const std::string json = ReadFile(dir.Host() / "index.json");
    for (const char* line : {"  a.04o\n", "  b.04o\n", "  c.04o\n"}) {
        // The searched text starts at the two spaces before the name, so the 64 hex digits of the
        // SHA-256 digest end right before this position.
        const std::size_t at = sha256.find(line);
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_NE(json.find("\"sha256\":\"" + sha256.substr(at - 64, 64) + "\""), std::string::npos) << line;
    }
    EXPECT_EQ(json.find("\"md5\""), std::string::npos) << "only the kinds asked for are published";
    const ProgramOutcome check = InDirectory("sha256sum --strict -c SHA256SUMS");
    EXPECT_EQ(check.code, 0) << check.out << check.err;
}

TEST_F(Checksums, AnOutputTouchedByHandIsWrittenAgainEvenWithNothingElseChanged) {
    WriteFile(dir.Host() / "a.04o", "first");
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    // Lets a.04o leave the window, so that in the later runs the touched output is the one thing
    // that differs.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const std::string sums = ReadFile(dir.Host() / "MD5SUMS");
    const std::string json = ReadFile(dir.Host() / "index.json");
    // The MD5 of the five bytes "first". Checking the literal makes sure that the later
    // comparisons start from a right file.
    ASSERT_EQ(sums, "8b04d5e3775d298e78455efc5ca404d5  a.04o\n");
    for (const char* output : {"MD5SUMS", "index.json"}) {
        // Same size, other bytes, and the modification time put back: the change time tells.
        const fs::path path = dir.Host() / output;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        std::string text = ReadFile(path);
        // Picks a byte that differs from the one there, whatever it was.
        text[0] = text[0] == 'x' ? 'y' : 'x';
        WriteFile(path, text);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        // Puts the old modification time back, so neither size nor modification time gives the
        // edit away.
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
        // Both outputs are compared in each round: the touched one is restored, and the other
        // keeps its content.
        EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), sums) << output;
        EXPECT_EQ(ReadFile(dir.Host() / "index.json"), json) << output;
        int64_t rows = 0;
        // The row count stays 1 for an output that was written again.
        ASSERT_EQ(manager.GetLastIndexRows(output, rows), 0);
        EXPECT_EQ(rows, 1);
    }
    fs::remove(dir.Host() / "MD5SUMS");
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), sums) << "a removed output comes back";
}

TEST_F(Checksums, ACacheEditedByHandIsNotTrusted) {
    WriteFile(dir.Host() / "a.04o", "first");
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    // Without the wait the entry would not be remembered, and there would be no digest in the
    // cache to replace.
    std::this_thread::sleep_for(std::chrono::nanoseconds(storage_index::kRacyWindowNs) + std::chrono::milliseconds(200));
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    const fs::path cache = dir.Host() / ".repman-checksums";
    std::string text = ReadFile(cache);
    // The digest of "first" replaced by that of "other": a well-formed line that lies.
    const std::string first = "8b04d5e3775d298e78455efc5ca404d5";
    // As long as the digest it replaces, so the rest of the cache keeps its place and form.
    const std::string other = "795f3202b17cb6bc3d4b771d8c6c9eaf";
    ASSERT_NE(text.find(first), std::string::npos) << text;
    text.replace(text.find(first), first.size(), other);
    WriteFile(cache, text);
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), first + "  a.04o\n");
    // The cuts are made from the edited text, which held the false digest. A cache cut in half or
    // emptied must neither fail the run nor change the published digest.
    for (const std::string& cut : {text.substr(0, text.size() / 2), std::string()}) {
        WriteFile(cache, cut);
        ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
        EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), first + "  a.04o\n");
    }
}

TEST_F(Checksums, AFileJustChangedIsReadAgainByTheNextRun) {
    WriteFile(dir.Host() / "a.04o", "fresh");
    ASSERT_EQ(manager.SetIndexChecksums("md5"), 0);
    // No wait here: the file is hashed right after it was written. A second write that soon could
    // leave the same stamp, so a remembered digest might belong to older bytes.
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    int64_t files = 0, bytes = 0;
    // This is the run the count is taken from; the file has not changed since the first one, yet
    // it is read again.
    ASSERT_EQ(manager.GenerateIndex(time, "gen"), 0);
    ASSERT_EQ(manager.GetLastIndexHashed(files, bytes), 0);
    EXPECT_EQ(files, 1) << "changed within the timestamp window when it was hashed: not remembered";
}

TEST_F(Checksums, AFileThatCannotBeHashedStaysInTheIndexWithoutAChecksum) {
    dir.Add("a.04o", 10);
    // Opening a pipe for reading normally blocks until a writer comes, and here none does.
    ASSERT_EQ(::mkfifo((dir.Host() / "pipe.04o").c_str(), 0644), 0);
    ASSERT_EQ(manager.SetIndexJson(true), 0);
    ASSERT_EQ(manager.SetIndexChecksums("sha256"), 0);
    // In a child, so that a run that waited on the pipe would be seen as one, not hang the suite.
    const int code = test_support::InChild([&] { return manager.GenerateIndex(time, "gen") == 0 ? 0 : 1; });
    // The child has its own copy of the manager, so the results are read from the directory, which
    // both processes share.
    ASSERT_EQ(code, 0);
    EXPECT_NE(ReadFile(dir.Host() / "00Index").find("pipe.04o"), std::string::npos);
    // The pipe is listed in 00Index but gets no checksum line, while the ordinary file beside it
    // still does.
    EXPECT_EQ(ReadFile(dir.Host() / "SHA256SUMS").find("pipe.04o"), std::string::npos);
    EXPECT_NE(ReadFile(dir.Host() / "SHA256SUMS").find("a.04o"), std::string::npos);
}

TEST_F(Checksums, AFileThatChangesBeforeItIsReadGetsNoChecksumAndTheLogSaysWhy) {
    WriteFile(dir.Host() / "a.04o", "abc");
    WriteFile(dir.Host() / "b.04o", "abc");
    const CStringArray files = {dir.PathOf("a.04o"), dir.PathOf("b.04o")};
    // The progress function runs before the first read: the moment to change a file.
    int calls = 0;
    // The first call changes b.04o from 3 to 4 bytes, after the snapshot recorded it. The totals
    // are checked before that: two files of 3 bytes make 6.
    const auto progress = [&](const storage_index::HashProgress& p) {
        if (calls++ == 0) {
            EXPECT_EQ(p.filesTotal, 2u);
            EXPECT_EQ(p.bytesTotal, 6u);
            WriteFile(dir.Host() / "b.04o", "abcd");
        }
    };
    storage_index::ChecksumCache cache;
    storage_index::ExtraReport report;
    storage_index::ExtraOutputs outputs{true, platform::HashBit(platform::HashKind::Md5)};
    // Clears an earlier failure, so the text read below comes from this call.
    platform::ClearLastFailure();
    // The snapshot must be taken before the outputs are written: it holds the state that b.04o no
    // longer matches once the progress function has run.
    const storage_index::IndexSnapshot snapshot = storage_index::IndexSnapshot::FromPaths(files);
    std::vector<std::string> failures;
    // Called directly, not through the manager, to pass in a progress function. A file that
    // changed does not make the call fail.
    ASSERT_TRUE(storage_index::WriteExtraOutputs(snapshot, dir.Text(), outputs, cache, {}, progress, report, failures));
    EXPECT_EQ(calls, 3);
    // The MD5 of "abc", for a.04o alone; b.04o gets no line, neither for its old bytes nor for its
    // new ones.
    EXPECT_EQ(ReadFile(dir.Host() / "MD5SUMS"), "900150983cd24fb0d6963f7d28e17f72  a.04o\n");
    const std::string failure = platform::LastFailure();
    EXPECT_NE(failure.find("b.04o"), std::string::npos) << failure;
    EXPECT_NE(failure.find("changed"), std::string::npos) << failure;
    const nlohmann::json listing = Json();
    // Both files stay in the JSON, a.04o first, and b.04o just lacks its "md5" member.
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_TRUE(listing[0].contains("md5"));
    EXPECT_FALSE(listing[1].contains("md5"));
}

}  // namespace
}  // namespace repman
