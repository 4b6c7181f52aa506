// set drive, unset drive: the drive maps kept beside the settings store (POSIX), so that every
// later command, the watcher and the service find a drive without REPMAN_DRIVE_<X> in each
// environment. The environment still wins. These commands change no setting and load no library.
#include <cctype>
#include <iostream>
#include <string>
#include <vector>

#include "host/cli_command.h"
#include "host/library_loader.h"

namespace repman::cli {
namespace {

// Changes and lists the maps from drive letters to host directories, and gives other messages a
// free letter or the command line that sets a map. AddDriveCommands registers the subcommands,
// whose checks let through just one letter and an absolute directory; RunDriveCommand then writes
// the stored map and prints what holds for the drive now. DriveItem settles which map is shown,
// the one from the environment before the stored one, and serves both that answer and the list
// made by DriveMapItems. The parser accepts a letter in either case, so RunDriveCommand raises it
// with Upper before it reaches the store or a variable name.
char Upper(char letter) { return static_cast<char>(std::toupper(static_cast<unsigned char>(letter))); }

// "S: /srv/gnss (stored)" and the like: which map holds for the drive now.
Item DriveItem(char letter, const std::string& stored) {
    const std::string fromEnvironment = EnvironmentDriveMap(letter);
    const std::string variable = std::string("REPMAN_DRIVE_") + letter;
    std::string text;
    Json json = Json::object();
    json["drive"] = std::string(1, letter);
    if (!fromEnvironment.empty()) {
        text = fromEnvironment + " (" + variable + " in this environment" +
               (stored.empty() ? std::string(")") : ", over the stored " + stored + ")");
        json["directory"] = fromEnvironment;
        json["from"] = "environment";
    } else {
        text = stored + " (stored)";
        json["directory"] = stored;
        json["from"] = "stored";
    }
    // Kept beside the winning directory, so that JSON output shows an overridden map too: with /a
    // in the environment and /b stored, directory is /a, from is environment and stored is /b.
    if (!stored.empty()) json["stored"] = stored;
    return {"drive" + std::string(1, letter), "Drive " + std::string(1, letter) + ":", text, json, false};
}

}  // namespace

std::string SetDriveLine(char letter, const std::string& directory) {
    return "repman set drive " + std::string(1, Upper(letter)) + " " + directory;
}

char FreeDriveLetter(char preferred) {
    // A letter counts as free when the root of its drive has no host path, whichever source a map
    // would come from.
    if (HostPath(std::string(1, preferred) + ":\\").empty()) return preferred;
    for (const char candidate : std::string("XYWVUTSRQPONMLKJIHGFEDBA")) {
        if (HostPath(std::string(1, candidate) + ":\\").empty()) return candidate;
    }
    return 'X';
}

std::vector<Item> DriveMapItems() {
    const auto stored = StoredDriveMapList();
    // Drives mapped by the environment alone bring up no list; they are added only where at least
    // one map is stored.
    if (stored.empty()) return {};
    std::vector<Item> items;
    std::string text;
    Json json = Json::array();
    for (const auto& [letter, directory] : stored) {
        Item item = DriveItem(letter, directory);
        // The line break comes first, so that the entries start below the label of the one item
        // that holds them all.
        text += "\n  " + item.label + " " + item.text;
        json.push_back(item.json);
    }
    // Drives mapped by the environment alone hold too; they are listed after the stored ones.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        bool isStored = false;
        for (const auto& entry : stored) isStored = isStored || entry.first == letter;
        // A stored drive was listed above, where DriveItem already told of an environment map that
        // wins over it.
        if (isStored || EnvironmentDriveMap(letter).empty()) continue;
        Item item = DriveItem(letter, {});
        text += "\n  " + item.label + " " + item.text;
        json.push_back(item.json);
    }
    items.push_back({"driveMaps", "Drive maps (" + DriveMapFileName() + ")", text, json, false});
    return items;
}

int RunDriveCommand(Command command, const Arguments& a) {
    // Reading the first character relies on the letter check of the parser, which refuses an empty
    // text.
    const char letter = Upper(a.driveLetter[0]);
    std::string error;
    // One call serves both commands: an empty directory is what unset drive passes to have the map
    // removed.
    if (!StoreDriveMapOf(letter, command == Command::SetDrive ? a.driveDirectory : std::string(), error)) {
        std::cerr << "repman: cannot store the drive map: " << error << "\n";
        return kExitOperationFailed;
    }
    const std::string fromEnvironment = EnvironmentDriveMap(letter);
    if (!fromEnvironment.empty()) {
        std::cerr << "repman: warning: REPMAN_DRIVE_" << letter << "=" << fromEnvironment
                  << " in this environment wins over the stored map; unset it to use the stored one\n";
    }
    if (command == Command::SetDrive) {
        Print({DriveItem(letter, a.driveDirectory)}, a.json);
    } else {
        // After the removal the environment may still map the drive, so its directory is shown
        // when there is one.
        Print({TextItem("drive" + std::string(1, letter), "Drive " + std::string(1, letter) + ":",
                        fromEnvironment.empty() ? std::string("no stored map") : fromEnvironment)},
              a.json);
    }
    return kExitDone;
}

void AddDriveCommands(CLI::App& app, CLI::App& set, const Parser& parser) {
    // Where maps cannot be stored neither subcommand exists, so the parser itself turns set drive
    // and unset away.
    if (!DriveMapsCanBeStored()) return;
    Arguments& a = parser.a;
    const auto letterCheck = Expecting([](const std::string& v) {
        return v.size() == 1 && std::isalpha(static_cast<unsigned char>(v[0])) ? "" : "a drive letter from A to Z";
    });
    const char* kept =
        "\nThe map is kept in a file beside the settings store (<store>.drives), where every later\n"
        "command, the watcher and the service find it; REPMAN_DRIVE_<X> in the environment wins over it.";
    auto* drive = set.add_subcommand("drive", "Map a drive letter to a host directory for every later command");
    drive->footer(kept);
    drive->add_option("letter", a.driveLetter, "The drive letter, A to Z")->required()->check(letterCheck);
    drive->add_option("directory", a.driveDirectory, "An absolute host directory, e.g. /srv/gnss")
        ->required()
        ->check(Expecting([](const std::string& v) {
            // Only the form is checked: a directory that does not exist passes, while a line break
            // anywhere in the text is refused.
            return !v.empty() && v[0] == '/' && v.find('\n') == std::string::npos
                       ? ""
                       : "an absolute host directory such as /srv/gnss";
        }));
    parser.On(drive, Command::SetDrive);

    auto* unset = app.add_subcommand("unset", "Remove a stored value: the map of a drive letter");
    // The minimum of 0 lets a bare unset through the parser, and as no callback hangs on unset
    // itself, no command is chosen then.
    unset->require_subcommand(0, 1);
    auto* unsetDrive = unset->add_subcommand("drive", "Remove the stored map of a drive letter");
    unsetDrive->footer(kept);
    unsetDrive->add_option("letter", a.driveLetter, "The drive letter, A to Z")->required()->check(letterCheck);
    parser.On(unsetDrive, Command::UnsetDrive);
}

}  // namespace repman::cli
