#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zentavo::standin {

// What the update folder serves, generated from the data folder:
//   DATA/update/version.txt   the published version (e.g. 3.05)
//   DATA/update/log.txt       the change log (UTF-8), also served as log.txt
//   DATA/update/files/**      the files of the newer program version
// Served below <maker>/tools/zentavo/: update.xml, log.txt, files/filelist.xml,
// files/<Name> and files/<Name>.zip (the file zipped alone, type zipsinglefile).
struct UpdateFolder {
    std::string version;
    std::string log;
    std::string updateXml;
    std::string fileList;
    std::map<std::string, std::string> files; // "Name" and "Name.zip" -> bytes
    std::vector<std::string> warnings;
};

// `filesUrl` is the URL that files/ is served at (ending in "/"). `versionOverride`, when
// not empty, replaces version.txt.
UpdateFolder BuildUpdateFolder(const std::filesystem::path& updateDir,
                               const std::filesystem::path& workDir, const std::string& filesUrl,
                               const std::string& versionOverride);

} // namespace zentavo::standin
