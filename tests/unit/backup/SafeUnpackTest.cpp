/*
 * Drives InstallArchive with archives built by hand to check that it refuses or rolls back without
 * leaving any trace. The refused cases are names that climb out of the destination, too many
 * entries, control characters in names, a restore that would cut into the disk reserve, and a
 * read-only target. Each test takes a TreeOf snapshot of the whole temporary folder before the
 * install and compares it afterwards, so a stray file anywhere, even beside userdata, fails the
 * test. The fixture first lays out two old settings files and a file outside userdata.
 */
#include <gtest/gtest.h>

#include "FakeCloud.h"
#include "backup/SafeUnpack.h"
#include "platform/DiskBudget.h"

using namespace zentavo;
using namespace zentavo::test;
namespace fs = std::filesystem;

namespace {

class SafeUnpack : public ::testing::Test {
protected:
    // Each test starts from this layout. outside.txt lies in the game folder but outside userdata,
    // so the tests can spot an escaping write or a link that is written through.
    SafeUnpack() {
        WriteAll(Dest() / "A/Z1/S_R.dat.addon", "old addon");
        WriteAll(Dest() / "A/Z1/S_R.dat", "old dat");
        WriteAll(m_dir / "game/outside.txt", "outside");
    }
    fs::path Dest() const { return m_dir / "game/userdata"; }
    fs::path Archive() const { return m_dir / "in.zip"; }

    TempDir m_dir;
};

} // namespace

TEST_F(SafeUnpack, HostileNamesNeverWriteOutsideAndChangeNothing) {
    // These names climb out with "/" or "\", are absolute, or carry a drive letter with or without
    // a separator.
    const char* hostile[] = {
        "../evil.txt",         "A/../../evil.txt", "A/Z1/../../../evil.txt", R"(..\evil.txt)",
        R"(A\..\..\evil.txt)", "/evil.txt",        R"(C:\evil.txt)",         "C:evil.txt",
    };
    // Each name gets a fresh archive. The good entry comes before the bad one, so a refusal must
    // also undo or skip work already done for the good entry.
    for (const char* name : hostile) {
        // A good entry first: it must not stay behind when the archive is refused.
        MakeZip(Archive(), {{"A/Z1/S_R.dat.addon", "new addon"}, {name, "evil"}});
        const auto before = TreeOf(m_dir.Path());
        std::string error;
        const bool installed = InstallArchive(Archive(), Dest(), &error);
        EXPECT_FALSE(fs::exists(m_dir / "evil.txt")) << name;
        EXPECT_FALSE(fs::exists(m_dir / "game/evil.txt")) << name;
        // The check also covers the root of the file system, which an absolute name would reach.
        EXPECT_FALSE(fs::exists("/evil.txt")) << name;
        // A name may be accepted, since a backslash or a drive letter can be a plain character
        // here. In that case every new path must lie under game/userdata.
        if (installed) {
            // Only a name that stays inside may be accepted, and then only inside.
            for (const auto& [rel, bytes] : TreeOf(m_dir.Path()))
                EXPECT_TRUE(before.count(rel) || rel.rfind("game/userdata/", 0) == 0)
                    << name << " wrote " << rel;
        } else {
            EXPECT_EQ(TreeOf(m_dir.Path()), before) << name << ": " << error;
        }
    }
}

// A refused archive says what refused it: the limit it broke or what was wrong with an entry.
TEST_F(SafeUnpack, RefusalsNameTheirReason) {
    std::vector<ZipItem> many;
    // 50001 entries is one past the limit of 50000 named in the expected reason. The entries are
    // empty, so the count alone triggers the refusal.
    for (int i = 0; i < 50001; ++i)
        many.push_back({"A/e" + std::to_string(i), ""});
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"too many entries", many, "it holds more than 50000 entries"},
        {"terminal escape in a name",
         {{"A/Z1/S_R.dat.addon", "new"}, {"A/Z1/x\x1b[2J", "evil"}},
         "an entry's name leaves the folder, holds a control character or is not text"},
        {"name that climbs out",
         {{"../evil.txt", "evil"}},
         "an entry's name leaves the folder, holds a control character or is not text"},
    };
    for (const auto& c : cases) {
        MakeZip(Archive(), c.items);
        const auto before = TreeOf(m_dir.Path());
        std::string error;
        EXPECT_FALSE(InstallArchive(Archive(), Dest(), &error)) << c.what;
        // Every refusal uses the same prefix, with the case's reason appended unchanged.
        EXPECT_EQ(error, std::string("the archive cannot be unpacked: ") + c.reason) << c.what;
        EXPECT_EQ(TreeOf(m_dir.Path()), before) << c.what;
    }
}

