#include "platform/WorkFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <utility>

#include "platform/FileOps.h"

namespace zentavo::platform {

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool SameFolder(const fs::path& path, const FolderLock& lock) {
    struct stat byPath {};
    struct stat byLock {};
    return ::stat(path.c_str(), &byPath) == 0 && ::fstat(lock.Fd(), &byLock) == 0 &&
           byPath.st_dev == byLock.st_dev && byPath.st_ino == byLock.st_ino;
}

} // namespace

// Folders of the prefix whose owner is gone: their lock can be had.
void WorkFolder::RemoveAbandoned(const fs::path& root, const std::string& prefix) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path folder = it->path();
        if (!StartsWith(folder.filename().string(), prefix) || it->is_symlink(ec) ||
            !it->is_directory(ec))
            continue;
        if (auto lock = FolderLock::TryLock(folder))
            DeleteTree(folder); // removed while locked, so no new owner can take it meanwhile
    }
}

std::optional<WorkFolder> WorkFolder::Create(const fs::path& root, const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    fs::create_directories(root, ec);
    RemoveAbandoned(root, prefix);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path folder =
            root / (prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        if (!fs::create_directory(folder, ec))
            continue; // taken, or the root cannot hold it (then every attempt fails)
        // Another process's clean-up may take the new folder for abandoned before it is
        // locked here; it is only ours when the locked folder is still the one at the path.
        auto lock = FolderLock::TryLock(folder);
        if (lock && SameFolder(folder, *lock))
            return WorkFolder(folder, std::move(*lock));
    }
    return std::nullopt;
}

WorkFolder::WorkFolder(WorkFolder&& other) noexcept
    : m_path(std::exchange(other.m_path, {})), m_lock(std::move(other.m_lock)) {}

WorkFolder::~WorkFolder() {
    if (!m_path.empty())
        DeleteTree(m_path);
}

} // namespace zentavo::platform
