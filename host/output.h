// What the command prints: for people, aligned "label: text" lines with the host path under each
// path text; for scripts, one JSON object. Nothing else in the command writes to standard output.
//
// JSON texts are UTF-8. The report manager's texts are narrow bytes in whatever encoding the host
// wrote them, so a byte sequence that is not well-formed UTF-8 is written as U+FFFD, one for each
// maximal ill-formed part (a lone byte such as 0xFC, or the bytes of a sequence cut short), by the
// library's own rule (platform::AppendValidUtf8), as the index files show names; valid UTF-8
// passes unchanged. The lines for people show the bytes as they are. Both builds follow the same
// rule, so a strict JSON reader accepts whatever the command prints. On Windows the texts are in
// the ANSI code page, and both the JSON and the lines are converted from it to UTF-8 first
// (ScriptText), so a script reads one encoding on both sides.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace repman::cli {

// Keeps the members in the order the command adds them.
using Json = nlohmann::ordered_json;

// One shown value: a line "label: text" for people, a member "key": json for scripts, and for a
// path also where it lies on this host.
struct Item {
    std::string key;
    std::string label;
    std::string text;
    Json json;
    bool isPath = false;
};

Item TextItem(std::string key, std::string label, const std::string& value);
Item PathItem(std::string key, std::string label, const std::string& value);
Item NumberItem(std::string key, std::string label, int64_t value, const std::string& unit = {});
Item SwitchItem(std::string key, std::string label, bool on);

// The host path of a path text, or a note that it maps to no directory.
std::string ShownHostPath(const std::string& path);

// The JSON text of a value, by the rule above.
std::string JsonText(const Json& value, int indent = -1);

// Prints the items as lines or as one JSON object; nothing when quiet.
void Print(const std::vector<Item>& items, bool json);

// --quiet: the command's result is its exit code alone; messages about failures still go to
// standard error, so a person can find out why.
void SetQuiet(bool quiet);

}  // namespace repman::cli
