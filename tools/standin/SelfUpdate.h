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
// files/filelist.xml.sig (Ed25519 over filelist.xml's bytes; the list's Files element carries
// the signed Version, MainExe "zentavo" and an Expires 30 days after the build), files/<Name> and
// files/<Name>.zip (the file zipped alone, type zipsinglefile).
struct UpdateFolder {
    std::string version;
    std::string log;
    std::string updateXml;
    std::string fileList;
    std::string fileListSignature;            // 64 raw bytes
    std::map<std::string, std::string> files; // "Name" and "Name.zip" -> bytes
    std::vector<std::string> warnings;
};

// The key the stand-in signs its file list with: made at start, never stored. The program
// learns the public half from the stand-in's environment lines (ZENTAVO_UPDATE_PUBLIC_KEY).
class UpdateSigningKey {
public:
    UpdateSigningKey(); // a new Ed25519 key pair
    ~UpdateSigningKey();
    UpdateSigningKey(const UpdateSigningKey&) = delete;
    UpdateSigningKey& operator=(const UpdateSigningKey&) = delete;

    bool Valid() const { return m_key != nullptr; }
    std::string PublicHex() const;                   // the raw public key, 64 hex digits
    std::string Sign(const std::string& data) const; // 64 raw bytes; empty on failure

private:
    void* m_key = nullptr; // EVP_PKEY*
};

// `filesUrl` is the URL that files/ is served at (ending in "/"). `versionOverride`, when
// not empty, replaces version.txt. The program the description names (MainExe) is "zentavo".
UpdateFolder BuildUpdateFolder(const std::filesystem::path& updateDir,
                               const std::filesystem::path& workDir, const std::string& filesUrl,
                               const std::string& versionOverride, const UpdateSigningKey& key);

} // namespace zentavo::standin
