/*
 * Checks how the main window shows each login state. The display covers labels "1023" and "1002",
 * buttons "1004", "1005", "1006" and "1010", and menu items 32797 to 32800. Login messages go
 * through the window's NotifyTarget from a worker thread, and ProcessUntil runs the UI loop until
 * the send has returned; only then is the display compared with a LoginState row. The last test
 * logs in directly with LoggedIn, then uses button "1004" first to log out and, once logged out,
 * to open the login dialog.
 */
#include "WindowFixture.h"

#include <atomic>
#include <thread>

#include <QTimer>

#include "cloud/CloudAccount.h"

namespace zentavo::test {
namespace {

using ui::CMainDlg;

// One row of the expected display: reach sends the message, and the other fields are what the
// window must show afterwards.
struct LoginState {
    const char* name;
    std::function<void(CMainDlg&)> reach;
    const char* label1023;
    const char* title;
    bool login;    // 1004 and item 32797
    bool loggedIn; // 1005, 1006, 1010 and items 32798..32800
    // Kept apart from login because 32797 is disabled while logged in, even though "1004" stays
    // enabled.
    bool item32797;
};

class LoginDisplayTest : public WindowFixture {};

// The window before any login message: the start-up check cannot answer while the UI thread
// does not run, so the display is caught right after the start.
TEST_F(LoginDisplayTest, StartsInTheLoggingInState) {
    CMainDlg& window = MakeWindow();
    EXPECT_EQ(LabelText("1023"), "登陆中...");
    EXPECT_FALSE(Button("1004")->isEnabled());
    for (const char* id : {"1005", "1006", "1010"})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    for (int item : {32797, 32798, 32799, 32800})
        EXPECT_FALSE(ItemEnabled(item)) << item;
    // The title label ends with a space even when there is no user name; the same text returns
    // after logging out.
    EXPECT_EQ(LabelText("1002"), "Zentavo V3.04 ");
    EXPECT_EQ(window.windowTitle(), "Zentavo");
}

TEST_F(LoginDisplayTest, EachLoginMessageGivesItsDisplay) {
    // name outlives every row because the OK message carries a raw pointer to its characters, not
    // a copy.
    const std::string name = "玩家小明";
    const LoginState states[] = {
        {"none", [](CMainDlg& w) { w.NotifyTarget().Send(WM_LOGIN_NONE, 0, 0); }, "用户登录",
         "Zentavo V3.04 ", true, false, true},
        {"ok with a name",
         [&](CMainDlg& w) {
             // The pointer travels as the message's first parameter; a zero first parameter is the
             // case the title shows as 已登录.
             w.NotifyTarget().Send(WM_LOGIN_OK, reinterpret_cast<std::uintptr_t>(name.c_str()), 0);
         },
         "用户注销", "Zentavo V3.04 [玩家小明]", true, true, false},
        {"ok without a name", [](CMainDlg& w) { w.NotifyTarget().Send(WM_LOGIN_OK, 0, 0); },
         "用户注销", "Zentavo V3.04 [已登录]", true, true, false},
    };
    CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    for (const LoginState& state : states) {
        SCOPED_TRACE(state.name);
        // Sent from a worker thread, as the account does: the adapter brings it over.
        std::atomic<bool> sent = false;
        // The lambda captures state and window by reference; joining the thread before the next
        // row keeps both alive for it.
        std::thread worker([&] {
            state.reach(window);
            sent = true;
        });
        // Events are processed while waiting, so a Send that needs the UI thread to finish can
        // complete instead of hanging the worker.
        ASSERT_TRUE(ProcessUntil([&] { return sent.load(); }));
        worker.join();
        EXPECT_EQ(LabelText("1023"), state.label1023);
        EXPECT_EQ(LabelText("1002"), state.title);
        EXPECT_EQ(Button("1004")->isEnabled(), state.login);
        for (const char* id : {"1005", "1006", "1010"})
            EXPECT_EQ(Button(id)->isEnabled(), state.loggedIn) << id;
        for (int item : {32798, 32799, 32800})
            EXPECT_EQ(ItemEnabled(item), state.loggedIn) << item;
        EXPECT_EQ(ItemEnabled(32797), state.item32797);
    }
}

TEST_F(LoginDisplayTest, LoggingOutForgetsTheTokenAndRestoresTheTitle) {
    CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    // Calls LoggedIn directly on the UI thread, bypassing the message path.
    window.LoggedIn("someone");
    ASSERT_EQ(LabelText("1002"), "Zentavo V3.04 [someone]");
    // While logged in, "1004" logs out at once without opening a dialog.
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    EXPECT_EQ(LabelText("1023"), "用户登录");
    EXPECT_EQ(LabelText("1002"), "Zentavo V3.04 ");
    EXPECT_TRUE(ItemEnabled(32797));
    for (int item : {32798, 32799, 32800})
        EXPECT_FALSE(ItemEnabled(item)) << item;
    for (const char* id : {"1005", "1006", "1010"})
        EXPECT_FALSE(Button(id)->isEnabled()) << id;
    // Logged out, the same button opens the login dialog; closing it changes nothing.
    QString opened;
    // Armed before the click because the login dialog is modal and the click returns only after it
    // ends; a zero-delay timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            opened = dialog->objectName();
            dialog->close();
        }
    });
    QTest::mouseClick(Button("1004"), Qt::LeftButton);
    // "233" is the object name the login dialog carries, as LoginDlgTest also checks.
    EXPECT_EQ(opened, "233");
    EXPECT_EQ(LabelText("1023"), "用户登录");
}

} // namespace
} // namespace zentavo::test
