#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "TempDir.h"
#include "addons/AddonPlacement.h"

namespace zentavo::addons {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

using Tree = zentavo::test::FileTree;
using zentavo::test::MakeTree;
using zentavo::test::ReadTree;

// The installed add-on and the new one of every case below: the player's own files and an
// old file the new version dropped must stay, the new files must win.
const Tree kOld = {{"info.ini", "v1"},         {"main.lua", "old main"},
                   {"user_settings.dat", "mine"}, {"dropped.lua", "only in v1"},
                   {"sub", "/"},               {"sub/a.lua", "old a"},
                   {"conflict", "a file in v1"}};
const Tree kNew = {{"info.ini", "v2"},  {"main.lua", "new main"}, {"sub", "/"},
                   {"sub/a.lua", "new a"}, {"sub/b.lua", "new b"},   {"conflict", "/"},
                   {"conflict/x.lua", "v2 made this a folder"}};
Tree Merged() {
    Tree merged = kOld;
    merged.erase("conflict");
    for (const auto& [rel, bytes] : kNew)
        merged[rel] = bytes;
    return merged;
}

class AddonPlacementTest : public ::testing::Test {
protected:
    fs::path Addons() const { return m_dir / "game" / "Interface"; }
    fs::path Incoming() const { return m_dir / "elsewhere" / "BagSort"; }
    void SetUp() override {
        MakeTree(Addons() / "BagSort", kOld);
        MakeTree(Incoming(), kNew);
    }
    void TearDown() override {
        SetPlaceStepHookForTesting(nullptr);
        SetRenameExchangeForTesting(true);
    }
    // Nothing but the add-on folder is left in the game folder.
    void ExpectNothingLeftBeside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir / "game"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Interface"});
    }
    TempDir m_dir;
};

TEST_F(AddonPlacementTest, MergesTheNewFilesAndKeepsThePlayersOwn) {
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "swapped in one step" : "two renames");
        fs::remove_all(m_dir.Path());
        MakeTree(Addons() / "BagSort", kOld);
        MakeTree(Incoming(), kNew);
        // A file of the old add-on that is also linked elsewhere: replacing it in the merged
        // folder must not write through the link.
        fs::create_hard_link(Addons() / "BagSort" / "main.lua", m_dir / "linked.lua");
        SetRenameExchangeForTesting(exchange);

        ASSERT_TRUE(PlaceAddon(Incoming(), Addons() / "BagSort", PlacementFoldersOf(Addons())));
        EXPECT_EQ(ReadTree(Addons() / "BagSort"), Merged());
        EXPECT_EQ(ReadAll(m_dir / "linked.lua"), "old main");
        EXPECT_FALSE(fs::exists(Incoming()));
        ExpectNothingLeftBeside();
    }
}

TEST_F(AddonPlacementTest, ANewAddonIsMovedInWhole) {
    ASSERT_TRUE(PlaceAddon(Incoming(), Addons() / "Fresh", PlacementFoldersOf(Addons())));
    EXPECT_EQ(ReadTree(Addons() / "Fresh"), kNew);
    EXPECT_EQ(ReadTree(Addons() / "BagSort"), kOld);
    ExpectNothingLeftBeside();
}

TEST_F(AddonPlacementTest, AFolderMissingWhileItsOldCopyWaitsAsideGetsItBack) {
    const PlacementFolders folders = PlacementFoldersOf(Addons());
    fs::create_directories(folders.aside);
    fs::rename(Addons() / "BagSort", folders.aside / "BagSort");
    MakeTree(folders.aside / "Done", {{"info.ini", "old of an add-on already replaced"}});
    MakeTree(Addons() / "Done", {{"info.ini", "new"}});
    MakeTree(folders.work / "Half", {{"info.ini", "half-built"}});

    RecoverPlacements(Addons());
    EXPECT_EQ(ReadTree(Addons() / "BagSort"), kOld);
    EXPECT_EQ(ReadTree(Addons() / "Done"), (Tree{{"info.ini", "new"}}));
    EXPECT_FALSE(fs::exists(Addons() / "Half"));
    ExpectNothingLeftBeside();
}

// Runs PlaceAddon in a child process that dies at the n-th step it reaches. Returns false
// once the placement ran to its end without reaching step n.
bool PlaceAndDieAtStep(const fs::path& incoming, const fs::path& target, int n) {
    static int s_left = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        s_left = n;
        SetPlaceStepHookForTesting([](PlaceStep) {
            if (--s_left == 0)
                _exit(9);
            return true;
        });
        PlaceAddon(incoming, target, PlacementFoldersOf(target.parent_path()));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

TEST_F(AddonPlacementTest, ACrashAtAnyStepLeavesTheAddonOldOrNewAfterRecovery) {
    for (bool exchange : {true, false}) {
        SetRenameExchangeForTesting(exchange);
        int oldSeen = 0, newSeen = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(exchange ? "exchange" : "two renames") + ", step " +
                         std::to_string(n));
            fs::remove_all(m_dir.Path());
            MakeTree(Addons() / "BagSort", kOld);
            MakeTree(Incoming(), kNew);
            const bool died = PlaceAndDieAtStep(Incoming(), Addons() / "BagSort", n);

            RecoverPlacements(Addons());
            const Tree now = ReadTree(Addons() / "BagSort");
            EXPECT_TRUE(now == kOld || now == Merged());
            (now == kOld ? oldSeen : newSeen) += 1;
            ExpectNothingLeftBeside();
            if (!died)
                break;
        }
        // The steps reach both sides of the swap.
        EXPECT_GT(oldSeen, 0);
        EXPECT_GT(newSeen, 0);
    }
}

} // namespace
} // namespace zentavo::addons