// A restore that would eat into the game disk's reserve is refused before anything changes,
// and says which reserve on which folder's file system.
TEST_F(SafeUnpack, ARestoreIntoTheDiskReserveChangesNothingAndSaysWhy) {
    // The reserve is set to the file system's total size, so the free space can never exceed it
    // and any restore must be refused. With 100 GB total, 100 GB must stay free, which is
    // impossible.
    const std::optional<platform::DiskSpace> space = platform::SpaceOf(Dest());
    ASSERT_TRUE(space);
    ScopedEnv env;
    env.Set(platform::kDiskReserveVariable, std::to_string(space->totalBytes));
    MakeZip(Archive(), {{"A/Z1/S_R.dat.addon", "new addon"}, {"A/Z1/S_R.dat", "new dat"}});
    const auto before = TreeOf(m_dir.Path());
    std::string error;
    EXPECT_FALSE(InstallArchive(Archive(), Dest(), &error));
    EXPECT_EQ(error, platform::NoRoomText(Dest()));
    // The message is checked both against NoRoomText for this folder and against its fixed
    // opening.
    EXPECT_EQ(error.rfind("not enough free disk space: Zentavo keeps ", 0), 0u) << error;
    EXPECT_EQ(TreeOf(m_dir.Path()), before);

    // The same archive with a reserve of zero succeeds. This shows the first refusal came from the
    // reserve alone.
    env.Set(platform::kDiskReserveVariable, "0");
    EXPECT_TRUE(InstallArchive(Archive(), Dest(), &error)) << error;
    EXPECT_EQ(ReadAll(Dest() / "A/Z1/S_R.dat"), "new dat");
}

TEST_F(SafeUnpack, FailureAfterReplacingPutsEverythingBack) {
    // Entries are placed in path order: "0new" is created, S_R.dat.addon replaced, then the
    // file "zz" meets a folder of that name and the install fails.
    fs::create_directories(Dest() / "A/Z1/zz");
    // The folder zz has content of its own, so it cannot simply be replaced by the file entry
    // "zz".
    WriteAll(Dest() / "A/Z1/zz/inside", "in the folder");
    MakeZip(Archive(), {{"0new/x.dat", "new folder"},
                        {"A/Z1/S_R.dat.addon", "new addon"},
                        {"A/Z1/zz", "a file where a folder is"}});
    const auto before = TreeOf(m_dir.Path());
    std::string error;
    EXPECT_FALSE(InstallArchive(Archive(), Dest(), &error));
    EXPECT_FALSE(error.empty());
    // The rollback must remove the created 0new folder and bring back the old S_R.dat.addon with
    // its old bytes.
    EXPECT_EQ(TreeOf(m_dir.Path()), before) << "leftovers or lost settings after a rollback";
}

TEST_F(SafeUnpack, ReadOnlySettingsFileIsNotReplaced) {
    // S_R.dat sorts before S_R.dat.addon, so S_R.dat is replaced first and must be put back when
    // the read-only file stops the install.
    fs::permissions(Dest() / "A/Z1/S_R.dat.addon", fs::perms::owner_read | fs::perms::group_read);
    MakeZip(Archive(), {{"A/Z1/S_R.dat", "new dat"}, {"A/Z1/S_R.dat.addon", "new addon"}});
    const auto before = TreeOf(m_dir.Path());
    EXPECT_FALSE(InstallArchive(Archive(), Dest()));
    EXPECT_EQ(TreeOf(m_dir.Path()), before);
}

TEST_F(SafeUnpack, MissingDestinationIsCreatedAndRemovedAgainOnFailure) {
    // Neither new-game nor userdata exists yet.
    const fs::path fresh = m_dir / "new-game/userdata";
    MakeZip(Archive(), {{"A/Z1/", "", true}, {"A/Z1/S_R.dat.addon", "addon"}});
    EXPECT_TRUE(InstallArchive(Archive(), fresh));
    EXPECT_EQ(ReadAll(fresh / "A/Z1/S_R.dat.addon"), "addon");
    // The expected tree lists only userdata and its files. Any work folder left beside the
    // destination would show up as an extra entry.
    EXPECT_EQ(TreeOf(m_dir / "new-game"),
              (std::map<std::string, std::string>{{"userdata", "<dir>"},
                                                  {"userdata/A", "<dir>"},
                                                  {"userdata/A/Z1", "<dir>"},
                                                  {"userdata/A/Z1/S_R.dat.addon", "addon"}}))
        << "working folders left beside the destination";

    const fs::path other = m_dir / "other-game/userdata";
    // The archive cannot be opened, so even the destination's parent folders made for the install
    // must be gone afterwards.
    WriteAll(Archive(), "not a zip archive");
    EXPECT_FALSE(InstallArchive(Archive(), other));
    EXPECT_FALSE(fs::exists(m_dir / "other-game"));
}

TEST_F(SafeUnpack, EmptyArchiveChangesNothing) {
    MakeZip(Archive(), {});
    const auto before = TreeOf(m_dir.Path());
    // An archive with no entries counts as success and changes nothing.
    EXPECT_TRUE(InstallArchive(Archive(), Dest()));
    EXPECT_EQ(TreeOf(m_dir.Path()), before);
}

TEST_F(SafeUnpack, LinkInTheWayIsReplacedNotWrittenThrough) {
    fs::remove(Dest() / "A/Z1/S_R.dat.addon");
    // The target is a link to outside.txt, so a write that followed the link would change
    // outside.txt.
    fs::create_symlink(m_dir / "game/outside.txt", Dest() / "A/Z1/S_R.dat.addon");
    MakeZip(Archive(), {{"A/Z1/S_R.dat.addon", "new addon"}});
    EXPECT_TRUE(InstallArchive(Archive(), Dest()));
    // outside.txt keeps its bytes, and the link itself is replaced by a regular file holding the
    // new content.
    EXPECT_EQ(ReadAll(m_dir / "game/outside.txt"), "outside");
    EXPECT_FALSE(fs::is_symlink(Dest() / "A/Z1/S_R.dat.addon"));
    EXPECT_EQ(ReadAll(Dest() / "A/Z1/S_R.dat.addon"), "new addon");
}
