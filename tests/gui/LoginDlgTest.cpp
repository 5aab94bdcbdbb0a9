/*
 * Tests the login dialog against an HTTP server that the fixture runs in m_standin; the server's
 * request log and statistics show what the dialog sent. SetUp points the home environment at that
 * server and sets ZENTAVO_KEYRING to "0". It also replaces message boxes with an answerer that
 * records text and caption in m_boxes and always answers Ok. TearDown restores the answerer and
 * the browser opener before the window fixture ends. WithLoginDialog clicks "1004" and runs a
 * test's steps from a zero-delay timer inside the modal dialog's loop. Stored rereads the ini from
 * disk to show what was written.
 */
#include "WindowFixture.h"

#include <thread>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include "settings/ConfigStore.h"
#include "ui/LoginDlg.h"
#include "ui/MessageBoxes.h"
#include "ui/UrlOpener.h"

namespace zentavo::test {
namespace {

// One recorded message box; the defaulted operator== lets whole lists of boxes be compared in one
// expectation.
struct ShownBox {
    std::string text;
    std::string caption;
    bool operator==(const ShownBox&) const = default;
};

// The login dialog opened from the main window's login button, logging in at the stand-in's
// cloud service (users of its sample: player / zentavo-demo).
class LoginDlgTest : public WindowFixture {
protected:
    void SetUp() override {
        // Every test needs the server, so a server that failed to start stops the test here with
        // its error.
        ASSERT_TRUE(m_standin.Started()) << m_standin.Error();
        m_standin.ApplyEnv(m_home.Env());
        m_home.Env().Set("ZENTAVO_KEYRING", "0");
        m_consumerKey = m_standin.ConsumerKey();
        m_consumerSecret = m_standin.ConsumerSecret();
        // The previous answerer is kept so TearDown can put it back. Every box is answered Ok, so
        // no test ever blocks on a real box.
        m_previousAnswerer = ui::SetMessageBoxAnswererForTesting(
            [this](QWidget*, QMessageBox::Icon, const QString& text, const QString& caption,
                   QMessageBox::StandardButtons) {
                m_boxes.push_back({text.toStdString(), caption.toStdString()});
                return QMessageBox::Ok;
            });
    }
    void TearDown() override {
        ui::SetMessageBoxAnswererForTesting(m_previousAnswerer);
        // An empty opener removes the one installed by the registration-link test.
        ui::SetBrowserOpener({});
        WindowFixture::TearDown();
    }

    // Clicks the login button and runs `steps` on the dialog it opens; a dialog still open
    // afterwards is ended. False when no login dialog opened.
    bool WithLoginDialog(const std::function<void(ui::CLoginDlg&)>& steps) {
        bool opened = false;
        QTimer::singleShot(0, [&] {
            // QPointer tracks the dialog because steps may end it. If the dialog is deleted, the
            // later check sees null instead of a dangling pointer.
            QPointer dialog = qobject_cast<ui::CLoginDlg*>(QApplication::activeModalWidget());
            // If the active modal widget is not a CLoginDlg, opened stays false and the caller's
            // ASSERT fails.
            if (!dialog)
                return;
            opened = true;
            steps(*dialog);
            // A dialog that is still open is rejected so that the click below can return.
            if (dialog && dialog->isVisible())
                dialog->done(QDialog::Rejected);
        });
        // Blocks while the modal dialog runs; by the time it returns, the timer above has run and
        // set opened.
        QTest::mouseClick(Button("1004"), Qt::LeftButton);
        return opened;
    }

    static void Type(ui::CLoginDlg& dialog, const QString& name, const QString& password) {
        dialog.findChild<QLineEdit*>("1051")->setText(name);
        dialog.findChild<QLineEdit*>("1052")->setText(password);
    }
    static QAbstractButton* LoginButton(ui::CLoginDlg& dialog) {
        return dialog.findChild<QAbstractButton*>("1");
    }
    std::string Stored(const std::string& key) const {
        // A fresh ConfigStore sees only what reached the file. A key that is absent gives
        // "<missing>", which stays distinct from an empty value.
        ConfigStore reread(IniFile());
        reread.Load();
        return reread.Get("setting", key).value_or("<missing>");
    }
    bool RequestSeen(const std::string& part) const {
        // True when any logged request contains part, for example the name of an API method such
        // as "requestToken".
        return m_standin.RequestLog().find(part) != std::string::npos;
    }

