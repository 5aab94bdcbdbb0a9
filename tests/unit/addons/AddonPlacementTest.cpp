#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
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
const Tree kOld = {{"info.ini", "v1"},
                   {"main.lua", "old main"},
                   {"user_settings.dat", "mine"},
                   {"dropped.lua", "only in v1"},
                   {"sub", "/"},
                   {"sub/a.lua", "old a"},
                   {"conflict", "a file in v1"}};
const Tree kNew = {{"info.ini", "v2"},
                   {"main.lua", "new main"},
                   {"sub", "/"},
                   {"sub/a.lua", "new a"},
                   {"sub/b.lua", "new b"},
                   {"conflict", "/"},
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
// `folders`: those of the add-on folder holding `target` when null.
bool PlaceAndDieAtStep(const fs::path& incoming, const fs::path& target, int n,
                       const PlacementFolders* folders = nullptr) {
    static int s_left = 0;
    const pid_t pid = fork();
    if (pid == 0) {
        s_left = n;
        SetPlaceStepHookForTesting([](PlaceStep) {
            if (--s_left == 0)
                _exit(9);
            return true;
        });
        PlaceAddon(incoming, target, folders ? *folders : PlacementFoldersOf(target.parent_path()));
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

// An installed add-on spelt otherwise than the catalog and the mirror spell it: the game
// (under Wine) sees one add-on and one file per name, so the update goes into the installed
// folder and files under their own spellings, and no second spelling is left beside them.
TEST_F(AddonPlacementTest, TheUpdateKeepsTheInstalledSpellingOfFoldersAndFiles) {
    const Tree installed = {{"INFO.INI", "v1"},
                            {"MAIN.LUA", "old main"},
                            {"Main.lua", "older main"},
                            {"user_settings.dat", "mine"},
                            {"Sound", "/"},
                            {"Sound/a.wav", "old a"},
                            {"Sound/mine.wav", "mine too"}};
    const Tree incoming = {{"info.ini", "v2"},
                           {"main.lua", "new main"},
                           {"sound", "/"},
                           {"sound/a.wav", "new a"},
                           {"sound/b.wav", "new b"}};
    const Tree expected = {{"INFO.INI", "v2"},
                           {"MAIN.LUA", "new main"},
                           {"user_settings.dat", "mine"},
                           {"Sound", "/"},
                           {"Sound/a.wav", "new a"},
                           {"Sound/b.wav", "new b"},
                           {"Sound/mine.wav", "mine too"}};
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "swapped in one step" : "two renames");
        fs::remove_all(m_dir.Path());
        MakeTree(Addons() / "bagsort", installed);
        MakeTree(Incoming(), incoming);
        SetRenameExchangeForTesting(exchange);

        const auto target = PlacementTargetOf(Addons(), "BagSort");
        ASSERT_TRUE(target);
        EXPECT_EQ(target->folder, Addons() / "bagsort");
        ASSERT_TRUE(PlaceAddon(Incoming(), target->folder, target->folders));
        Tree all{{"bagsort", "/"}};
        for (const auto& [rel, bytes] : expected)
            all["bagsort/" + rel] = bytes;
        EXPECT_EQ(ReadTree(Addons()), all);
        ExpectNothingLeftBeside();
    }
}

// The exact spelling wins where the folder has several; a new add-on takes the catalog's.
TEST_F(AddonPlacementTest, ThePlacementTargetIsTheExactSpellingElseTheFirstInNameOrder) {
    struct Case {
        std::vector<std::string> present;
        std::string chosen;
    };
    const Case cases[] = {
        {{}, "BossTimer"},
        {{"bosstimer"}, "bosstimer"},
        {{"bosstimer", "BossTimer"}, "BossTimer"},
        {{"bosstimer", "BOSSTIMER"}, "BOSSTIMER"},
        {{"BossTimers"}, "BossTimer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        fs::remove_all(Addons());
        fs::create_directories(Addons());
        for (const auto& name : c.present)
            fs::create_directories(Addons() / name);
        const auto target = PlacementTargetOf(Addons(), "BossTimer");
        ASSERT_TRUE(target);
        EXPECT_EQ(target->folder, Addons() / c.chosen);
        EXPECT_EQ(target->folders.work, PlacementFoldersOf(Addons()).work);
    }
}

class LinkedAddonTest : public AddonPlacementTest {
protected:
    // The player keeps BagSort elsewhere and links it into the add-on folder.
    fs::path Real() const { return m_dir / "shelf" / "BagSort"; }
    void SetUp() override {
        MakeTree(Real(), kOld);
        fs::create_directories(Addons());
        fs::create_directory_symlink(Real(), Addons() / "BagSort");
        MakeTree(Incoming(), kNew);
    }
    void ExpectLinkIntact() const {
        EXPECT_TRUE(fs::is_symlink(Addons() / "BagSort"));
        EXPECT_EQ(fs::read_symlink(Addons() / "BagSort"), Real());
    }
    void ExpectNothingLeftBesideTheTarget() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Real().parent_path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"BagSort"});
    }
};

