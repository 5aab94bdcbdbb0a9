/*
 * Adapts a CloudClient to ICloudStorage by passing each call on with its arguments unchanged and
 * returning the client's result. It keeps no state of its own, only a reference to the client, so
 * the client must outlive this adapter.
 */
#pragma once

#include "backup/CloudStorage.h"
#include "cloud/CloudClient.h"

namespace zentavo {

// The storage calls made on the account's CloudClient.
class CloudClientStorage final : public ICloudStorage {
public:
    explicit CloudClientStorage(CloudClient& client) : m_client(client) {}

    bool ListFolder(const std::string& path, std::vector<CloudEntry>& entries) override {
        return m_client.ListFolder(path, entries);
    }
    bool DeleteEntry(const std::string& remotePath) override {
        return m_client.DeleteEntry(remotePath);
    }
    bool DownloadFile(const std::string& remotePath, std::string& out, std::uint64_t maxBytes,
                      IXFerinfo* progress) override {
        return m_client.DownloadFile(remotePath, out, maxBytes, progress);
    }
    bool DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                        std::uint64_t maxBytes, IXFerinfo* progress) override {
        return m_client.DownloadToFile(remotePath, file, maxBytes, progress);
    }
    // Overrides the interface's default of false, so a download that ran out of disk room can be
    // reported as such.
    bool LastDownloadLackedDiskRoom() const override {
        return m_client.LastDownloadLackedDiskRoom();
    }
    bool UploadFile(const std::string& remotePath, const std::filesystem::path& local,
                    IXFerinfo* progress) override {
        return m_client.UploadFile(remotePath, local, progress);
    }

private:
    // Not owned; every call goes to this one client.
    CloudClient& m_client;
};

} // namespace zentavo
