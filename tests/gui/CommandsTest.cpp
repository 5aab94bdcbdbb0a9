/*
 * Drives the main window's link commands, its help menu, its edition chooser and its control
 * lookup. The fixture replaces the browser opener with a recorder in SetUp, so each URL a command
 * would open lands in m_opened and no real browser starts. TearDown puts an empty opener back
 * before the window fixture tears down. The link test sets each page's environment variable to a
 * fixed URL so the opened text can be compared exactly. The other tests read the About box's
 * caption, the edition choice stored in the INI file, and the look of controls found by their
 * string ids.
 */
#include "WindowFixture.h"

#include <QComboBox>
#include <QDialog>
#include <QTimer>

#include "ui/UrlOpener.h"

namespace zentavo::test {
namespace {

class CommandsTest : public WindowFixture {
protected:
    void SetUp() override {
        // Returning true reports every open as having succeeded to whichever command asked for it.
        ui::SetBrowserOpener([this](const QUrl& url) {
            m_opened.push_back(url.toString().toStdString());
            return true;
        });
    }
    void TearDown() override {
        // The recorder captures this fixture, so it is removed before teardown continues and no
        // later call can reach a finished fixture.
        ui::SetBrowserOpener({});
        WindowFixture::TearDown();
    }
    std::vector<std::string> m_opened;
};

TEST_F(CommandsTest, LinkCommandsOpenTheirPagesInTheBrowser) {
    ScopedEnv env;
    // The query string is part of the expected text, so the opener must receive the whole URL and
    // not just its path.
    env.Set("ZENTAVO_DATABASE_URL", "http://127.0.0.1:9/database.html?from=zentavo");
    env.Set("ZENTAVO_GAMEZONE_URL", "http://127.0.0.1:9/gamezone.html");
    env.Set("ZENTAVO_FORUM_URL", "https://127.0.0.1:9/forum.html");
    env.Set("ZENTAVO_VELKIN_URL", "http://127.0.0.1:9/velkin.html");
    ui::CMainDlg& window = MakeWindow();
    const struct {
        std::function<void()> act;
        const char* url;
    } cases[] = {
        {[&] { QTest::mouseClick(Button("1011"), Qt::LeftButton); },
         "http://127.0.0.1:9/database.html?from=zentavo"},
        {[&] { window.Action(32802)->trigger(); }, "http://127.0.0.1:9/gamezone.html"},
        {[&] { window.Action(32803)->trigger(); }, "https://127.0.0.1:9/forum.html"},
        // No Velkin client is installed in the fake home: its site instead.
        {[&] { QTest::mouseClick(Button("1009"), Qt::LeftButton); },
         "http://127.0.0.1:9/velkin.html"},
    };
    // Clearing before each case means every command must open exactly one page, and only its own.
    for (const auto& c : cases) {
        m_opened.clear();
        c.act();
        EXPECT_EQ(m_opened, std::vector<std::string>{c.url});
    }
}

TEST_F(CommandsTest, TheAboutBoxOpensFromTheHelpMenu) {
    ui::CMainDlg& window = MakeWindow();
    std::string caption;
    // The About box is modal, so trigger() below stays inside its event loop. This timer fires
    // there, records the caption and clicks the child named "1", which ends the box and lets
    // trigger return.
    QTimer::singleShot(50, [&] {
        if (QWidget* about = QApplication::activeModalWidget()) {
            caption = about->windowTitle().toStdString();
            QTest::mouseClick(about->findChild<QAbstractButton*>("1"), Qt::LeftButton);
        }
    });
    window.Action(57664)->trigger();
    // An empty caption here means no modal widget was active when the timer fired.
    EXPECT_EQ(caption, "关于");
}

TEST_F(CommandsTest, TheEditionChooserStartsFormalAndStoresTheChoice) {
    // The INI file starts with the experimental type stored, yet the chooser must open on index 0
    // and write nowgametype = 0 back at once.
    WriteIni({{"nowgametype", "1"}});
    MakeWindow();
    auto* edition = Find<QComboBox>("1019");
    EXPECT_EQ(edition->currentIndex(), 0);
    EXPECT_EQ(edition->itemText(0).toStdString(), "正式服");
    EXPECT_EQ(edition->itemText(1).toStdString(), "体验服");
    EXPECT_NE(ReadAll(IniFile()).find("nowgametype = 0"), std::string::npos);
    // Changing the index alone, with no click, must update both the context and the INI file.
    edition->setCurrentIndex(1);
    EXPECT_EQ(m_context->GetGameType(), GameExperimental);
    EXPECT_NE(ReadAll(IniFile()).find("nowgametype = 1"), std::string::npos);
}

TEST_F(CommandsTest, EveryControlIsFoundByItsId) {
    MakeWindow();
    for (const char* id : {"1000", "1001", "1004", "1005", "1006", "1007", "1008", "1009", "1010",
                           "1011", "1012", "1017"})
        EXPECT_NE(Button(id), nullptr) << id;
    for (const char* id : {"1002", "1013", "1014", "1015", "1023", "1024"})
        EXPECT_NE(Label(id), nullptr) << id;
    EXPECT_NE(Progress(), nullptr);
    // These are exact pixel values, so any change to the window's or these buttons' geometry fails
    // here.
    EXPECT_EQ(m_window->size(), QSize(620, 540));
    EXPECT_EQ(Button("1010")->toolTip().toStdString(), "上传单体插件到服务器保存");
    EXPECT_EQ(Button("1001")->toolTip().toStdString(), "关闭窗口");
    EXPECT_EQ(Button("1012")->size(), QSize(76, 26));
    EXPECT_EQ(Button("1004")->size(), QSize(31, 31));
    EXPECT_EQ(Label("1002")->TextColour(), QColor(255, 255, 0));
    EXPECT_EQ(Label("1013")->TextColour(), QColor(178, 174, 101));
    // Both are labels, but 1013 draws as a link and 1023 as plain text.
    EXPECT_TRUE(Label("1013")->LinkMode());
    EXPECT_FALSE(Label("1023")->LinkMode());
}

} // namespace
} // namespace zentavo::test
