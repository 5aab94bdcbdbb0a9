/*
 * Tests the settings context the update manager goes by, and the manager's download-progress
 * messages. AppContextTest drives CAppContext over the fake home from ManagerFixture. It covers
 * defaults without an ini file, reading settings with a registry fallback for the game folder,
 * saving each setter at once in the ini file's own CRLF form, and creating folders only on
 * request. Two contexts over one file show that each uninstall-list change starts from the stored
 * list. The final tests check OnXferInfo's percentages and that the manager singleton is built
 * once.
 */
#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "platform/FileIo.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

// The settings and folders of the context the manager goes by.
class AppContextTest : public test::ManagerFixture {
protected:
    void WriteRegistry(const std::string& formalWindowsPath) {
        const fs::path prefix = m_home.WinePrefix();
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        // The relative target resolves from dosdevices to its sibling drive_c.
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        WriteAll(prefix / "system.reg",
                 "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
                 "[Software\\\\Wow6432Node\\\\kingsoft\\\\JX3\\\\zhcn_PakV3] 1700000000\n"
                 "\"installPath\"=\"" +
                     formalWindowsPath + "\"\n");
    }
};

// Reading settings creates the config folder but writes no ini file; the file appears only when a
// setter saves.
TEST_F(AppContextTest, WithoutAFileTakesDefaultsAndCreatesOnlyTheConfigFolder) {
    auto context = MakeContext();
    EXPECT_FALSE(context->IsEulaAccepted());
    EXPECT_TRUE(context->GetUpdateOnStart());
    EXPECT_FALSE(context->GetAutorunGame());
    EXPECT_EQ(context->GetGameType(), GameFormal);
    EXPECT_FALSE(context->HasGamePath());
    EXPECT_TRUE(fs::is_directory(Folders().configFolder));
    EXPECT_FALSE(fs::exists(IniFile()));
}

