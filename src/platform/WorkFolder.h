#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/FolderLock.h"

namespace zentavo::platform {

// A folder of one process's own below a shared root (the staging folder), so that two
// processes never write the same working names. It is locked while its owner lives; a folder
// whose lock nobody holds belongs to a process that ended (or was killed) and is removed by
// the next owner that starts. The folder is removed when the object goes away.
class WorkFolder {
public:
    // A new folder "<prefix><pid>-<n>" below `root` (created when missing), after folders of
    // ended processes with the same prefix were removed. nullopt when none can be made.
    static std::optional<WorkFolder> Create(const std::filesystem::path& root,
                                            const std::string& prefix);

    // Removes the folders of `prefix` below `root` that belong to processes that ended.
    static void RemoveAbandoned(const std::filesystem::path& root, const std::string& prefix);

    WorkFolder(WorkFolder&& other) noexcept;
    WorkFolder& operator=(WorkFolder&&) = delete;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& Path() const { return m_path; }

private:
    WorkFolder(std::filesystem::path path, FolderLock lock)
        : m_path(std::move(path)), m_lock(std::move(lock)) {}

    std::filesystem::path m_path;
    FolderLock m_lock;
};

} // namespace zentavo::platform
