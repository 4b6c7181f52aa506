// Lines for people and JSON for scripts, written with nlohmann/json.
#include "host/output.h"

#include <algorithm>
#include <iostream>

#include "host/library_loader.h"
#include "platform/platform.h"

namespace repman::cli {
namespace {
bool g_quiet = false;

// A text with the library's one rule for bytes that are not UTF-8, as its index files show them.
std::string ValidText(const std::string& text) {
    std::string valid;
    platform::AppendValidUtf8(valid, text);
    return valid;
}

// Every text of `value`, keys too, as printed for scripts.
Json ForScripts(const Json& value) {
    if (value.is_string()) return ValidText(ScriptText(value.get<std::string>()));
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(ForScripts(element));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, element] : value.items()) out[ValidText(ScriptText(key))] = ForScripts(element);
        return out;
    }
    return value;
}
}  // namespace

Item TextItem(std::string key, std::string label, const std::string& value) {
    return {std::move(key), std::move(label), value, Json(value), false};
}
Item PathItem(std::string key, std::string label, const std::string& value) {
    return {std::move(key), std::move(label), value, Json(value), true};
}
Item NumberItem(std::string key, std::string label, int64_t value, const std::string& unit) {
    return {std::move(key), std::move(label), std::to_string(value) + unit, Json(value), false};
}
Item SwitchItem(std::string key, std::string label, bool on) {
    return {std::move(key), std::move(label), on ? "on" : "off", Json(on), false};
}

std::string ShownHostPath(const std::string& path) {
    const std::string host = HostPath(path);
    return host.empty() ? "(maps to no directory on this host)" : host;
}

std::string JsonText(const Json& value, int indent) {
    // The texts are valid UTF-8 already (ForScripts); `replace` only keeps a text that is not from
    // ending the command.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void Print(const std::vector<Item>& items, bool json) {
    if (g_quiet) return;
    if (json) {
        Json object = Json::object();
        for (const Item& item : items) {
            object[item.key] = item.json;
            if (item.isPath) object[item.key + "OnHost"] = HostPath(item.text);
        }
        std::cout << JsonText(ForScripts(object), 2) << "\n";
        return;
    }
    std::size_t width = 0;
    for (const Item& item : items) width = std::max(width, item.label.size());
    std::string lines;
    for (const Item& item : items) {
        const bool block = !item.text.empty() && item.text[0] == '\n';
        lines += item.label + ":" + (block ? std::string() : std::string(width - item.label.size() + 1, ' ')) +
                 item.text + "\n";
        if (item.isPath && HostPathsDiffer()) {
            lines += std::string(width + 2, ' ') + "on this host: " + ShownHostPath(item.text) + "\n";
        }
    }
    std::cout << ScriptText(lines);
}

void SetQuiet(bool quiet) { g_quiet = quiet; }

}  // namespace repman::cli
