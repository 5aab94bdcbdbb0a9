#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::updater {

struct UpdateServer {
    std::string name;
    std::string addr; // the folder filelist.xml and the files are in, ending in "/"
};

// update.xml: /Update/Setting/{SoftName, ShortName, UTF8Encode, MainExe, AdCode, Version,
// ServerGroup/Server (Name, Addr)} and /Update/Log. Texts are UTF-8 here; a description
// with UTF8Encode 0 carries them in the legacy code page.
struct UpdateDescription {
    std::string softName;
    std::string shortName;
    bool utf8Encode = true;
    std::string mainExe;
    std::string adCode;
    std::string version;
    std::vector<UpdateServer> servers; // only http:// and https:// addresses
    std::string log;
};

// nullopt when the text is not XML or has no /Update/Setting/Version.
std::optional<UpdateDescription> ParseUpdateDescription(std::string_view xml);

enum class FileType {
    ZipSingleFile, // Name.zip holds the one file Name; PackHash is the zip's, Hash the file's
    ZipPackage,    // Name is a zip whose entries unpack into the folder; Hash is the zip's
};

struct FileListEntry {
    std::string name; // relative path below the program's folder, "/" between parts
    std::string hash; // SHA-256, lower-case hex
    FileType type = FileType::ZipSingleFile;
    std::string packHash; // SHA-256 of the zip (zipsinglefile), lower-case hex
};

// filelist.xml, the document the release signature covers, so everything that decides what
// is installed and started is here and nowhere else:
//   <Files Version="3.05" MainExe="zentavo" Expires="2027-01-13T12:00:00Z">
//     <File Name=".." Hash=".." Type=".." PackHash=".."/> ...
// Version: the release these files make (platform/ReleaseVersion.h); MainExe: the program
// started once they are in place (a safe name, SafeNames.h); Expires: when the signed list
// stops being good (UTC), so that an old signed release cannot be served again for ever.
struct FileList {
    std::string version;
    std::string mainExe;
    std::int64_t expires = 0; // seconds since 1970, UTC
    std::vector<FileListEntry> files;
};

// The whole list is refused (nullopt, `error` says why) when Version, MainExe or Expires is
// missing or malformed, or when one entry has an unsafe name (SafeNames.h), a hash that is not
// SHA-256 hex, an unknown type, or repeats a name.
std::optional<FileList> ParseFileList(std::string_view xml, std::string* error);

// "YYYY-MM-DDTHH:MM:SSZ" as seconds since 1970; nullopt for any other text.
std::optional<std::int64_t> ParseUtcTime(const std::string& text);

} // namespace zentavo::updater
