/*
 * Tests two file helpers: SaveFileAtomic, which writes the new content beside its target and then
 * puts it in place, and ReadFileLimited, which returns a file's bytes only when it is an ordinary
 * file within a size limit. A test-only fault hook makes the save fail after the new bytes are
 * written, so the failure path can be checked by what is left in the folder. Each test works in
 * its own temporary folder, and the fixture clears the hook after every test.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempDir.h"
#include "platform/FileIo.h"

using namespace zentavo::platform;
using zentavo::test::ReadAll;
using zentavo::test::TempDir;
using zentavo::test::WriteAll;
namespace fs = std::filesystem;

namespace {

// Lists the names directly inside a folder; the order is not fixed, so the tests compare it only
// against lists of at most one name.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

class SaveFileAtomicTest : public ::testing::Test {
protected:
    // Clears the hook even when a test stops early, so a failing hook never carries over into
    // later tests.
    void TearDown() override { SetSaveFaultHookForTesting(nullptr); }

    TempDir m_dir;
};

} // namespace

TEST_F(SaveFileAtomicTest, CreatesFoldersAndReplacesContent) {
    const fs::path target = m_dir / "Zentavo" / "deep" / "Zentavo.ini";
    std::string error;
    ASSERT_TRUE(SaveFileAtomic(target, "first version, longer than the second", &error)) << error;
    EXPECT_EQ(ReadAll(target), "first version, longer than the second");

    // A shorter second save must leave no tail of the first content, and no temporary file may
    // remain beside the target.
    ASSERT_TRUE(SaveFileAtomic(target, "second", &error)) << error;
    EXPECT_EQ(ReadAll(target), "second");
    EXPECT_EQ(Names(target.parent_path()), std::vector<std::string>{"Zentavo.ini"});

    ASSERT_TRUE(SaveFileAtomic(target, "", &error)) << error;
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(SaveFileAtomicTest, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    const fs::path target = m_dir / "Zentavo.ini";
    WriteAll(target, "[setting]\nEULA2=TRUE\n");

    fs::path seen;
    // Returning false makes the save fail at the point where the new file exists but has not yet
    // replaced the target.
    SetSaveFaultHookForTesting([&](const fs::path& p) {
        seen = p;
        // The new bytes are complete on disk beside the target at this point.
        const auto names = Names(m_dir.Path());
        // Two names: the untouched target and the complete temporary.
        EXPECT_EQ(names.size(), 2u);
        return false;
    });
    std::string error;
    EXPECT_FALSE(SaveFileAtomic(target, "half", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(seen, target);
    EXPECT_EQ(ReadAll(target), "[setting]\nEULA2=TRUE\n");
    EXPECT_EQ(Names(m_dir.Path()), std::vector<std::string>{"Zentavo.ini"});

    // A failed save of a file that did not exist leaves nothing at all.
    EXPECT_FALSE(SaveFileAtomic(m_dir / "new.ini", "x"));
    EXPECT_FALSE(fs::exists(m_dir / "new.ini"));
    EXPECT_EQ(Names(m_dir.Path()).size(), 1u);

    // Once the hook is cleared the same target saves normally.
    SetSaveFaultHookForTesting(nullptr);
    EXPECT_TRUE(SaveFileAtomic(target, "whole"));
    EXPECT_EQ(ReadAll(target), "whole");
}

TEST_F(SaveFileAtomicTest, TargetThatIsAFolderFailsCleanly) {
    const fs::path target = m_dir / "taken";
    fs::create_directories(target / "inside");
    std::string error;
    EXPECT_FALSE(SaveFileAtomic(target, "data", &error));
    EXPECT_FALSE(error.empty());
    // The folder in the way and its content stay, and no temporary is left beside it.
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(Names(m_dir.Path()), std::vector<std::string>{"taken"});
}

TEST_F(SaveFileAtomicTest, KeepsThePermissionsOfTheReplacedFile) {
    const fs::path target = m_dir / "secret.ini";
    WriteAll(target, "old");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(SaveFileAtomic(target, "new"));
    // Masking with perms::all compares only the permission bits; the replacement keeps the 0600
    // mode of the old file.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ReadFileLimited, SizeLimitAndErrors) {
    TempDir dir;
    WriteAll(dir / "ten.bin", std::string("0123456789"));
    WriteAll(dir / "empty.bin", "");

    struct Case {
        const char* name;
        fs::path file;
        std::uintmax_t limit;
        std::optional<std::string> expected;
    };
    // The limit is inclusive: ten bytes are read with a limit of 10 and refused with 9.
    const Case cases[] = {
        {"under the limit", dir / "ten.bin", 100, std::string("0123456789")},
        {"exactly the limit", dir / "ten.bin", 10, std::string("0123456789")},
        {"one byte over", dir / "ten.bin", 9, std::nullopt},
        {"empty file", dir / "empty.bin", 0, std::string()},
        {"missing file", dir / "missing.bin", 100, std::nullopt},
        {"a folder", dir.Path(), 100, std::nullopt},
        // Opening a FIFO without a writer would wait for one for ever; a device streams.
        {"a FIFO", dir / "fifo", 100, std::nullopt},
        {"a device", "/dev/zero", 100, std::nullopt},
        {"an empty device", "/dev/null", 100, std::nullopt},
    };
    // The FIFO case only names a path, so the FIFO has to exist before the loop reads it.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const auto& c : cases) {
        std::string error;
        const auto got = ReadFileLimited(c.file, c.limit, &error);
        EXPECT_EQ(got, c.expected) << c.name;
        // An error message is filled exactly when nothing is returned.
        EXPECT_EQ(error.empty(), c.expected.has_value()) << c.name << ": " << error;
    }
}