    StandinServer m_standin;
    std::vector<ShownBox> m_boxes;
    ui::MessageBoxAnswerer m_previousAnswerer;
};

TEST_F(LoginDlgTest, OpensWithItsLayoutAndTheStoredChoices) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    struct Case {
        const char* loginState; // nullptr: the key is missing
        const char* userName;
        bool ticked;
    };
    // LoginState missing and "true" both tick the box, while "false" leaves it unticked; UserName
    // fills the name field.
    const Case cases[] = {
        {nullptr, "", true}, {"false", "玩家一号", false}, {"true", "player", true}};
    ConfigStore& config = m_context->GetConfigIni();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loginState ? c.loginState : "missing");
        // Only the first case tests a missing key, since later cases set it and nothing removes it
        // again.
        if (c.loginState)
            config.SetString("setting", "LoginState", c.loginState);
        config.SetString("setting", "UserName", c.userName);
        ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
            EXPECT_EQ(dialog.objectName(), "233");
            EXPECT_EQ(dialog.windowTitle(), "用户登录");
            EXPECT_TRUE(dialog.isModal());
            EXPECT_EQ(dialog.parentWidget(), m_window.get());
            EXPECT_EQ(dialog.findChild<QCheckBox*>("1050")->isChecked(), c.ticked);
            EXPECT_EQ(dialog.findChild<QCheckBox*>("1050")->text(), "保存登录状态");
            EXPECT_EQ(dialog.findChild<QLineEdit*>("1051")->text().toStdString(), c.userName);
            EXPECT_EQ(dialog.findChild<QLineEdit*>("1052")->echoMode(), QLineEdit::Password);
            EXPECT_EQ(LoginButton(dialog)->text(), "登录");
            EXPECT_EQ(dialog.findChild<QLabel*>("1035")->text(),
                      "Zentavo使用快盘平台存储数据，请使用快盘账号登录");
            EXPECT_NE(dialog.findChild<QLabel*>("1034"), nullptr);
            // The layout's proportions survive the conversion from dialog units.
            const QRect name = dialog.findChild<QWidget*>("1051")->geometry();
            // The dialog must be wider than 1.5 times its height, the name field must end left of
            // the link "1053", and the password field must lie above the login button.
            EXPECT_GT(dialog.width(), dialog.height() * 3 / 2);
            EXPECT_LT(name.right(), dialog.findChild<QWidget*>("1053")->x());
            EXPECT_LT(dialog.findChild<QWidget*>("1052")->geometry().bottom(),
                      LoginButton(dialog)->y());
        }));
    }
}

TEST_F(LoginDlgTest, TheRegistrationLinkOpensTheServicesPageInTheBrowser) {
    std::vector<QUrl> opened;
    ui::SetBrowserOpener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        auto* link = dialog.findChild<QLabel*>("1053");
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(link->text().contains("注册账号"));
        // The link must point at the server's own web address, which the fixture supplies.
        const QString target = QString::fromStdString(m_standin.WebUrl() + "/account_register.htm");
        ASSERT_TRUE(link->text().contains(target)) << link->text().toStdString();
        // Emitting linkActivated triggers the link without needing its position on screen.
        emit link->linkActivated(target);
    }));
    // Exactly one URL reaches the opener installed above, so no real browser starts.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString().toStdString(), m_standin.WebUrl() + "/account_register.htm");
}

TEST_F(LoginDlgTest, EmptyFieldsAreRefusedWithoutAnyRequest) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    struct Case {
        const char* name;
        const char* password;
        const char* text;
    };
    // When both fields are empty only the name is reported, so the name is checked before the
    // password.
    const Case cases[] = {{"", "zentavo-demo", "账号不能为空。"},
                          {"player", "", "密码不能为空。"},
                          {"", "", "账号不能为空。"}};
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        for (const Case& c : cases) {
            m_boxes.clear();
            Type(dialog, c.name, c.password);
            QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
            // Exactly one box per click; the check fails if the dialog shows both messages.
            EXPECT_EQ(m_boxes, (std::vector<ShownBox>{{c.text, "提示"}})) << c.text;
            EXPECT_FALSE(dialog.IsBusy());
            EXPECT_TRUE(LoginButton(dialog)->isEnabled());
            EXPECT_TRUE(dialog.isVisible());
        }
    }));
    // Waits so that a request sent by mistake would have reached the log before it is checked.
    QTest::qWait(200);
    EXPECT_FALSE(RequestSeen("requestToken"));
}

// A wrong password shows the service's own words and the dialog stays for another try; the
// right one closes it, the window shows "已登录" at once and the name two seconds later.
TEST_F(LoginDlgTest, AWrongPasswordShowsTheServicesTextThenTheRightOneLogsIn) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    bool closedByLogin = false;
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        // A successful login closes the dialog and may destroy it, so alive is what the wait below
        // checks.
        QPointer<ui::CLoginDlg> alive(&dialog);
        Type(dialog, "player", "wrong-password");
        QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
        // Straight after the click, before any events run, the dialog is already busy and its
        // button disabled.
        EXPECT_TRUE(dialog.IsBusy());
        EXPECT_FALSE(LoginButton(dialog)->isEnabled());
        ASSERT_TRUE(ProcessUntil([&] { return !m_boxes.empty(); }));
        EXPECT_EQ(m_boxes, (std::vector<ShownBox>{{"账号或密码错误", "错误"}}));
        ASSERT_TRUE(ProcessUntil([&] { return LoginButton(dialog)->isEnabled(); }));
        EXPECT_FALSE(dialog.IsBusy());
        EXPECT_TRUE(dialog.isVisible());
        // The failed attempt leaves the window logged out.
        EXPECT_EQ(LabelText("1023"), "用户登录");

        Type(dialog, "player", "zentavo-demo");
        QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
        ASSERT_TRUE(ProcessUntil([&] { return !alive || !alive->isVisible(); }));
        closedByLogin = true;
        // At first the window knows only that the login succeeded, so it shows 已登录; the name
        // arrives with a later report.
        EXPECT_EQ(LabelText("1002"), "Zentavo V3.04 [已登录]");
        EXPECT_EQ(LabelText("1023"), "用户注销");
    }));
    ASSERT_TRUE(closedByLogin);
    // Only the one box from the wrong password was shown; the successful login added none.
    EXPECT_EQ(m_boxes.size(), 1u);
    // The second report reaches the window, which took its role back.
    ASSERT_TRUE(ProcessUntil([&] { return LabelText("1002") == "Zentavo V3.04 [player]"; }));
    EXPECT_TRUE(Button("1005")->isEnabled());
    EXPECT_EQ(Stored("UserName"), "player");
    EXPECT_NE(Stored("token"), "");
    // Searches the raw ini text for the password itself.
    EXPECT_EQ(test::ReadAll(IniFile()).find("zentavo-demo"), std::string::npos)
        << "the password is never written";
}

