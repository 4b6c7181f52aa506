// index: the storage index made once, with where its files are and how many data files they list.
#include <cctype>
#include <string>
#include <vector>

#include "host/cli_command.h"
#include "host/cli_input.h"

namespace repman::cli {
namespace {

std::string SwitchesOffHint() {
    return "both index switches are off; turn them on with 'repman set reporting storage-index on' and "
           "'repman set reporting storage-00index on'";
}

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// What to do about an index file the system would not let be written, by the system's reason.
std::string WriteAdvice(const std::string& reason) {
    if (Holds(reason, "Read-only file system")) {
        return "its file system is mounted read-only: index a directory on a writable one";
    }
    if (Holds(reason, "Permission denied") || Holds(reason, "Operation not permitted") ||
        Holds(reason, "Access is denied")) {
        return "give this user write access to the directory";
    }
    if (Holds(reason, "No space left") || Holds(reason, "quota") || Holds(reason, "File too large") ||
        Holds(reason, "not enough space")) {
        return "make room on its disk";
    }
    return "the system's reason above says what stands in the way";
}

}  // namespace

std::string IndexFailureText(const std::string& reason, const CString& indexPath, bool givenDirectory) {
    if (reason.empty()) {
        // A library that gives no reason: name both that remain.
        return "no data file to list in " + indexPath + HostPathNote(indexPath) +
               ", or the index files cannot be written there";
    }
    if (Holds(reason, "both index switches are off")) return reason + "; " + SwitchesOffHint();
    const bool unmapped = HostPathsDiffer() && IsDriveFormPath(indexPath) && HostPath(indexPath.substr(0, 3)).empty();
    if (unmapped) {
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
    if (reason.rfind("write index:", 0) == 0) return reason + "; " + WriteAdvice(reason);
    return reason;
}

int RunIndex(IXRepMan& m, const LoadedLibrary& library, const Arguments& a, double time) {
    bool pageOn = false, listingOn = false;
    Check(m.GetReporting(pageOn, ReportStorageIndex), "GetReporting");
    Check(m.GetReporting(listingOn, ReportStorage00Index), "GetReporting");
    CString indexPath;
    Check(m.GetIndexPath(indexPath), "GetIndexPath");
    if (m.GenerateIndex(time, a.generator) != 0) {
        // Read at once: the library's next operation on this thread starts a new record.
        const std::string reason = LibraryLastFailure(library);
        if (!pageOn && !listingOn) Check(-1, "GenerateIndex", SwitchesOffHint());
        Check(-1, "GenerateIndex", IndexFailureText(reason, indexPath, false));
    }

    std::vector<Item> items;
    const auto add = [&](const char* key, const char* label, const char* fileName, bool page) {
        const std::string path = indexPath + fileName;
        items.push_back(PathItem(key, label, path));
        const int listed = CountListed(path, page);
        Item count = NumberItem(std::string(key) + "Files", std::string(label) + " lists", listed, " files");
        if (listed < 0) count.text = "(cannot be read)";
        items.push_back(count);
    };
    if (pageOn) add("indexHtml", "index.htm", "index.htm", true);
    if (pageOn && listingOn) add("plainIndex", "00Index", "00Index", false);
    if (!pageOn) {
        items.push_back(TextItem("note", "Nothing written",
                                 "00Index is written only together with index.htm; turn on storage-index"));
    }
    Print(items, a.json);
    return kExitDone;
}

void AddIndexCommand(CLI::App& app, const Parser& parser) {
    Arguments& a = parser.a;
    auto* index = app.add_subcommand("index", "Generate index.htm and 00Index of the storage directory");
    index->footer("\nThe switch storage-index makes index.htm, storage-00index also 00Index. Both lie in\n"
                  "the index path and list the data files that the index patterns match. Prints where\n"
                  "the files are and how many data files they list.\n\n" + std::string(kTimeText) + kPathText);
    index->add_option("--time", a.time, "The generation time shown in index.htm")->default_val("now")->type_name("TIME")->check(TimeValidator());
    index->add_option("--generator", a.generator, "Who made the index, shown in index.htm")->default_val("repman");
    parser.On(index, Command::Index);
}

}  // namespace repman::cli