// The stored formal path no longer exists, so the formal folder comes from the registry path
// mapped under drive_c. The experimental path exists and is kept.
TEST_F(AppContextTest, ReadsSettingsAndTakesTheRegistryFolderForAStalePath) {
    const fs::path exp = MakeGame("exp game");
    const fs::path stale = m_home.Home() / "gone";
    WriteRegistry("C:\\\\JX3\\\\bin\\\\zhcn"); // no Jx3Client.exe there either
    // "0x1" is read as a number and selects the experimental edition. "a||b" splits on '|' and
    // keeps the empty entry between the bars.
    WriteIni({{"EULA2", "TRUE"},
              {"ifAutorunGame", "true"},
              {"nowgametype", "0x1"},
              {"UnList", "a||b"},
              {"ExpUnList", "c"},
              {"gamepath_formal", stale.string()},
              {"gamepath_exp", exp.string()}});
    // The file is snapshotted so the last check can show that loading with the registry fallback
    // rewrote nothing.
    const std::string before = ReadAll(IniFile());

    auto context = MakeContext();
    EXPECT_TRUE(context->IsEulaAccepted());
    EXPECT_TRUE(context->GetAutorunGame());
    EXPECT_EQ(context->GetGameType(), GameExperimental);
    EXPECT_EQ(context->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(context->GetUninstallList(GameExperimental), (std::vector<std::string>{"c"}));
    EXPECT_EQ(context->GetFormalGamePath(),
              m_home.WinePrefix() / "drive_c" / "JX3" / "bin" / "zhcn");
    EXPECT_EQ(context->GetExpGamePath(), exp);
    EXPECT_EQ(context->GetCurrentGamePath(), exp);
    // The registry's folder is for this run only.
    EXPECT_EQ(ReadAll(IniFile()), before);
}

// Each setter writes the file immediately. Keys keep the position of their first write, and a
// later SetGameType updates nowgametype in place. EULA2 is written as True while the other flags
// are written in lowercase.
TEST_F(AppContextTest, EverySetterSavesAtOnceInTheFilesOwnForm) {
    {
        auto context = MakeContext();
        context->SetGameType(GameFormal);
        EXPECT_EQ(ReadAll(IniFile()), "[setting]\r\nnowgametype = 0\r\n");
        context->AcceptEula();
        context->SetAutorunGame(true);
        context->SetUpdateOnStart(false);
        context->SetGameType(GameExperimental);
        EXPECT_EQ(ReadAll(IniFile()), "[setting]\r\nnowgametype = 1\r\nEULA2 = True\r\n"
                                      "ifAutorunGame = true\r\nifUpDataOnStart = false\r\n");
    }
    // A new context built after the first is gone reads back every value, so the file alone
    // carries them.
    auto reread = MakeContext();
    EXPECT_TRUE(reread->IsEulaAccepted());
    EXPECT_TRUE(reread->GetAutorunGame());
    EXPECT_FALSE(reread->GetUpdateOnStart());
    EXPECT_EQ(reread->GetGameType(), GameExperimental);
}

// A folder that is not a game folder is refused and nothing is saved. HasGamePath looks only at
// the current edition's path.
TEST_F(AppContextTest, GamePathIsStoredOnlyWhenItIsAGameFolder) {
    auto context = MakeContext();
    const fs::path game = MakeGame("my game");
    EXPECT_FALSE(context->SetFormalGamePath(m_home.Home()));
    EXPECT_FALSE(context->HasGamePath());
    EXPECT_FALSE(fs::exists(IniFile()));

    EXPECT_TRUE(context->SetExpGamePath(game));
    EXPECT_FALSE(context->HasGamePath()); // the current edition is still the formal one
    context->SetGameType(GameExperimental);
    EXPECT_TRUE(context->HasGamePath());
    EXPECT_EQ(ReadAll(IniFile()),
              "[setting]\r\ngamepath_exp = " + game.string() + "\r\nnowgametype = 1\r\n");
}

TEST_F(AppContextTest, FoldersAreCreatedWhenAskedFor) {
    auto context = MakeContext();
    const fs::path formal = MakeGame("formal");
    const fs::path exp = MakeGame("exp");
    // No game folder, no add-on folder: nothing is created anywhere.
    EXPECT_EQ(context->GetAddonFolder(), fs::path());
    ASSERT_TRUE(context->SetFormalGamePath(formal));
    ASSERT_TRUE(context->SetExpGamePath(exp));

    // With formal current, -1 and 0 give the formal folder and 1 and 7 give the experimental one.
    // Each call creates the Interface folder it returns.
    EXPECT_EQ(context->GetAddonFolder(-1), formal / "Interface");
    EXPECT_EQ(context->GetAddonFolder(0), formal / "Interface");
    EXPECT_EQ(context->GetAddonFolder(1), exp / "Interface");
    EXPECT_EQ(context->GetAddonFolder(7), exp / "Interface");
    EXPECT_TRUE(fs::is_directory(formal / "Interface"));
    EXPECT_TRUE(fs::is_directory(exp / "Interface"));
    context->SetGameType(GameExperimental);
    EXPECT_EQ(context->GetAddonFolder(), exp / "Interface");

    // The staging folder lives under the data home and is created when it is asked for.
    const fs::path staging = context->GetStagingFolder();
    EXPECT_EQ(staging, m_home.DataHome() / "Orlenta" / "Zentavo");
    EXPECT_TRUE(fs::is_directory(staging));
}

TEST_F(AppContextTest, DefaultFoldersFollowTheUsersHome) {
    const auto folders = AppFolders::DefaultFolders();
    EXPECT_EQ(folders.configFolder, m_home.Documents() / "Zentavo");
    EXPECT_EQ(folders.stagingFolder, m_home.DataHome() / "Orlenta" / "Zentavo");
    EXPECT_EQ(folders.winePrefix, m_home.WinePrefix());
}

// Two contexts over one file, as two processes are: each change starts from the list as
// stored, not as its context loaded it, removal ignores letter case, and each edition keeps
// its own list.
TEST_F(AppContextTest, UninstallListChangesStartFromTheStoredList) {
    WriteIni({{"UnList", "a|B"}});
    auto first = MakeContext();
    auto second = MakeContext();
    using Mode = CAppContext::UninstallListMode;

    EXPECT_EQ(first->UpdateUninstallList(GameFormal, {"x"}, Mode::Add),
              (std::vector<std::string>{"a", "B", "x"}));
    // The second context starts from the stored {a, B, x}, not the {a, B} it loaded. "b" removes
    // "B" regardless of case, and "y", which is not in the list, is ignored.
    EXPECT_EQ(second->UpdateUninstallList(GameFormal, {"b", "y"}, Mode::Remove),
              (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(second->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "x"}));
    // The first keeps its copy until it changes the list again.
    EXPECT_EQ(first->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "B", "x"}));

    // The experimental list is separate and starts empty. Changing it does not refresh the first
    // context's stale formal copy.
    EXPECT_EQ(first->UpdateUninstallList(GameExperimental, {"z"}, Mode::Add),
              std::vector<std::string>{"z"});
    EXPECT_EQ(first->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "B", "x"}));
    const auto reread = MakeContext();
    EXPECT_EQ(reread->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "x"}));
    EXPECT_EQ(reread->GetUninstallList(GameExperimental), std::vector<std::string>{"z"});
}

