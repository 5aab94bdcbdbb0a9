#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/CloudEntry.h"
#include "net/XferInfo.h"

namespace zentavo {

// The storage calls the backup and add-on save operations make on the player's cloud
// folder. CloudClientStorage adapts the account's CloudClient; tests use their own.
// Remote paths are relative to the application folder; text is UTF-8.
class ICloudStorage {
public:
    // Appends the entries of the folder (the empty path: the application folder itself).
    virtual bool ListFolder(const std::string& path, std::vector<CloudEntry>& entries) = 0;
    virtual bool DeleteEntry(const std::string& remotePath) = 0;
    // Appends the body the service sent, whatever it is; a body of more than `maxBytes`
    // bytes fails the download.
    virtual bool DownloadFile(const std::string& remotePath, std::string& out,
                              std::uint64_t maxBytes, IXFerinfo* progress) = 0;
    // Streams the body the service sent, whatever it is, into `file` (created or truncated);
    // a body of more than `maxBytes` bytes fails the download. On failure no file is left.
    virtual bool DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                                std::uint64_t maxBytes, IXFerinfo* progress) = 0;
    // Whether the last DownloadToFile failed because the body would have crossed the reserve
    // of free space on the file's file system (platform/DiskBudget.h).
    virtual bool LastDownloadLackedDiskRoom() const { return false; }
    // Replaces a remote file of the same name; true once the service confirmed the file.
    virtual bool UploadFile(const std::string& remotePath, const std::filesystem::path& local,
                            IXFerinfo* progress) = 0;

protected:
    ~ICloudStorage() = default;
};

} // namespace zentavo
