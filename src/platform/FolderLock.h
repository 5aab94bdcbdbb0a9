#pragma once

#include <filesystem>
#include <optional>

namespace zentavo {

// What the program shows when another operation, of this process or another, holds the game
// folder it was about to write.
inline constexpr const char* kGameFolderBusyText = "另一个操作正在使用游戏目录，请稍后再试。";

namespace platform {

// An exclusive advisory lock (flock) on a folder, held until the object goes away. The lock
// is taken on the folder itself, so nothing is written into it, and it is released by the
// kernel when the process ends, however it ends. Every open is its own lock: two locks on
// one folder exclude each other within one process too, across threads.
class FolderLock {
public:
    // Takes the lock without waiting; nullopt when another holder has it or the folder
    // cannot be opened.
    static std::optional<FolderLock> TryLock(const std::filesystem::path& folder);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // The open folder the lock is held on.
    int Fd() const { return m_fd; }

private:
    explicit FolderLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

} // namespace platform
} // namespace zentavo