TEST_F(LoginDlgTest, KeepLoginOffLeavesNoTokenInTheFile) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        auto* keep = dialog.findChild<QCheckBox*>("1050");
        ASSERT_TRUE(keep->isChecked());
        // Unticking writes LoginState as "false" at once, before any login happens.
        QTest::mouseClick(keep, Qt::LeftButton);
        EXPECT_EQ(Stored("LoginState"), "false") << "written at the click";
        Type(dialog, "player", "zentavo-demo");
        QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
        ASSERT_TRUE(ProcessUntil([&] { return !dialog.isVisible(); }));
    }));
    ASSERT_TRUE(ProcessUntil([&] { return LabelText("1002") == "Zentavo V3.04 [player]"; }));
    // With keep turned off, neither token nor secret is written, even after a successful login.
    EXPECT_EQ(Stored("token"), "");
    EXPECT_EQ(Stored("secret"), "");
    EXPECT_EQ(Stored("LoginState"), "false");
    // The name is saved together with the pair only.
    EXPECT_EQ(Stored("UserName"), "<missing>");
}

// The dialog keeps itself open while its login runs (close box and Esc alike), and the
// program quitting then ends at once without waiting for the stalled service.
TEST_F(LoginDlgTest, ABusyDialogRefusesToCloseAndQuittingEndsCleanly) {
    // Makes the server stall requests to /api.php, so the login stays in flight.
    ASSERT_TRUE(m_standin.SetFault("/api.php", "stall", 0, "web"));
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        Type(dialog, "player", "zentavo-demo");
        QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
        ASSERT_TRUE(ProcessUntil([&] { return RequestSeen("requestToken"); }));
        // Stat("running") above zero means the server is holding an open request.
        ASSERT_TRUE(ProcessUntil([&] { return m_standin.Stat("running") > 0; })); // stalled
        ASSERT_TRUE(dialog.IsBusy());
        // close() returns false while the dialog is busy, and Esc likewise leaves it open.
        EXPECT_FALSE(dialog.close());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QTest::qWait(50);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(m_boxes.empty());

        QElapsedTimer clock;
        clock.start();
        // Quits from inside the dialog's loop; the call must return within 5 seconds despite the
        // stalled request.
        m_window->ExitApp(0);
        EXPECT_LT(clock.elapsed(), 5000);
    }));
    // Code 0 from ExitApp is the only code recorded.
    EXPECT_EQ(m_exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(m_boxes.empty()) << "nothing is reported once the program quits";
}

// The worker's report is waiting for the UI thread when the program quits: the exit must not
// wait for that worker while the worker waits for the dialog.
TEST_F(LoginDlgTest, QuittingWhileTheWorkerWaitsForTheDialogEndsCleanly) {
    MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    ASSERT_TRUE(WithLoginDialog([&](ui::CLoginDlg& dialog) {
        Type(dialog, "player", "wrong-password");
        QTest::mouseClick(LoginButton(dialog), Qt::LeftButton);
        // No events are handled meanwhile, so the refusal's report stays pending.
        QElapsedTimer clock;
        clock.start();
        // Sleeping instead of ProcessUntil keeps the UI thread from handling events, so the
        // worker's report stays queued; the loop gives up after 15 seconds.
        while (!RequestSeen("authorisecheck") && clock.elapsed() < 15000)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(RequestSeen("authorisecheck"));
        // The refusal has been answered; the worker's report follows it to the window.
        while (m_standin.Stat("running") != 0 && clock.elapsed() < 15000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Quits while the report is still undelivered; this call has to return even with the
        // worker waiting on the dialog.
        m_window->ExitApp(0);
        EXPECT_FALSE(dialog.isVisible()) << "the dialog ends with the program";
    }));
    EXPECT_EQ(m_exitCodes, (std::vector<int>{0}));
    EXPECT_TRUE(m_boxes.empty());
}

} // namespace
} // namespace zentavo::test
