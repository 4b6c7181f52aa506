// index: the storage index made once, with where its files are and how many data files they list.
#include <string>
#include <vector>

#include "host/cli_command.h"

namespace repman::cli {

int RunIndex(IXRepMan& m, const Arguments& a, double time) {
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
