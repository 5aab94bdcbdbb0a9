#include <gtest/gtest.h>

#include "ManagerFixture.h"
#include "platform/FileIo.h"

namespace zentavo {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

class UpdateManagerTest : public test::ManagerFixture {
protected:
    void WriteRegistry(const std::string& formalWindowsPath) {
        const fs::path prefix = m_home.WinePrefix();
        fs::create_directories(prefix / "drive_c");
        fs::create_directories(prefix / "dosdevices");
        fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
        WriteAll(prefix / "system.reg",
                 "WINE REGISTRY Version 2\n\n#arch=win64\n\n"
                 "[Software\\\\Wow6432Node\\\\kingsoft\\\\JX3\\\\zhcn_PakV3] 1700000000\n"
                 "\"installPath\"=\"" +
                     formalWindowsPath + "\"\n");
    }
};

TEST_F(UpdateManagerTest, WithoutAFileTakesDefaultsAndCreatesOnlyTheConfigFolder) {
    auto manager = MakeManager();
    EXPECT_FALSE(manager->IsEulaAccepted());
    EXPECT_TRUE(manager->GetUpdateOnStart());
    EXPECT_FALSE(manager->GetAutorunGame());
    EXPECT_EQ(manager->GetGameType(), GameFormal);
    EXPECT_FALSE(manager->HasGamePath());
    EXPECT_TRUE(fs::is_directory(Folders().configFolder));
    EXPECT_FALSE(fs::exists(IniFile()));
}

TEST_F(UpdateManagerTest, ReadsSettingsAndTakesTheRegistryFolderForAStalePath) {
    const fs::path exp = MakeGame("exp game");
    const fs::path stale = m_home.Home() / "gone";
    WriteRegistry("C:\\\\JX3\\\\bin\\\\zhcn"); // no Jx3Client.exe there either
    WriteIni({{"EULA2", "TRUE"},
              {"ifAutorunGame", "true"},
              {"nowgametype", "0x1"},
              {"UnList", "a||b"},
              {"ExpUnList", "c"},
              {"gamepath_formal", stale.string()},
              {"gamepath_exp", exp.string()}});
    const std::string before = ReadAll(IniFile());

    auto manager = MakeManager();
    EXPECT_TRUE(manager->IsEulaAccepted());
    EXPECT_TRUE(manager->GetAutorunGame());
    EXPECT_EQ(manager->GetGameType(), GameExperimental);
    EXPECT_EQ(manager->GetUninstallList(GameFormal), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(manager->GetUninstallList(GameExperimental), (std::vector<std::string>{"c"}));
    EXPECT_EQ(manager->GetFormalGamePath(),
              m_home.WinePrefix() / "drive_c" / "JX3" / "bin" / "zhcn");
    EXPECT_EQ(manager->GetExpGamePath(), exp);
    EXPECT_EQ(manager->GetCurrentGamePath(), exp);
    // The registry's folder is for this run only.
    EXPECT_EQ(ReadAll(IniFile()), before);
}

TEST_F(UpdateManagerTest, EverySetterSavesAtOnceInTheFilesOwnForm) {
    {
        auto manager = MakeManager();
        manager->SetGameType(GameFormal);
        EXPECT_EQ(ReadAll(IniFile()), "[setting]\r\nnowgametype = 0\r\n");
        manager->AcceptEula();
        manager->SetAutorunGame(true);
        manager->SetUpdateOnStart(false);
        manager->SetGameType(GameExperimental);
        EXPECT_EQ(ReadAll(IniFile()), "[setting]\r\nnowgametype = 1\r\nEULA2 = True\r\n"
                                      "ifAutorunGame = true\r\nifUpDataOnStart = false\r\n");
    }
    auto reread = MakeManager();
    EXPECT_TRUE(reread->IsEulaAccepted());
    EXPECT_TRUE(reread->GetAutorunGame());
    EXPECT_FALSE(reread->GetUpdateOnStart());
    EXPECT_EQ(reread->GetGameType(), GameExperimental);
}

TEST_F(UpdateManagerTest, GamePathIsStoredOnlyWhenItIsAGameFolder) {
    auto manager = MakeManager();
    const fs::path game = MakeGame("my game");
    EXPECT_FALSE(manager->SetFormalGamePath(m_home.Home()));
    EXPECT_FALSE(manager->HasGamePath());
    EXPECT_FALSE(fs::exists(IniFile()));

    EXPECT_TRUE(manager->SetExpGamePath(game));
    EXPECT_FALSE(manager->HasGamePath()); // the current edition is still the formal one
    manager->SetGameType(GameExperimental);
    EXPECT_TRUE(manager->HasGamePath());
    EXPECT_EQ(ReadAll(IniFile()),
              "[setting]\r\ngamepath_exp = " + game.string() + "\r\nnowgametype = 1\r\n");
}

TEST_F(UpdateManagerTest, FoldersAreCreatedWhenAskedFor) {
    auto manager = MakeManager();
    const fs::path formal = MakeGame("formal");
    const fs::path exp = MakeGame("exp");
    // No game folder, no add-on folder: nothing is created anywhere.
    EXPECT_EQ(manager->GetAddonFolder(), fs::path());
    ASSERT_TRUE(manager->SetFormalGamePath(formal));
    ASSERT_TRUE(manager->SetExpGamePath(exp));

    EXPECT_EQ(manager->GetAddonFolder(-1), formal / "Interface");
    EXPECT_EQ(manager->GetAddonFolder(0), formal / "Interface");
    EXPECT_EQ(manager->GetAddonFolder(1), exp / "Interface");
    EXPECT_EQ(manager->GetAddonFolder(7), exp / "Interface");
    EXPECT_TRUE(fs::is_directory(formal / "Interface"));
    EXPECT_TRUE(fs::is_directory(exp / "Interface"));
    manager->SetGameType(GameExperimental);
    EXPECT_EQ(manager->GetAddonFolder(), exp / "Interface");

    const fs::path staging = manager->GetStagingFolder();
    EXPECT_EQ(staging, m_home.DataHome() / "Orlenta" / "Zentavo");
    EXPECT_TRUE(fs::is_directory(staging));
}

TEST_F(UpdateManagerTest, DefaultFoldersFollowTheUsersHome) {
    const auto folders = UpdateManagerFolders::DefaultFolders();
    EXPECT_EQ(folders.configFolder, m_home.Documents() / "Zentavo");
    EXPECT_EQ(folders.stagingFolder, m_home.DataHome() / "Orlenta" / "Zentavo");
    EXPECT_EQ(folders.winePrefix, m_home.WinePrefix());
}

TEST_F(UpdateManagerTest, PackageProgressIsReportedOnlyWithAKnownSize) {
    auto manager = MakeManager();
    EXPECT_EQ(manager->OnXferInfo(200, 50, 0, 0), 0); // no target: nothing to send, goes on
    test::RecordingTarget target;
    EXPECT_EQ(manager->SetNotifyWindow(&target), nullptr);
    EXPECT_EQ(manager->OnXferInfo(0, 500, 0, 0), 0); // size not announced
    EXPECT_EQ(manager->OnXferInfo(200, 0, 0, 0), 0); // nothing received yet
    EXPECT_EQ(manager->OnXferInfo(200, 50, 0, 0), 0);
    EXPECT_EQ(manager->OnXferInfo(3, 2, 0, 0), 0); // truncated, not rounded
    // 64-bit arithmetic: 30 GB of 40 GB.
    EXPECT_EQ(manager->OnXferInfo(40'000'000'000, 30'000'000'000, 0, 0), 0);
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
    EXPECT_EQ(&CUpdateManager::Instance(), seen[0]);
    EXPECT_TRUE(std::filesystem::is_directory(home.Documents() / "Zentavo"));
    EXPECT_EQ(seen[0]->GetStagingFolder(), home.DataHome() / "Orlenta" / "Zentavo");
}

} // namespace
} // namespace zentavo
