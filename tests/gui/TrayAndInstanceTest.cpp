#include "WindowFixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <QMenu>
#include <QProcess>
#include <QSystemTrayIcon>

#include "ui/SingleInstance.h"

namespace zentavo::test {
namespace {

class TrayTest : public WindowFixture {};

// Offscreen, as on many Linux desktops, there is no tray: hiding would lose the window.
TEST_F(TrayTest, WithoutATrayTheHideButtonMinimises) {
    ui::CMainDlg& window = MakeWindow();
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    ASSERT_FALSE(window.TrayAvailable());
    QTest::mouseClick(Button("1000"), Qt::LeftButton);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isMinimized());
    EXPECT_FALSE(window.BalloonTimer().isActive());
    // The tray menu's "显示窗口" and a second start bring it back.
    window.Action(32805)->trigger();
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(TrayTest, WithATrayOnlyTheFirstHideShowsTheBalloon) {
    ui::CMainDlg& window =
        MakeWindow({.webEngine = false, .trayAvailable = true, .programFolder = {}});
    EXPECT_TRUE(window.Tray()->isVisible());
    EXPECT_TRUE(window.BalloonPending());
    QTest::mouseClick(Button("1000"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.BalloonPending());
    EXPECT_TRUE(window.BalloonTimer().isActive());
    EXPECT_EQ(window.BalloonTimer().interval(), 3000);
    ASSERT_TRUE(ProcessUntil([&] { return !window.BalloonTimer().isActive(); }, 5000));
    EXPECT_TRUE(window.Tray()->isVisible()) << "the icon stays after the balloon goes";
    window.ShowAndRaise();
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(Button("1000"), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.BalloonTimer().isActive()) << "no second balloon";
}

TEST_F(TrayTest, PseudoMenusOpenBelowTheirLabels) {
    ui::CMainDlg& window = MakeWindow();
    ASSERT_TRUE(WaitLoggedOut());
    const struct {
        const char* label;
        int popup;
    } menus[] = {{"1013", 0}, {"1015", 1}};
    for (const auto& menu : menus) {
        SCOPED_TRACE(menu.label);
        QTest::mouseClick(Label(menu.label), Qt::LeftButton);
        QMenu* popup = window.Popup(menu.popup);
        ASSERT_TRUE(ProcessUntil([&] { return popup->isVisible(); }, 3000));
        const QPoint labelBottomLeft =
            Label(menu.label)->mapToGlobal(QPoint(0, Label(menu.label)->height()));
        EXPECT_EQ(popup->pos(), QPoint(labelBottomLeft.x() - 20, labelBottomLeft.y() + 5));
        popup->hide();
    }
    // Alt+F opens the same File popup; the login items carry the logged-out state.
    QTest::keyClick(&window, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(ProcessUntil([&] { return window.Popup(0)->isVisible(); }, 3000));
    EXPECT_TRUE(window.Action(32797)->isEnabled());
    EXPECT_FALSE(window.Action(32800)->isEnabled());
    window.Popup(0)->hide();
}

TEST_F(TrayTest, TheWindowIsDraggedByItsBackground) {
    ui::CMainDlg& window = MakeWindow();
    const QPoint before = window.pos();
    // The title line does not react to clicks: the press reaches the window.
    QWidget* title = Label("1002");
    QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(45, 35), title->mapToGlobal(QPointF(45, 35)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(title, &move);
    QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(45, 35));
    EXPECT_EQ(window.pos(), before + QPoint(40, 30));
}

// The session's runtime folder in a temporary folder of its own (Qt wants it private).
std::filesystem::path PrivateRuntimeFolder(const TempDir& tmp, const char* name) {
    const std::filesystem::path folder = tmp.Path() / name;
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    return folder;
}

// A real second `zentavo` of the same session asks the first (here: this test, holding the
// name) to show itself and ends with 0 at once, showing nothing of its own.
TEST(SingleInstanceTest, ASecondStartRaisesTheFirstAndEndsWithZero) {
    FakeHome home; // should the second start not stop, it must not touch the real home
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.Path().string());
    env.Set("XDG_RUNTIME_DIR", PrivateRuntimeFolder(tmp, "run").string());
    ui::CSingleInstance first;
    ASSERT_TRUE(first.Claim());
    EXPECT_EQ(std::filesystem::path(first.LockPath().toStdString()).parent_path(),
              tmp.Path() / "run");
    int shown = 0;
    QObject::connect(&first, &ui::CSingleInstance::showRequested, [&] { ++shown; });

    QProcess second;
    second.start(ZENTAVO_GUI_EXE, {});
    ASSERT_TRUE(ProcessUntil([&] { return second.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    ASSERT_TRUE(ProcessUntil([&] { return shown == 1; }, 3000));
    EXPECT_FALSE(std::filesystem::exists(home.Documents() / "Zentavo/Zentavo.ini"))
        << "the second start must not have started a window of its own";
}

// Another desktop session (another runtime folder), with the same temporary folder and user,
// runs a window of its own instead of showing this one.
TEST(SingleInstanceTest, AnotherSessionIsNotCaptured) {
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.Path().string());
    env.Set("XDG_RUNTIME_DIR", PrivateRuntimeFolder(tmp, "session-1").string());
    ui::CSingleInstance first;
    ASSERT_TRUE(first.Claim());
    env.Set("XDG_RUNTIME_DIR", PrivateRuntimeFolder(tmp, "session-2").string());
    ui::CSingleInstance other;
    EXPECT_TRUE(other.Claim());
    EXPECT_FALSE(other.AskedFirst());
}

TEST(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
    FakeHome home;
    TempDir tmp;
    ScopedEnv env;
    env.Set("TMPDIR", tmp.Path().string());
    env.Set("XDG_RUNTIME_DIR", PrivateRuntimeFolder(tmp, "run").string());
    // A process that held the name and was killed: its lock and socket file stay behind.
    QProcess holder;
    holder.start(ZENTAVO_GUI_EXE, {});
    holder.waitForStarted();
    ui::CSingleInstance next;
    // The lock file names its holder once written whole; killed before that, the file would
    // not say whose it was.
    const std::filesystem::path lock = next.LockPath().toStdString();
    const auto written = [&lock] {
        std::error_code ec;
        return std::filesystem::exists(lock, ec) && ReadAll(lock).find('\n') != std::string::npos;
    };
    for (int i = 0; i < 1000 && !written(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(written());
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(next.Claim());
}

} // namespace
} // namespace zentavo::test
