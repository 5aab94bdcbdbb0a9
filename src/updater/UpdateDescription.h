#pragma once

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

// The program's own rule: the published version, read as a number and rounded to single
// precision, is newer when it is greater than the running one. So 3.04 published is not
// newer than 3.04 running (its single-precision value lies just below).
bool IsNewerVersion(const std::string& published, double running);
// Whether two versions name the same release (both rounded to single precision).
bool IsSameVersion(const std::string& a, const std::string& b);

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

// filelist.xml: /Files/File with Name, Hash, Type and PackHash (attributes). The whole list
// is refused (nullopt, `error` says why) when one entry has an unsafe name (SafeNames.h),
// a hash that is not SHA-256 hex, an unknown type, or repeats a name.
std::optional<std::vector<FileListEntry>> ParseFileList(std::string_view xml, std::string* error);

} // namespace zentavo::updater
