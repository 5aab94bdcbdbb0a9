#include "WindowFixture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "CliRun.h"
#include "ui/MessageBoxes.h"

namespace zentavo::test {
namespace {

// The quick update from the window against the stand-in's maker servers, with the sample
// add-ons and a throw-away game installation.
class QuickUpdateTest : public WindowFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        std::string output;
        ASSERT_TRUE(StandinServer::MakeGame(m_home.WinePrefix(), &output)) << output;
        m_home.Env().Set("ZENTAVO_WINE", (m_home.WinePrefix() / "fake-wine").string());
    }
    std::filesystem::path Addons() const {
        return MadeGameFolder(m_home.WinePrefix()) / "Interface";
    }

    ui::CMainDlg& StartWindow() {
        ui::CMainDlg& window = MakeWindow();
        QObject::connect(Progress(), &ui::CColorProgress::textChanged,
                         [this](const QString& text) { m_shown.push_back(text.toStdString()); });
        return window;
    }
    bool Shown(const std::string& text) const {
        return std::find(m_shown.begin(), m_shown.end(), text) != m_shown.end();
    }

    StandinServer m_standin;
    std::vector<std::string> m_shown;
};

TEST_F(QuickUpdateTest, TheButtonInstallsTheSampleAddons) {
    ASSERT_FALSE(std::filesystem::exists(Addons() / "ChatFilter"));
    ui::CMainDlg& window = StartWindow();
    ASSERT_TRUE(WaitLoggedOut());
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return Shown("所有插件更新完成"); }, 60000));
    for (const char* text : {"正在下载服务器配置...", "正在下载插件配置...", "开始对比本地插件..."})
        EXPECT_TRUE(Shown(text)) << text;
    EXPECT_TRUE(std::any_of(m_shown.begin(), m_shown.end(), [](const std::string& t) {
        return t.rfind("正在下载插件安装包(", 0) == 0;
    }));
    EXPECT_EQ(Progress()->value(), 100);
    EXPECT_EQ(Button("1008")->text().toStdString(), "主页") << "WM_INSTALL_START shows the log";
    EXPECT_TRUE(window.NewsTimer().isActive());
    EXPECT_TRUE(std::filesystem::exists(Addons() / "ChatFilter" / "info.ini"));
    ASSERT_TRUE(ProcessUntil([&] { return !m_manager->IsBusy(); }));
    // A second run finds nothing left to do.
    m_shown.clear();
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return Shown("没有需要更新的插件"); }, 60000));
}

TEST_F(QuickUpdateTest, AnUpdateAtStartRunsWhenTheSettingIsOn) {
    WriteIni({{"ifUpDataOnStart", "true"}});
    StartWindow();
    ASSERT_TRUE(ProcessUntil([&] { return Shown("所有插件更新完成"); }, 60000));
    EXPECT_TRUE(std::filesystem::exists(Addons() / "ChatFilter" / "info.ini"));
}

// A settings file too large to read: the window says where it was kept, and the update at
// start does not run, since without the file's uninstall list it would bring back the add-ons
// the player removed.
TEST_F(QuickUpdateTest, AnUnreadableSettingsFileIsKeptAsideAndNoUpdateRuns) {
    std::vector<std::string> boxes;
    const auto previous =
        ui::SetMessageBoxAnswererForTesting([&](QWidget*, QMessageBox::Icon, const QString& text,
                                                const QString&, QMessageBox::StandardButtons) {
            boxes.push_back(text.toStdString());
            return QMessageBox::Ok;
        });
    WriteIni({{"ifUpDataOnStart", "true"}, {"UnList", "ChatFilter"}});
    std::filesystem::resize_file(IniFile(), 65 * 1024 * 1024);
    // The settings are the defaults now, so the licence is asked for again.
    std::function<void()> acceptLicence = [&acceptLicence] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "226")
            return QTimer::singleShot(20, acceptLicence);
        QTest::mouseClick(dialog->findChild<QAbstractButton*>("1027"), Qt::LeftButton);
    };
    QTimer::singleShot(20, acceptLicence);
    StartWindow();
    ASSERT_TRUE(ProcessUntil([&] { return !boxes.empty(); }, 10000));
    QTest::qWait(2000);
    ui::SetMessageBoxAnswererForTesting(previous);

    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(IniFile().parent_path())) {
        if (entry.path().filename().string().starts_with("Zentavo.ini.unreadable-"))
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(kept[0]), 65u * 1024 * 1024);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(IniFile().string()), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(kept[0].string()), std::string::npos) << boxes[0];
    EXPECT_FALSE(m_manager->IsBusy());
    EXPECT_TRUE(m_shown.empty());
    EXPECT_FALSE(std::filesystem::exists(Addons() / "ChatFilter"));

    // Nor does one the player asks for, by the button or through the manager: a box says why.
    for (const char* button : {"1012", "1007"}) {
        SCOPED_TRACE(button);
        boxes.clear();
        const auto before = ui::SetMessageBoxAnswererForTesting(
            [&](QWidget*, QMessageBox::Icon, const QString& text, const QString&,
                QMessageBox::StandardButtons) {
                boxes.push_back(text.toStdString());
                return QMessageBox::Ok;
            });
        QTest::mouseClick(Button(button), Qt::LeftButton);
        ui::SetMessageBoxAnswererForTesting(before);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("插件卸载列表未知"), std::string::npos) << boxes[0];
        EXPECT_FALSE(m_manager->IsBusy());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(Addons() / "ChatFilter"));
}