class UpdateManagerTest : public test::ManagerFixture {};

// Judging by the cases, the first argument is the announced size and the second the bytes
// received. The percentage is received * 100 / size, truncated: 50 of 200 gives 25, 2 of 3 gives
// 66, and 30e9 of 40e9 gives 75, which needs 64-bit arithmetic. Every call returns 0, so the
// transfer goes on.
TEST_F(UpdateManagerTest, PackageProgressIsReportedOnlyWithAKnownSize) {
    auto manager = MakeManager();
    EXPECT_EQ(manager->OnXferInfo(200, 50, 0, 0), 0); // no target: nothing to send, goes on
    test::RecordingTarget target;
    // SetNotifyWindow returns the target it replaces, here none.
    EXPECT_EQ(manager->SetNotifyWindow(&target), nullptr);
    EXPECT_EQ(manager->OnXferInfo(0, 500, 0, 0), 0); // size not announced
    EXPECT_EQ(manager->OnXferInfo(200, 0, 0, 0), 0); // nothing received yet
    EXPECT_EQ(manager->OnXferInfo(200, 50, 0, 0), 0);
    EXPECT_EQ(manager->OnXferInfo(3, 2, 0, 0), 0); // truncated, not rounded
    // 64-bit arithmetic: 30 GB of 40 GB.
    EXPECT_EQ(manager->OnXferInfo(40'000'000'000, 30'000'000'000, 0, 0), 0);
    // Only the three calls with both a known size and received bytes produced a message.
    EXPECT_EQ(target.Messages(), (std::vector<test::RecordingTarget::Message>{
                                     test::Msg(WM_UPDATE_PROGRESS, 1, 25, "正在下载插件安装包"),
                                     test::Msg(WM_UPDATE_PROGRESS, 1, 66, "正在下载插件安装包"),
                                     test::Msg(WM_UPDATE_PROGRESS, 1, 75, "正在下载插件安装包")}));
    EXPECT_EQ(manager->SetNotifyWindow(nullptr), &target);
}

} // namespace
} // namespace zentavo

namespace zentavo {
namespace {

// Four threads race for the first Instance call and must all get one object. It is built from the
// fake home, which is why the config folder appears under its Documents.
TEST(UpdateManagerInstance, IsOneObjectBuiltOnFirstUseFromTheUsersFolders) {
    test::FakeHome home;
    CUpdateManager* seen[4] = {};
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &Singleton<CUpdateManager>::Instance(); });
    for (auto& thread : threads)
        thread.join();
    for (auto* manager : seen)
        EXPECT_EQ(manager, seen[0]);
    // CUpdateManager::Instance returns the same object as the Singleton template.
    EXPECT_EQ(&CUpdateManager::Instance(), seen[0]);
    EXPECT_TRUE(std::filesystem::is_directory(home.Documents() / "Zentavo"));
    // Built on the process-wide context.
    EXPECT_EQ(&seen[0]->Context(), &Singleton<CAppContext>::Instance());
    EXPECT_EQ(seen[0]->Context().GetStagingFolder(), home.DataHome() / "Orlenta" / "Zentavo");
}

} // namespace
} // namespace zentavo