TEST_F(LinkedAddonTest, TheUpdateGoesIntoTheLinksTargetAndTheLinkStays) {
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "swapped in one step" : "two renames");
        SetRenameExchangeForTesting(exchange);
        fs::remove_all(Real());
        MakeTree(Real(), kOld);
        MakeTree(Incoming(), kNew);

        const auto target = PlacementTargetOf(Addons(), "bagsort");
        ASSERT_TRUE(target);
        EXPECT_EQ(target->folder, fs::canonical(Real()));
        ASSERT_TRUE(PlaceAddon(Incoming(), target->folder, target->folders));
        ExpectLinkIntact();
        EXPECT_EQ(ReadTree(Real()), Merged());
        ExpectNothingLeftBesideTheTarget();
        ExpectNothingLeftBeside();
    }
}

// A link that leads to a folder beside the other add-ons is updated there, with the add-on
// folder's own work folders.
TEST_F(LinkedAddonTest, ALinkToAnotherFolderOfTheAddonFolderIsUpdatedThere) {
    fs::remove(Addons() / "BagSort");
    MakeTree(Addons() / "BagSort-mine", kOld);
    fs::create_directory_symlink("BagSort-mine", Addons() / "BagSort");
    const auto target = PlacementTargetOf(Addons(), "BagSort");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->folder, fs::canonical(Addons() / "BagSort-mine"));
    ASSERT_TRUE(PlaceAddon(Incoming(), target->folder, target->folders));
    EXPECT_TRUE(fs::is_symlink(Addons() / "BagSort"));
    EXPECT_EQ(ReadTree(Addons() / "BagSort-mine"), Merged());
    ExpectNothingLeftBeside();
}

// Where the link cannot be followed to a folder of an add-on's own, nothing is placed and
// the link and what it leads to stay as they were.
TEST_F(LinkedAddonTest, ALinkThatLeadsNowhereUsableRefusesThePlacement) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"the target is missing", [&] { fs::remove_all(Real()); }},
        {"the target is a file",
         [&] {
             fs::remove_all(Real());
             WriteAll(Real(), "a file");
         }},
        {"the link leads to the add-on folder",
         [&] {
             fs::remove(Addons() / "BagSort");
             fs::create_directory_symlink(".", Addons() / "BagSort");
         }},
        {"the link leads to the game folder",
         [&] {
             fs::remove(Addons() / "BagSort");
             fs::create_directory_symlink("..", Addons() / "BagSort");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(m_dir.Path());
        SetUp();
        c.arrange();
        const fs::path link = fs::read_symlink(Addons() / "BagSort");
        const Tree shelf = ReadTree(Real().parent_path());
        EXPECT_FALSE(PlacementTargetOf(Addons(), "BagSort"));
        EXPECT_EQ(fs::read_symlink(Addons() / "BagSort"), link);
        EXPECT_EQ(ReadTree(Real().parent_path()), shelf);
    }
}

// A linked sub-folder of the installed add-on that the new files would go into is not written
// through nor replaced: the placement fails and the add-on stays as it was.
TEST_F(AddonPlacementTest, ALinkedSubFolderTheNewFilesNeedFailsThePlacement) {
    MakeTree(m_dir / "shelf" / "sub", {{"a.lua", "the player's a"}});
    fs::remove_all(Addons() / "BagSort" / "sub");
    fs::create_directory_symlink(m_dir / "shelf" / "sub", Addons() / "BagSort" / "sub");
    const Tree before = ReadTree(Addons() / "BagSort");

    EXPECT_FALSE(PlaceAddon(Incoming(), Addons() / "BagSort", PlacementFoldersOf(Addons())));
    EXPECT_EQ(ReadTree(Addons() / "BagSort"), before);
    EXPECT_TRUE(fs::is_symlink(Addons() / "BagSort" / "sub"));
    EXPECT_EQ(ReadAll(m_dir / "shelf" / "sub" / "a.lua"), "the player's a");
    ExpectNothingLeftBeside();
}

// Killed at any step of the update of a linked add-on, the next start's recovery leaves the
// link in place and its target entirely old or entirely new, with nothing beside it.
TEST_F(LinkedAddonTest, ACrashAtAnyStepLeavesTheLinkedAddonOldOrNewAfterRecovery) {
    for (bool exchange : {true, false}) {
        SetRenameExchangeForTesting(exchange);
        int oldSeen = 0, newSeen = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(exchange ? "exchange" : "two renames") + ", step " +
                         std::to_string(n));
            fs::remove_all(m_dir.Path());
            SetUp();
            const auto target = PlacementTargetOf(Addons(), "BagSort");
            ASSERT_TRUE(target);
            const bool died = PlaceAndDieAtStep(Incoming(), target->folder, n, &target->folders);

            RecoverPlacements(Addons());
            ExpectLinkIntact();
            const Tree now = ReadTree(Real());
            EXPECT_TRUE(now == kOld || now == Merged());
            (now == kOld ? oldSeen : newSeen) += 1;
            ExpectNothingLeftBesideTheTarget();
            ExpectNothingLeftBeside();
            if (!died)
                break;
        }
        EXPECT_GT(oldSeen, 0);
        EXPECT_GT(newSeen, 0);
    }
}

} // namespace
} // namespace zentavo::addons