// The server list fails three times: the player is told why in a box of its own, and the
// bar shows the failure, not a success.
TEST_F(QuickUpdateTest, AServerListThatFailsIsReportedInABox) {
    ASSERT_TRUE(m_standin.SetFault("/ServerList.xml", "500"));
    std::vector<std::pair<std::string, std::string>> boxes;
    const auto previous = ui::SetMessageBoxAnswererForTesting(
        [&](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
            QMessageBox::StandardButtons) {
            boxes.emplace_back(caption.toStdString(), text.toStdString());
            return QMessageBox::Ok;
        });
    WriteIni({{"ifUpDataOnStart", "true"}});
    StartWindow();
    ASSERT_TRUE(ProcessUntil([&] { return !boxes.empty() && !m_manager->IsBusy(); }, 60000));
    ui::SetMessageBoxAnswererForTesting(previous);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Zentavo 错误");
    EXPECT_EQ(boxes[0].second.rfind("下载服务器配置失败。", 0), 0u) << boxes[0].second;
    EXPECT_FALSE(Shown("所有插件更新完成"));
    EXPECT_EQ(Progress()->value(), 0);
}

// The worker is blocked in the download (and may be blocked sending to the window) while
// the UI thread closes: neither waits for the other.
TEST_F(QuickUpdateTest, ClosingDuringAStalledDownloadEndsPromptly) {
    for (const std::string mirror : {"formal", "formal-b"})
        ASSERT_TRUE(m_standin.SetFault("/mirror/" + mirror + "/Interface.zip", "stall"));
    StartWindow();
    ASSERT_TRUE(WaitLoggedOut());
    QTest::mouseClick(Button("1012"), Qt::LeftButton);
    ASSERT_TRUE(ProcessUntil([&] { return Button("1008")->text() == "主页"; }, 30000));
    ASSERT_TRUE(ProcessUntil([&] { return m_standin.Stat("running") > 0; })); // stalled
    ASSERT_TRUE(m_manager->IsBusy());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(Button("1001"), Qt::LeftButton);
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(m_exitCodes, std::vector<int>{1001});
    EXPECT_FALSE(m_manager->IsBusy());
    EXPECT_FALSE(std::filesystem::exists(Addons() / "ChatFilter"));
}

// A worker stuck in a send while the UI thread does not run its loop (it is closing) is
// released by the close instead of dead-locking it.
TEST_F(QuickUpdateTest, ASendWaitingForTheWindowIsReleasedByTheClose) {
    ui::CMainDlg& window = StartWindow();
    std::atomic<bool> returned = false;
    std::thread worker([&] {
        const std::string text = "正在下载插件安装包";
        window.NotifyTarget().Send(WM_UPDATE_PROGRESS,
                                   reinterpret_cast<std::uintptr_t>(text.c_str()), 50);
        returned = true;
    });
    QTest::qSleep(200); // the worker now waits; the loop does not run
    EXPECT_FALSE(returned);
    window.ExitApp(1001);
    worker.join();
    EXPECT_TRUE(returned);
    // The queued message is dropped, not shown on a window that is going away.
    QApplication::processEvents();
    EXPECT_NE(Progress()->value(), 50);
    EXPECT_EQ(window.NotifyTarget().Send(WM_UPDATE_STAGE, 1, 0), 0);
}

} // namespace
} // namespace zentavo::test
