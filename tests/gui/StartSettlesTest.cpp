// What the window's start does before anything reads the game folders or the account: a restore
// that was cut short is settled the way it recorded and the player is told which way it went; a
// stored login that cannot be checked because the service is out of reach is kept.
#include "WindowFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QMessageBox>

#include "CliRun.h"
#include "backup/RestoreJournal.h"
#include "platform/FolderLock.h"
#include "ui/MessageBoxes.h"

namespace zentavo::test {
namespace {

namespace fs = std::filesystem;
namespace journal = restorejournal;
using ui::CMainDlg;

// A loopback port where nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class StartSettlesTest : public WindowFixture {
protected:
    void SetUp() override {
        // The cloud service is out of reach: nothing leaves the machine.
        const std::string nowhere = "http://127.0.0.1:" + std::to_string(ClosedPort());
        for (const char* name : {"ZENTAVO_CLOUD_API_URL", "ZENTAVO_CLOUD_API_TLS_URL",
                                 "ZENTAVO_CLOUD_CONTENT_URL", "ZENTAVO_CLOUD_WEB_URL"})
            m_home.Env().Set(name, nowhere);
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons) {
                m_shown.push_back(caption.toStdString() + "|" + text.toStdString());
                return QMessageBox::Ok;
            });
    }
    void TearDown() override {
        WindowFixture::TearDown();
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
    }

    fs::path Game() const { return MadeGameFolder(m_home.WinePrefix()); }
    fs::path UserData() const { return Game() / "userdata"; }

    // A restore of one character killed after the first of its two renames, its journal at
    // `stage`.
    void LeaveHalfRestored(journal::Stage stage) {
        WriteAll(UserData() / "A/Z1/S_R.dat", "old dat");
        WriteAll(UserData() / "A/Z1/S_R.dat.addon", "old addon");
        journal::Journal record;
        record.stage = stage;
        record.items = {{"A/Z1/S_R.dat", true, false}, {"A/Z1/S_R.dat.addon", true, false}};
        const char* fresh[] = {"new dat", "new addon"};
        for (std::size_t i = 0; i < record.items.size(); ++i) {
            const fs::path target = UserData() / record.items[i].target;
            WriteAll(journal::StagedPath(UserData(), record.items[i], i), fresh[i]);
            const fs::path kept = journal::KeptPath(UserData(), record.items[i], i);
            fs::create_directories(kept.parent_path());
            fs::create_hard_link(target, kept);
        }
        ASSERT_TRUE(journal::Save(UserData(), record));
        fs::rename(journal::StagedPath(UserData(), record.items[0], 0),
                   UserData() / record.items[0].target);
    }

    std::vector<std::string> m_shown;
    ui::MessageBoxAnswerer m_previousAnswerer;
};

TEST_F(StartSettlesTest, AHalfRestoredCharacterIsSettledAndThePlayerToldWhichWay) {
    std::string output;
    ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
    struct Case {
        journal::Stage stage;
        const char* dat;
        const char* addon;
        const char* said;
    };
    const Case cases[] = {
        {journal::Stage::Committed, "new dat", "new addon", "上次被中断的恢复已完成"},
        {journal::Stage::Undoing, "old dat", "old addon", "上次被中断的恢复已撤销"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        LeaveHalfRestored(c.stage);
        m_shown.clear();
        MakeWindow();
        EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), c.dat);
        EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), c.addon);
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_NE(m_shown[0].find(std::string("提示|") + c.said), std::string::npos) << m_shown[0];
        EXPECT_NE(m_shown[0].find(UserData().string()), std::string::npos) << m_shown[0];
        for (const auto& entry : fs::recursive_directory_iterator(Game()))
            EXPECT_EQ(entry.path().filename().string().find("zentavo"), std::string::npos)
                << entry.path();
        WindowFixture::TearDown();
    }
}

// A restore cut short after the window started (by another Zentavo process): starting the game
// settles it first, and while that cannot be done (the other process still holds the game
// folder) the game is not started at all.
TEST_F(StartSettlesTest, TheGameStartsOnlyOnSettledFiles) {
    std::string output;
    ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
    m_home.Env().Set("ZENTAVO_WINE", (m_home.WinePrefix() / "fake-wine").string());
    CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    LeaveHalfRestored(journal::Stage::Committed);
    const fs::path started = m_home.WinePrefix() / "fake-wine.log";
    {
        const auto lock = platform::FolderLock::TryLock(Game());
        ASSERT_TRUE(lock);
        window.OnCommand(1017);
        ASSERT_EQ(m_shown.size(), 1u);
        EXPECT_NE(m_shown[0].find("恢复尚未完成，暂时不能启动游戏"), std::string::npos)
            << m_shown[0];
        EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat"), "new dat");
        EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "old addon");
        QTest::qWait(300);
        EXPECT_FALSE(fs::exists(started));
    }
    m_shown.clear();
    window.OnCommand(1017);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_NE(m_shown[0].find("上次被中断的恢复已完成"), std::string::npos) << m_shown[0];
    EXPECT_EQ(ReadAll(UserData() / "A/Z1/S_R.dat.addon"), "new addon");
    EXPECT_TRUE(WaitForFile(started, std::chrono::seconds(10)).has_value());
}

TEST_F(StartSettlesTest, AStoredLoginIsKeptWhenTheServiceCannotBeReached) {
    WriteIni({{"token", "stored-token"}, {"secret", "stored-secret"}});
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    EXPECT_EQ(m_account->LastLoginCheck(), CloudAccount::LoginCheck::Unreachable);
    EXPECT_TRUE(m_account->HasStoredToken());
    const std::string ini = ReadAll(IniFile());
    EXPECT_EQ(ini.find("token = \r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("secret = \r\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("token = "), std::string::npos) << ini;
    EXPECT_TRUE(m_shown.empty());
}

} // namespace
} // namespace zentavo::test
