// index: the storage index made once, with where its files are and how many data files they list.
#include <string>
#include <vector>

#include "host/cli_command.h"
#include "host/library_loader.h"
#include "repman/repman_c.h"

namespace repman::cli {
namespace {

// The rows the run just made wrote to `fileName`, as the library counted them while writing; -1
// when it does not tell (a library without the entry). The files are never opened again: by now
// anything may stand in their place.
int64_t RowsWritten(const LoadedLibrary& library, const char* fileName) {
    const auto rowsOf = reinterpret_cast<decltype(&::repman_last_index_rows)>(library.Symbol("repman_last_index_rows"));
    int64_t rows = -1;
    if (rowsOf == nullptr || rowsOf(fileName, &rows) != 0) return -1;
    return rows;
}

}  // namespace

int RunIndex(IXRepMan& m, const Arguments& a, double time, const LoadedLibrary& library) {
    bool pageOn = false, listingOn = false;
    Check(m.GetReporting(pageOn, ReportStorageIndex), "GetReporting");
    Check(m.GetReporting(listingOn, ReportStorage00Index), "GetReporting");
    CString indexPath;
    Check(m.GetIndexPath(indexPath), "GetIndexPath");
    std::string hint;
    if (!pageOn && !listingOn) {
        hint = "both index switches are off; turn them on with 'repman set reporting storage-index on' and "
               "'repman set reporting storage-00index on'";
    } else {
        hint = "no data file to list in " + indexPath +
               HostPathNote(indexPath) +
               ", or the index files cannot be written there";
    }
    Check(m.GenerateIndex(time, a.generator), "GenerateIndex", hint);

    std::vector<Item> items;
    const auto add = [&](const char* key, const char* label, const char* fileName) {
        const std::string path = indexPath + fileName;
        items.push_back(PathItem(key, label, path));
        const int64_t listed = RowsWritten(library, fileName);
        Item count = NumberItem(std::string(key) + "Files", std::string(label) + " lists", listed, " files");
        if (listed < 0) count.text = "(not told by this library)";
        items.push_back(count);
    };
    if (pageOn) add("indexHtml", "index.htm", "index.htm");
    if (pageOn && listingOn) add("plainIndex", "00Index", "00Index");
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
