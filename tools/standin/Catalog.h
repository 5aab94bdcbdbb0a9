#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zentavo::standin {

// One add-on of a mirror, read from its folder: info.ini gives version, title (`name`),
// description (`desc`) and author (`author`, our own key, ignored by the game).
struct MirrorAddon {
    std::string name; // folder name, UTF-8
    std::string version;
    std::string title;
    std::string description;
    std::string author;
    std::vector<std::string> files; // "Name/sub/file.lua", UTF-8, sorted
};

// What one mirror serves, generated from a folder of add-on trees:
//   <tree>/<AddonName>/info.ini + files   one add-on each
//   <tree>/DeleteFile.txt                  optional, one path per line (UTF-8), for [DeleteFile]
struct MirrorCatalog {
    std::filesystem::path tree;
    std::vector<MirrorAddon> addons;
    std::vector<std::string> deleteList; // "\"-separated, UTF-8
    std::string configIni;               // GBK bytes, CRLF lines
    std::string interfaceZip;            // Interface/<Name>/... entries, GBK names
    std::vector<std::string> warnings;   // add-ons left out and why
};

// Reads the trees and builds Config.ini and Interface.zip (written through `workDir`, which
// is created). An add-on without a usable info.ini, or whose texts or file names have no
// GBK form, is left out with a warning. False (with `error`) only when the zip cannot be
// written.
bool BuildMirrorCatalog(const std::filesystem::path& tree, const std::filesystem::path& workDir,
                        MirrorCatalog& out, std::string& error);

} // namespace zentavo::standin
