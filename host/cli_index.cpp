// index: the storage index made once, with where its files are and how many data files they list.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli_command.h"
#include "host/cli_input.h"
#include "host/host_objects.h"

namespace repman::cli {
namespace {

// "1.5 GiB" of a byte count.
std::string Bytes(uint64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The bound on unit keeps the index inside the table, so TiB is the last step: 1536 becomes
    // 1.5 KiB, and 2048 TiB stays 2048.0 TiB.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    // The longest result, for the largest 64-bit count, is 16777216.0 TiB, which fits with room to
    // spare.
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

// One line on standard error while files are hashed, redrawn in place a few times a second and
// cleared when the run ends, so that it never stays among the command's output.
class ProgressLine {
public:
    // A static function, because the library takes a plain function pointer and a context. The
    // context must be the ProgressLine that RunIndex registered, and that object must live for as
    // long as it is registered.
    static void Report(void* context, uint64_t filesDone, uint64_t filesTotal, uint64_t bytesDone,
                       uint64_t bytesTotal) {
        static_cast<ProgressLine*>(context)->Show(filesDone, filesTotal, bytesDone, bytesTotal);
    }
    // Wipes the line on the way out of an exception as well.
    ~ProgressLine() { Clear(); }

    void Clear() {
        if (m_width == 0) return;
        // Blanks as wide as the widest line drawn cover all of it, and the second carriage return
        // leaves the cursor at the start for whatever is printed next.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(m_width), "");
        std::fflush(stderr);
        m_width = 0;
    }

private:
    using Clock = std::chrono::steady_clock;

    void Show(uint64_t filesDone, uint64_t filesTotal, uint64_t bytesDone, uint64_t bytesTotal) {
        const Clock::time_point now = Clock::now();
        // The clock starts at the first report and not at construction, so that time spent before
        // hashing does not lower the rate.
        if (m_started == Clock::time_point{}) m_started = now;
        // The first report is drawn at once, since nothing is on screen yet; later ones wait until
        // 250 ms have passed since the last drawing. A report that all files are done is let
        // through whatever the time, or the line could stay up.
        if (filesDone != filesTotal && m_width != 0 && now - m_drawn < std::chrono::milliseconds(250)) return;
        // The last report removes the line. A report of 0 of 0 files does not count as the end and
        // is drawn.
        if (filesDone == filesTotal && filesDone != 0) return Clear();
        m_drawn = now;
        const double seconds = std::chrono::duration<double>(now - m_started).count();
        std::string line = "hashing: " + std::to_string(filesDone) + " of " + std::to_string(filesTotal) + " files, " +
                           Bytes(bytesDone) + " of " + Bytes(bytesTotal);
        // Half a second has to pass before a rate is shown, so that it does not rest on a tiny
        // sample; the test on bytesDone also keeps the division below from a rate of zero.
        if (seconds > 0.5 && bytesDone > 0) {
            const double rate = static_cast<double>(bytesDone) / seconds;
            // With 100 of 1000 MiB done in 10 seconds the rate is 10 MiB/s, the 900 MiB left take
            // 90 seconds, and the tail reads 1:30 left.
            const auto left = static_cast<long long>(static_cast<double>(bytesTotal - bytesDone) / rate);
            char tail[64];
            std::snprintf(tail, sizeof tail, ", %s/s, %lld:%02lld left", Bytes(static_cast<uint64_t>(rate)).c_str(),
                          left / 60, left % 60);
            line += tail;
        }
        // Taken before the padding, so that it is the width of the text alone.
        const std::size_t width = line.size();
        // A shorter line is filled up with blanks, or the end of a longer one drawn before would
        // stay visible behind it.
        if (line.size() < m_width) line.append(m_width - line.size(), ' ');
        std::fprintf(stderr, "\r%s", line.c_str());
        std::fflush(stderr);
        m_width = std::max(m_width, width);
    }

    Clock::time_point m_started{};
    Clock::time_point m_drawn{};
    // The widest line drawn since the last Clear; 0 means that nothing is on the screen.
    std::size_t m_width = 0;
};


std::string SwitchesOffHint() {
    return "both index switches are off; turn them on with 'repman set reporting storage-index on' and "
           "'repman set reporting storage-00index on'";
}

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What to do about an index file the system would not let be written, by the system's reason.
std::string WriteAdvice(const std::string& reason) {
    // The advice is chosen by parts of the system's error text, in POSIX and Windows wordings
    // alike, so a message in another language ends at the general sentence below.
    if (Holds(reason, "Read-only file system")) {
        return "its file system is mounted read-only: index a directory on a writable one";
    }
    if (Holds(reason, "Permission denied") || Holds(reason, "Operation not permitted") ||
        Holds(reason, "Access is denied")) {
        return "give this user write access to the directory";
    }
    if (Holds(reason, "File too large")) {
        return "the process's file-size limit (ulimit -f) or the file system's largest file is below the size "
               "of the index";
    }
    if (Holds(reason, "No space left") || Holds(reason, "quota") || Holds(reason, "not enough space")) {
        return "make room on its disk";
    }
    return "the system's reason says what stands in the way";
}

}  // namespace

std::string IndexFailureText(const std::string& reason, const CString& indexPath, bool givenDirectory) {
    if (reason.empty()) {
        // A library that gives no reason: name both that remain.
        return "no data file to list in " + indexPath + HostPathNote(indexPath) +
               ", or the index files cannot be written there";
    }
    const bool unmapped = HostPathsDiffer() && IsDriveFormPath(indexPath) && HostPath(indexPath.substr(0, 3)).empty();
    if (unmapped) {
        // The letter may be stored in lower case, and DriveMapAdvice builds the variable name from
        // it unchanged.
        return reason + "; drive " + indexPath.substr(0, 2) + " maps to no directory on this host: " +
               DriveMapAdvice(static_cast<char>(std::toupper(static_cast<unsigned char>(indexPath[0]))));
    }
    if (Holds(reason, "the directory does not exist")) {
        return reason + (givenDirectory ? "; check the directory's name"
                                        : "; make the directory, or set the index path to the storage directory "
                                          "with 'repman set index-path'");
    }
    if (Holds(reason, ": not a directory")) {
        return reason + (givenDirectory ? "; name a directory"
                                        : "; set the index path to a directory with 'repman set index-path'");
    }
    if (Holds(reason, "no data file matches the patterns") || Holds(reason, "no index patterns")) {
        return reason + "; put the data files there, or set patterns that match them with 'repman set "
                        "index-patterns'";
    }
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    if (reason.rfind("write index:", 0) == 0) return reason + "; " + WriteAdvice(reason);
    return reason;
}

std::string UnknownKindsNote(const CString& storedChecksums) {
    std::string known;
    // The call splits the stored value in two: it returns the kinds that are not made here and
    // puts the others into known.
    const std::string unknown = SplitStoredChecksums(storedChecksums, known);
    if (unknown.empty()) return {};
    return "the stored index checksums \"" + storedChecksums + "\" name " + unknown +
           ", which this version does not make; made " + (known.empty() ? std::string("none") : known) +
           ", and no file of the others was touched";
}

int RunIndex(IXRepMan& m, const LoadedLibrary& library, const Arguments& a, double time,
             const CString* storedChecksums) {
    // Both switches are read before the run, as they decide afterwards which files are listed and,
    // on failure, whether the switches are to blame.
    bool pageOn = false, listingOn = false;
    Check(m.GetReporting(pageOn, ReportStorageIndex), "GetReporting");
    Check(m.GetReporting(listingOn, ReportStorage00Index), "GetReporting");
    CString indexPath;
    Check(m.GetIndexPath(indexPath), "GetIndexPath");
    ProgressLine progress;
    const bool show = !a.quiet && StandardErrorIsTerminal();
    // No callback is set when the output is quiet or not a terminal, so no control characters end
    // up in a redirected log.
    if (show) Check(m.SetIndexProgress(&ProgressLine::Report, &progress), "SetIndexProgress");
    const int32_t status = a.rehash ? m.GenerateIndexRehash(time, a.generator) : m.GenerateIndex(time, a.generator);
    // Read at once: the library's next operation on this thread starts a new record.
    const std::string reason = library.LastFailure();
    // Takes the pointer to the local progress object back before that object goes away. It has to
    // follow the reading of the reason, since this is a call into the library too.
    if (show) m.SetIndexProgress(nullptr, nullptr);
    // Done before the checks and the output below, so that neither an error message nor the
    // results share a row with the progress line.
    progress.Clear();
    if (status != 0) {
        // Asked first, as with both switches off no advice about directories or patterns would
        // help. Check throws for -1, so the next line is reached only when a switch is on.
        if (!pageOn && !listingOn) Check(-1, "GenerateIndex", SwitchesOffHint());
        Check(-1, "GenerateIndex", IndexFailureText(reason, indexPath, !a.directoryText.empty()));
    }

    std::vector<Item> items;
    // The rows as the library counted them while writing: the files are never opened again, since
    // by now anything may stand in their place.
    const auto add = [&](const char* key, const char* label, const char* fileName) {
        const std::string path = indexPath + fileName;
        items.push_back(PathItem(key, label, path));
        int64_t listed = -1;
        // Set back to -1 on failure, so that the test below does not depend on what the call left
        // in the variable.
        if (m.GetLastIndexRows(fileName, listed) != 0) listed = -1;
        Item count = NumberItem(std::string(key) + "Files", std::string(label) + " lists", listed, " files");
        if (listed < 0) count.text = "(not told by the library)";
        items.push_back(count);
    };
    if (pageOn) add("indexHtml", "index.htm", "index.htm");
    if (pageOn && listingOn) add("plainIndex", "00Index", "00Index");
    // The files beside the two, as the run counted their rows.
    for (const char* fileName : kExtraIndexFiles) {
        int64_t rows = 0;
        // A nonzero answer means there is no row count to show for this file, so it is left out
        // without an error.
        if (m.GetLastIndexRows(fileName, rows) != 0) continue;
        // The key in JSON output avoids the dot of index.json; the other files use their names as
        // keys. Making one side a std::string compares the characters and not two pointers.
        const std::string key = fileName == std::string("index.json") ? "indexJson" : fileName;
        items.push_back(PathItem(key, fileName, indexPath + fileName));
        items.push_back(NumberItem(key + "Files", std::string(fileName) + " lists", rows, " files"));
    }
    CString kinds;
    int64_t files = 0, bytes = 0;
    // The order matters: the first call fills kinds, which the note below reads too, and the hash
    // counts are asked for only when some kind is set.
    if (m.GetIndexChecksums(kinds) == 0 && !kinds.empty() && m.GetLastIndexHashed(files, bytes) == 0) {
        items.push_back(NumberItem("hashedFiles", "Hashed", files, " files"));
        items.push_back(NumberItem("hashedBytes", "Hashed bytes", bytes));
    }
    // For index DIR the manager was given only the kinds that can be made, so its own value would
    // name no unknown ones; the stored text passed in is looked at instead.
    if (const std::string note = UnknownKindsNote(storedChecksums != nullptr ? *storedChecksums : kinds); !note.empty()) {
        items.push_back(TextItem("checksumsNote", "Checksums", note));
    }
    if (!pageOn) {
        items.push_back(TextItem("note", "Nothing written",
                                 "00Index is written only together with index.htm; turn on storage-index"));
    }
    Print(items, a.json);
    return kExitDone;
}

void TakeDirectory(Command command, Arguments& a) {
    // Without a named directory directoryText stays empty, and RunIndex takes that as a sign that
    // the stored index path is in use.
    if ((command != Command::Index && command != Command::Watch) || a.directory.empty()) return;
    std::string text = PathTextOfHostPath(a.directory);
    if (text.empty()) {
        // The example is built from the user's own directory when it is absolute, else from
        // /srv/gnss. It leaves out the drive path, because this argument is given as a host
        // directory.
        throw BadInput{"directory", "a directory below a mapped drive; " + a.directory + " lies below none: map one, e.g. " +
                                        MapExample(IsAbsoluteHostPath(a.directory) ? a.directory : "/srv/gnss", false)};
    }
    if (text.back() != '\\') text += '\\';
    a.directoryText = text;
}

void ReadIndexTexts(IXRepMan& m, IndexTexts& texts) {
    // The first getter that fails throws out of here, which leaves texts partly filled; use it
    // only after a normal return.
    Check(m.GetIndexExtensions(texts.patterns), "GetIndexExtensions");
    Check(m.GetIndexHeaders(texts.headers), "GetIndexHeaders");
    Check(m.GetIndexJson(texts.json), "GetIndexJson");
    Check(m.GetIndexChecksums(texts.checksums), "GetIndexChecksums");
    Check(m.GetIndexCompressed(texts.compressed), "GetIndexCompressed");
}

int WithScratchManager(LoadedLibrary& library, const LibraryOpener& openLibrary, const IndexTexts& texts,
                       const CString& directory, const std::function<void(IXRepMan&, const LoadedLibrary&)>& work,
                       std::string& message) {
    // Made first, so that it is removed, and REPMAN_SETTINGS set back, once the library is gone.
    ScratchStore store;
    // The host objects live until the library is unloaded: the manager keeps the application.
    repman::host::Application app("repman");
    // Locals are destroyed in reverse order, so on every return below, and when a Check throws,
    // the library is closed first, then the application goes, then the store. Declaring this guard
    // above either of them would break that order.
    struct Unload {
        LoadedLibrary& library;
        ~Unload() { library.Close(); }
    } unload{library};
    if (!store.Start(message)) {
        message = "cannot make a settings store for the run: " + message;
        return kExitOperationFailed;
    }
    // A library that is still loaded from reading the stored texts is used again; otherwise
    // openLibrary loads it and fills message on failure.
    if (!library.IsOpen() && !openLibrary(library, message)) return kExitNoLibrary;
    const auto loadApp = reinterpret_cast<LoadAppFunction>(library.Symbol("LoadApp"));
    if (loadApp == nullptr) {
        message = library.LoadedPath() + " exports no LoadApp";
        return kExitNoLibrary;
    }
    // LoadApp does not return the manager: it registers it with the application, where it is
    // looked up by its interface id. A failed load and a missing registration both end as null and
    // are reported alike.
    auto* manager = loadApp(&app) == 0 ? static_cast<IXRepMan*>(app.GetRegistrar().Find(kRepManInterfaceId)) : nullptr;
    if (manager == nullptr) {
        message = "LoadApp failed: the library did not register its report manager";
        return kExitNoLibrary;
    }
    // The values live in memory whatever the store does with them.
    Check(manager->SetIndexPath(directory), "SetIndexPath");
    Check(manager->SetIndexExtensions(texts.patterns), "SetIndexExtensions");
    Check(manager->SetIndexHeaders(texts.headers[0], texts.headers[1], texts.headers[2], texts.headers[3],
                                   texts.headers[4]),
          "SetIndexHeaders");
    Check(manager->SetIndexJson(texts.json), "SetIndexJson");
    // Only the kinds this version makes: the others are told by the run, never a reason to stop.
    std::string known;
    SplitStoredChecksums(texts.checksums, known);
    // Called in a statement of its own, because the order in which arguments are evaluated is not
    // fixed: inside the Check below, the reason could be read before the call had failed.
    const int32_t checksums = manager->SetIndexChecksums(known);
    Check(checksums, "SetIndexChecksums", checksums == 0 ? std::string() : library.LastFailure());
    // The stored value as it is, when it names kinds beyond those: the library then tells them
    // in its log once per run, as it does for the stored value (a library too old to take it
    // makes the known kinds all the same).
    using HoldStoredFunction = int32_t (*)(const char*);
    // The texts are compared as a whole, so a stored value that differs from the known kinds in
    // its spelling alone is handed over too.
    if (known != texts.checksums) {
        if (const auto hold = reinterpret_cast<HoldStoredFunction>(library.Symbol("RepManHoldStoredIndexChecksums"))) {
            hold(texts.checksums.c_str());
        }
    }
    Check(manager->SetIndexCompressed(texts.compressed), "SetIndexCompressed");
    // Both switches go on whatever the user has stored, since 00Index is written only together
    // with index.htm.
    manager->EnableReporting(ReportStorageIndex);
    manager->EnableReporting(ReportStorage00Index);
    // The manager and the library are valid only during this call; work must keep no pointer to
    // either.
    work(*manager, library);
    // Says that work ran, not that it succeeded: its own result has to leave through something it
    // captures, as code does in RunIndexOfDirectory.
    return kExitDone;
}

int RunIndexOfDirectory(LoadedLibrary& library, const Arguments& a, const IndexTexts& texts,
                        const LibraryOpener& openLibrary) {
    std::string ignored;
    // Dereferenced without a test, because the time has passed TimeValidator while parsing or is
    // the default now.
    const double time = *ParseLocalTime(a.time, ignored);
    int code = kExitDone;
    std::string message;
    try {
        // Two results are kept apart: ran tells whether the manager could be started, code is what
        // RunIndex answered. The stored checksums go along so that the note can name the kinds
        // that were held back.
        const int ran = WithScratchManager(
            library, openLibrary, texts, a.directoryText,
            [&](IXRepMan& m, const LoadedLibrary& loaded) { code = RunIndex(m, loaded, a, time, &texts.checksums); },
            message);
        if (ran != kExitDone) {
            std::cerr << "repman: " << message << "\n";
            return ran;
        }
    } catch (const OperationFailed& failed) {
        // By now the unwinding has closed the library and removed the scratch store; the message
        // is still whole, as OperationFailed owns its texts.
        return ReportOperationFailed(failed);
    }
    return code;
}

void AddIndexCommand(CLI::App& app, const Parser& parser) {
    Arguments& a = parser.a;
    auto* index = app.add_subcommand("index", "Generate index.htm and 00Index of the storage directory");
    index->footer("\nThe switch storage-index makes index.htm, storage-00index also 00Index. Both lie in\n"
                  "the index path and list the data files that the index patterns match. With\n"
                  "'repman set index-json on' and 'repman set index-checksums', index.json and the\n"
                  "checksum files are written beside them. Prints where the files are and how many\n"
                  "data files they list; on a terminal a progress line shows while files are hashed.\n\n" +
                  std::string(kTimeText) + kPathText);
    // The default is kept as the word now and turned into a time only when the command runs.
    index->add_option("--time", a.time, "The generation time shown in index.htm")->default_val("now")->type_name("TIME")->check(TimeValidator());
    index->add_option("--generator", a.generator, "Who made the index, shown in index.htm")->default_val("repman");
    // Makes RunIndex call GenerateIndexRehash in place of GenerateIndex; nothing else in the run
    // changes.
    index->add_flag("--rehash", a.rehash,
                    "Hash every file afresh and write the checksum cache anew, whatever it vouches for "
                    "(for changes that keep a file's size and times)");
    // Optional, and kept as typed: TakeDirectory turns it into a drive path after parsing, and
    // refuses one that lies below no mapped drive.
    index->add_option("directory", a.directory,
                                    "A host directory to index instead of the index path: both files are written "
                                    "there whatever the switches, with the stored patterns and headers, and no "
                                    "setting changes")
                      ->type_name("DIR");
    // Parsing only records the choice; the index is made later, once the arguments are checked and
    // a library is loaded.
    parser.On(index, Command::Index);
}

}  // namespace repman::cli
