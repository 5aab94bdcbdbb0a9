#pragma once

#include "backup/CloudStorage.h"
#include "cloud/CloudClient.h"
#include "ui/UiTask.h"

namespace zentavo::ui {

// The cloud calls of a task's command, made on its worker thread while this object lives
// there. Every transfer stops with the task, also one that the core starts without a progress
// receiver of its own (the listing, a deletion, the add-on list file, the time request of a
// signing), and once the task is stopped no further call is made: each fails at once, as on
// a broken line.
class CTaskCloudStorage final : public ICloudStorage {
public:
    CTaskCloudStorage(ICloudStorage& cloud, CUiTask::Worker& worker)
        : m_cloud(cloud), m_worker(worker), m_threadStop(&worker.StopSignal()) {}

    bool ListFolder(const std::string& path, std::vector<CloudEntry>& entries) override {
        return !m_worker.StopRequested() && m_cloud.ListFolder(path, entries);
    }
    bool DeleteEntry(const std::string& remotePath) override {
        return !m_worker.StopRequested() && m_cloud.DeleteEntry(remotePath);
    }
    bool DownloadFile(const std::string& remotePath, std::string& out, std::uint64_t maxBytes,
                      IXFerinfo* progress) override {
        return !m_worker.StopRequested() &&
               m_cloud.DownloadFile(remotePath, out, maxBytes, progress);
    }
    bool DownloadToFile(const std::string& remotePath, const std::filesystem::path& file,
                        std::uint64_t maxBytes, IXFerinfo* progress) override {
        return !m_worker.StopRequested() &&
               m_cloud.DownloadToFile(remotePath, file, maxBytes, progress);
    }
    bool LastDownloadLackedDiskRoom() const override {
        return m_cloud.LastDownloadLackedDiskRoom();
    }
    bool UploadFile(const std::string& remotePath, const std::filesystem::path& local,
                    IXFerinfo* progress) override {
        return !m_worker.StopRequested() && m_cloud.UploadFile(remotePath, local, progress);
    }

private:
    ICloudStorage& m_cloud;
    CUiTask::Worker& m_worker;
    CloudClient::ThreadStop m_threadStop;
};

} // namespace zentavo::ui
