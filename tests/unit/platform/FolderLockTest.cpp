/*
 * Tests that FolderLock::TryLock shuts out any second holder, in this process or a forked one,
 * until the lock object, wherever it has been moved to, is destroyed, and that a missing folder
 * cannot be locked.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "TempDir.h"
#include "platform/FolderLock.h"

using zentavo::platform::FolderLock;
using zentavo::test::TempDir;

TEST(FolderLock, ExcludesASecondHolderUntilReleased) {
    TempDir dir;
    auto first = FolderLock::TryLock(dir.Path());
    ASSERT_TRUE(first);
    EXPECT_FALSE(FolderLock::TryLock(dir.Path())) << "a second lock in the same process";

    // Another process sees the lock too, and gets it once the holder lets go.
    auto childLocks = [&] {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(FolderLock::TryLock(dir.Path()) ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    EXPECT_FALSE(childLocks());
    FolderLock moved = std::move(*first);
    first.reset();
    EXPECT_FALSE(childLocks()) << "a moved lock is still held";
    { FolderLock gone = std::move(moved); }
    EXPECT_TRUE(childLocks());
    EXPECT_TRUE(FolderLock::TryLock(dir.Path()));
}

TEST(FolderLock, MissingFolderIsNotLocked) {
    TempDir dir;
    EXPECT_FALSE(FolderLock::TryLock(dir / "missing"));
}
