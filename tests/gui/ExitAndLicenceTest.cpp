/*
 * Drives the main window through each way it can end and through the licence prompt that appears
 * at start when the ini has EULA2 set to false. Each test builds a window with MakeWindow and then
 * acts on it. It checks the exit codes recorded in m_exitCodes, whether the window and the tray
 * are visible, and the ini text on disk. AnswerLicence is armed before MakeWindow because its
 * timer has to fire while the modal licence dialog runs during the window's start.
 */
#include "WindowFixture.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>

#include "ui/EulaDlg.h"

namespace zentavo::test {
namespace {

class ExitAndLicenceTest : public WindowFixture {
protected:
    // Clicks `button` of the licence dialog once it is up.
    static void AnswerLicence(const char* button, std::string* shownText = nullptr) {
        // Polls every 20 ms. Until the active modal widget is the dialog named "226", the callback
        // calls AnswerLicence again to re-arm itself, so it waits however late the dialog appears,
        // with no limit on retries.
        QTimer::singleShot(20, [button, shownText] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog || dialog->objectName() != "226")
                return AnswerLicence(button, shownText);
            // The text is read before the dialog is answered, while the dialog and its child
            // "1026" still exist.
            if (shownText)
                *shownText =
                    dialog->findChild<QPlainTextEdit*>("1026")->toPlainText().toStdString();
            // "close" is not a child name. It closes the dialog the way its title-bar box would,
            // which ClosingTheLicenceStartsWithoutStoringIt relies on.
            if (std::string(button) == "close")
                dialog->close();
            else
                QTest::mouseClick(dialog->findChild<QAbstractButton*>(button), Qt::LeftButton);
        });
    }
    // Reads the ini file from disk afresh on each call, so it reflects what the window has written
    // so far.
    std::string IniText() const { return ReadAll(IniFile()); }
};

// One way to end the program: take performs the action on a fresh window, and code is the single
// exit code that action must record.
struct ExitPath {
    const char* name;
    std::function<void(ui::CMainDlg&, WindowFixture&)> take;
    int code;
};

TEST_F(ExitAndLicenceTest, EachExitPathEndsWithItsCode) {
    const ExitPath paths[] = {
        {"close button 1001",
         [](ui::CMainDlg& w, WindowFixture&) {
             QTest::mouseClick(w.findChild<QAbstractButton*>("1001"), Qt::LeftButton);
         },
         1001},
        {"File menu 退出(&E)",
         [](ui::CMainDlg& w, WindowFixture&) { w.Popup(0)->actions().last()->trigger(); }, 32801},
        {"tray menu 退出",
         [](ui::CMainDlg& w, WindowFixture&) { w.Popup(2)->actions().last()->trigger(); }, 32801},
    };
    // Each path gets its own window. m_exitCodes is cleared first and m_window is reset at the
    // end, so a code recorded by one path cannot satisfy the next.
    for (const ExitPath& path : paths) {
        SCOPED_TRACE(path.name);
        m_exitCodes.clear();
        ui::CMainDlg& window = MakeWindow();
        ASSERT_TRUE(WaitLoggedOut());
        path.take(window, *this);
        // Exactly one code is expected: an exit that records twice, or not at all, fails here.
        ASSERT_EQ(m_exitCodes, std::vector<int>{path.code});
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(window.Tray()->isVisible());
        m_window.reset();
    }
}

// Return, Escape and close() must all be ignored. close() returning false means the window
// refused, and no exit code may appear.
TEST_F(ExitAndLicenceTest, EnterEscapeAndTheWindowManagersCloseDoNothing) {
    ui::CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    QTest::keyClick(&window, Qt::Key_Return);
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(ExitAndLicenceTest, AcceptingTheLicenceStoresItAndStartsTheWindow) {
    // With EULA2 false, the licence dialog comes up during MakeWindow; "1027" is the button that
    // accepts it.
    WriteIni({{"EULA2", "false"}});
    std::string shown;
    AnswerLicence("1027", &shown);
    bool started = false;
    ui::CMainDlg& window = MakeWindow(
        {.webEngine = false, .trayAvailable = std::nullopt, .programFolder = {}}, &started);
    EXPECT_TRUE(started);
    EXPECT_TRUE(window.isVisible());
    // Accepting writes "EULA2 = True" to the ini; the whole ini text is printed on failure.
    EXPECT_NE(IniText().find("EULA2 = True"), std::string::npos) << IniText();
    const QString licence = ui::CEulaDlg::LicenceText();
    // The dialog shows LicenceText, or the fixed placeholder text when LicenceText is empty.
    EXPECT_EQ(shown, licence.isEmpty() ? "（许可协议文本缺失）" : licence.toStdString());
    EXPECT_TRUE(m_exitCodes.empty());
}

TEST_F(ExitAndLicenceTest, RefusingTheLicenceEndsWithZeroAndShowsNothing) {
    // ifUpDataOnStart is true and the tray is available, yet refusing with "1028" must end the
    // program with code 0 before either takes effect.
    WriteIni({{"EULA2", "false"}, {"ifUpDataOnStart", "true"}});
    AnswerLicence("1028");
    // started begins true, so a false value proves MakeWindow reported that nothing started.
    bool started = true;
    ui::CMainDlg& window =
        MakeWindow({.webEngine = false, .trayAvailable = true, .programFolder = {}}, &started);
    EXPECT_FALSE(started);
    EXPECT_EQ(m_exitCodes, std::vector<int>{0});
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Tray()->isVisible());
    EXPECT_EQ(IniText().find("EULA2 = True"), std::string::npos);
    // Nothing was started: no run, no login check.
    EXPECT_FALSE(m_manager->IsBusy());
    // m_account stays null because no login check was begun.
    EXPECT_EQ(m_account, nullptr);
}

TEST_F(ExitAndLicenceTest, ClosingTheLicenceStartsWithoutStoringIt) {
    // Closing the dialog counts as neither accepting nor refusing: the window starts, but EULA2 is
    // not stored.
    WriteIni({{"EULA2", "false"}});
    AnswerLicence("close");
    bool started = false;
    ui::CMainDlg& window = MakeWindow(
        {.webEngine = false, .trayAvailable = std::nullopt, .programFolder = {}}, &started);
    EXPECT_TRUE(started);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(IniText().find("EULA2 = True"), std::string::npos);
}

} // namespace
} // namespace zentavo::test
