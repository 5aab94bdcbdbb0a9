#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "TempDir.h"

using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

// The clean-up makes a test's read-only leftovers removable; a link inside the folder must
// not pass that change on to the file it points to, and the whole folder goes.
TEST(TempDir, CleanUpLeavesLinkTargetsAlone) {
    TempDir outside;
    const fs::path target = outside / "kept.txt";
    WriteAll(target, "x");
    fs::permissions(target, fs::perms::owner_read, fs::perm_options::replace);
    ASSERT_EQ(ModeOf(target), 0400u);

    fs::path removed;
    {
        std::optional<TempDir> dir(std::in_place);
        removed = dir->Path();
        fs::create_symlink(dir->Path() / "nowhere", dir->Path() / "a-dangling");
        fs::create_symlink(target, dir->Path() / "b-link");
        fs::create_directories(dir->Path() / "c-locked/inner");
        WriteAll(dir->Path() / "c-locked/inner/file.txt", "y");
        fs::permissions(dir->Path() / "c-locked", fs::perms::owner_read | fs::perms::owner_exec,
                        fs::perm_options::replace);
    }
    EXPECT_EQ(ModeOf(target), 0400u);
    EXPECT_FALSE(fs::exists(removed));
}
