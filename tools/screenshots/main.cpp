// Opens the main window as the program does (the process-wide context, manager and account, the
// environment's servers) and saves a picture of each state the README shows: the news page,
// a menu open, a quick update under way, logged in, and each dialog with data from the
// stand-in. Run by scripts/screenshots, which sets up the stand-in servers, a throw-away game
// and a home of its own.
//
// Every picture is read from the X server's screen (the root window), as the player sees it:
// the window's mask, the window manager's frames and whatever lies over the window show as they
// are, which a picture the widgets paint of themselves would hide. So it runs on X only, with a
// window manager (scripts/screenshots starts Xvfb and openbox).

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWindow>

#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "net/HttpClient.h"
#include "platform/BuildSettings.h"
#include "ui/AddonDlg.h"
#include "ui/Application.h"
#include "ui/ColorProgress.h"
#include "ui/DownloadDlg.h"
#include "ui/LoginDlg.h"
#include "ui/MainDlg.h"
#include "ui/MessageBoxes.h"
#include "ui/SAddonDlg.h"
#include "ui/SAddonDownloadDlg.h"
#include "ui/SAddonUploadDlg.h"
#include "ui/SettingDlg.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/UploadDlg.h"
#include "ui/WebArea.h"

namespace {

using namespace zentavo;

bool Wait(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The page has painted when its area is no longer one flat colour.
bool PagePainted(const QImage& window, const QRect& area) {
    const QRgb first = window.pixel(area.center());
    for (int y = area.top() + 4; y < area.bottom(); y += 9)
        for (int x = area.left() + 4; x < area.right(); x += 9)
            if (window.pixel(x, y) != first)
                return true;
    return false;
}

// What the X server shows in `rect` (screen coordinates), read from the root window's
// framebuffer. The server handles this program's requests in order, so whatever it has painted
// before is there.
QImage Screen(const QRect& rect) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height()).toImage();
}

// A window on the screen with what it has to paint painted: mapped and exposed, framed by the
// window manager unless it is frameless, then a moment for the last paints.
void Settle(QWidget& window, int moreMs = 300) {
    Wait([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }, 5000);
    if (!(window.windowFlags() & Qt::FramelessWindowHint) && window.windowType() != Qt::Popup)
        Wait([&] { return window.frameGeometry() != window.geometry(); }, 2000);
    Wait([] { return false; }, moreMs);
}

// The main window as it shows on the screen (frameless: its rectangle is the window's own).
QImage Picture(ui::CMainDlg& window) {
    return Screen(window.frameGeometry());
}

bool Save(const QImage& picture, const QDir& folder, const char* name) {
    const QString file = folder.filePath(name);
    if (!picture.save(file)) {
        std::fprintf(stderr, "zentavo-screenshots: cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// A dialog as the desktop shows it, the window manager's frame and caption included.
QImage Shot(QWidget& dialog) {
    Settle(dialog);
    return Screen(dialog.frameGeometry());
}

// The on-screen rectangle, window manager's frame included, of the top-level window of the
// program named `program` (in its X class), read from xwininfo's tree of the root window;
// empty while there is none.
QRect FramedWindowOf(const QString& program) {
    QProcess tree;
    tree.start("xwininfo", {"-root", "-tree"});
    if (!tree.waitForFinished(5000))
        return {};
    // "<indent>0x<id> <name>: (<class>)  WxH+x+y  +X+Y", X and Y on the screen.
    static const QRegularExpression kLine(
        R"(^(\s*)0x[0-9a-f]+ .*\((.*)\)\s+(\d+)x(\d+)[+-]\d+[+-]\d+\s+\+(-?\d+)\+(-?\d+)\s*$)");
    struct Window {
        qsizetype depth;
        QString classes;
        QRect rect;
    };
    std::vector<Window> windows;
    for (const QString& text : QString::fromUtf8(tree.readAllStandardOutput()).split('\n')) {
        const QRegularExpressionMatch m = kLine.match(text);
        if (m.hasMatch())
            windows.push_back({m.capturedLength(1), m.captured(2),
                               QRect(m.captured(5).toInt(), m.captured(6).toInt(),
                                     m.captured(3).toInt(), m.captured(4).toInt())});
    }
    if (windows.empty())
        return {};
    const qsizetype topDepth = windows.front().depth; // the root's own children
    const QString wanted = '"' + program + '"';
    for (size_t i = 0; i < windows.size(); ++i) {
        // Qt's helper windows are tiny; the program's own window is not.
        if (!windows[i].classes.contains(wanted) || windows[i].rect.width() < 50 ||
            windows[i].rect.height() < 50)
            continue;
        // Up to the root's child that holds it: the window manager's frame.
        size_t top = i;
        for (size_t j = i; j-- > 0 && windows[top].depth > topDepth;)
            if (windows[j].depth < windows[top].depth)
                top = j;
        return windows[top].rect;
    }
    return {};
}

// The updater's window ("在线升级") at the end of an update of a throw-away install folder
// from the stand-in's update host (ZENTAVO_UPDATER_EXE and ZENTAVO_UPDATER_TARGET come from
// scripts/screenshots). The updater is a program of its own: its window is found on the screen
// and read from there while it runs. Once finished it waits a moment, saves a picture of its
// own and ends, so the last reading before that picture appears shows it finished.
bool SaveUpdater(const QDir& folder) {
    const char* updater = std::getenv("ZENTAVO_UPDATER_EXE");
    const char* target = std::getenv("ZENTAVO_UPDATER_TARGET");
    if (!updater || !target) {
        std::fprintf(stderr, "zentavo-screenshots: no updater to show (ZENTAVO_UPDATER_EXE or "
                             "ZENTAVO_UPDATER_TARGET is not set)\n");
        return false;
    }
    QProcess waited; // stands for the program the updater waits for and ends
    waited.start("sleep", {"60"});
    waited.waitForStarted();
    const QString inside = folder.filePath("updater-inside.png");
    QFile::remove(inside);
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZENTAVO_UPDATE_TARGET", QString::fromLocal8Bit(target));
    environment.insert("ZENTAVO_UPDATE_PID", QString::number(waited.processId()));
    run.setProcessEnvironment(environment);
    const QString base =
        QString::fromStdString(platform::GetBuildSetting(platform::BuildSetting::UpdateBaseUrl));
    const QString program = QString::fromLocal8Bit(updater);
    // An older version than the host publishes, so that there is something to update.
    run.start(program, {"url=" + base + "update.xml", "version=3.00", "screenshot=" + inside});
    if (!run.waitForStarted(10000)) {
        std::fprintf(stderr, "zentavo-screenshots: the updater %s did not start: %s\n",
                     qPrintable(program), qPrintable(run.errorString()));
        waited.kill();
        waited.waitForFinished();
        return false;
    }
    QRect rect;
    QImage last;
    QElapsedTimer clock;
    clock.start();
    while (run.state() != QProcess::NotRunning && !QFile::exists(inside) &&
           clock.elapsed() < 60000) {
        if (rect.isEmpty())
            rect = FramedWindowOf(QFileInfo(program).fileName());
        else
            last = Screen(rect);
        run.waitForFinished(80);
    }
    run.waitForFinished(10000);
    waited.kill();
    waited.waitForFinished();
    const bool finished = QFile::exists(inside);
    QFile::remove(inside);
    if (!finished || last.isNull()) {
        std::fprintf(stderr, "zentavo-screenshots: the updater's window %s\n",
                     rect.isEmpty() ? "was not found on the screen"
                     : !finished    ? "did not finish"
                                    : "was not read");
        return false;
    }
    return Save(last, folder, "updater.png");
}

// A dialog with a message box of the program's (as ShowMessageBox makes it) shown over it.
QImage WithBox(QWidget& dialog, QMessageBox::Icon icon, const QString& text, const QString& caption,
               QMessageBox::StandardButtons buttons) {
    const std::unique_ptr<QMessageBox> box =
        ui::MakeMessageBox(&dialog, icon, text, caption, buttons);
    box->show();
    Settle(*box, 400);
    const QImage picture = Screen(dialog.frameGeometry().united(box->frameGeometry()));
    box->hide();
    return picture;
}

// Shows `dialog` beside the window (not modally, so that the pictures can be taken), lets
// it settle and saves it as the screen shows it.
bool SaveDialog(QDialog& dialog, const QDir& folder, const char* name) {
    dialog.show();
    Settle(dialog, 400);
    return Save(Shot(dialog), folder, name);
}

// Uploads two of the game's characters through the upload dialog and saves it with their rows
// marked, then the download dialog with the cloud folder's list.
bool SaveBackupDialogs(ui::CUiBridge& bridge, ui::CMainDlg& window, CloudAccount& account,
                       const QDir& out) {
    bool saved = true;
    {
        ui::CUploadDlg upload(bridge, window.Context(), account, &window);
        upload.show();
        auto* list = upload.findChild<QTreeWidget*>("1041");
        for (const char* role : {"长歌行", "叶小叶"}) {
            const auto found = list->findItems(QString::fromUtf8(role), Qt::MatchExactly, 3);
            if (found.isEmpty())
                continue;
            list->setCurrentItem(found.first());
            upload.findChild<QAbstractButton*>("1005")->click();
            Wait([&] { return !upload.IsBusy(); }, 30000);
        }
        Wait([] { return false; }, 300);
        saved &= Save(Shot(upload), out, "backup-upload.png");
        upload.close();
    }
    {
        ui::CDownloadDlg download(bridge, window.Context(), account, &window);
        download.show();
        Wait([&] { return !download.IsBusy(); }, 30000);
        auto* list = download.findChild<QTreeWidget*>("1041");
        if (list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0));
        Wait([] { return false; }, 300);
        saved &= Save(Shot(download), out, "backup-download.png");
        download.close();
    }
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    ui::PrepareApplication();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zentavo-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    if (QGuiApplication::platformName() != "xcb") {
        std::fprintf(stderr, "zentavo-screenshots: the pictures are read from an X server's "
                             "screen; run it on X with a window manager (scripts/screenshots "
                             "starts Xvfb and openbox)\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    HttpGlobalInit();

    ui::CUiBridge bridge;
    ui::MainDlgServices services;
    services.bridge = &bridge;
    services.manager = []() -> CUpdateManager& { return Singleton<CUpdateManager>::Instance(); };
    services.account = [](CAppContext& context) -> CloudAccount& {
        return CloudAccount::Instance(context.GetConfigIni());
    };
    ui::CMainDlg window(services);
    if (!window.Initialise())
        return 1;
    window.show();
    Settle(window);
    auto* title = window.findChild<ui::CTransparentLabel*>("1002");
    auto* login = window.findChild<ui::CTransparentLabel*>("1023");
    auto* progress = window.findChild<ui::CColorProgress*>("1016");
    const QRect page = window.WebArea()->geometry();
    int failures = 0;

    // 1. The news page, logged out.
    Wait([&] { return login->Text() == "用户登录"; }, 10000);
    const bool painted = Wait([&] { return PagePainted(Picture(window), page); }, 20000);
    if (!painted)
        std::fprintf(stderr, "zentavo-screenshots: the page did not paint: %s\n",
                     qPrintable(window.WebArea()->Reason()));
    Wait([] { return false; }, 800); // the page's pictures and fonts settle
    failures += !Save(Picture(window), out, "news-page.png");

    // 2. The File menu open below its label.
    QMenu* file = window.Popup(0);
    file->popup(window.PopupPosition(window.findChild<QWidget*>("1013")));
    Wait([&] { return file->isVisible(); }, 3000);
    Wait([] { return false; }, 300);
    const QImage withMenu = Screen(window.frameGeometry().united(file->frameGeometry()));
    file->hide();
    failures += !Save(withMenu, out, "menu-open.png");

    // 3. The add-on manager with its catalog, before the quick update brings it up to date.
    {
        window.Manager().SetNotifyWindow(nullptr);
        ui::CAddonDlg manager(bridge, window.Manager(), &window);
        manager.show();
        auto* list = manager.findChild<QTreeWidget*>("1028");
        Wait([&] { return list && list->topLevelItemCount() > 0 && !window.Manager().IsBusy(); },
             30000);
        failures += !SaveDialog(manager, out, "addon-manager.png");
        manager.done(QDialog::Rejected);
        window.Manager().SetNotifyWindow(&window.NotifyTarget());
    }

    // 4. A quick update under way: the package download, half-way when its size is known
    // early enough, else as it completes (the add-ons are unpacked after it).
    // The screen is read at each report, once the bar has painted it.
    std::optional<QImage> underWay;
    std::optional<QImage> lastDownload;
    QObject::connect(progress, &ui::CColorProgress::textChanged, &window, [&](const QString& text) {
        if (progress->TextMode() != ui::CColorProgress::Mode::TextWithPercent)
            return;
        if (std::getenv("ZENTAVO_SCREENSHOT_TRACE"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
        const int at = progress->value();
        if (at <= 0)
            return;
        progress->repaint();
        lastDownload = Picture(window);
        if (!underWay && at >= 20 && at < 90)
            underWay = lastDownload;
    });
    window.OnCommand(1012);
    Wait(
        [&] {
            return progress->Text() == "所有插件更新完成" ||
                   progress->Text() == "没有需要更新的插件";
        },
        120000);
    if (!underWay)
        underWay = lastDownload;
    if (underWay)
        failures += !Save(*underWay, out, "quick-update.png");
    else
        ++failures, std::fprintf(stderr, "zentavo-screenshots: no download was seen\n");

    // 5. The settings, with the folders the throw-away game was found in.
    {
        ui::CSettingDlg settings(window.Context(), &window);
        failures += !SaveDialog(settings, out, "settings.png");
        settings.done(QDialog::Rejected);
    }

    // 6. The login refused by the service, its own text in the message box.
    {
        CloudAccount& account = CloudAccount::Instance(window.Context().GetConfigIni());
        ui::CLoginDlg dialog(bridge, account, nullptr, &window);
        dialog.show();
        dialog.findChild<QLineEdit*>("1051")->setText("player");
        dialog.findChild<QLineEdit*>("1052")->setText("wrong-password");
        std::optional<QImage> refused;
        const auto previous = ui::SetMessageBoxAnswererForTesting(
            [&](QWidget*, QMessageBox::Icon icon, const QString& text, const QString& caption,
                QMessageBox::StandardButtons buttons) {
                refused = WithBox(dialog, icon, text, caption, buttons);
                return QMessageBox::Ok;
            });
        dialog.findChild<QPushButton*>("1")->click();
        Wait([&] { return refused.has_value(); }, 20000);
        ui::SetMessageBoxAnswererForTesting(previous);
        if (refused)
            failures += !Save(*refused, out, "login-error.png");
        else
            ++failures, std::fprintf(stderr, "zentavo-screenshots: the login was not refused\n");
        dialog.done(QDialog::Rejected);
        account.SetNotifyWindow(&window.NotifyTarget());
    }

    // 7. Logged in with the stand-in's demo account, through the real login.
    CloudAccount& account = CloudAccount::Instance(window.Context().GetConfigIni());
    account.SetLoginCredentials("player", "zentavo-demo");
    account.SetSecondReportDelay(std::chrono::milliseconds(200));
    account.StartLoginWorker();
    if (Wait([&] { return title->Text() == "Zentavo V3.04 [player]"; }, 20000)) {
        Wait([] { return false; }, 5500); // back on the news page after the update (timer 2)
        Wait([&] { return PagePainted(Picture(window), page); }, 10000);
        Wait([] { return false; }, 500);
        failures += !Save(Picture(window), out, "logged-in.png");
    } else {
        ++failures;
        std::fprintf(stderr, "zentavo-screenshots: the login did not succeed\n");
    }

    // 8. The backup dialogs: two characters uploaded, then the cloud folder's list.
    failures += !SaveBackupDialogs(bridge, window, account, out);

    // 9. The add-on save dialog: the sample game's own add-on ticked for upload, then the
    // saved list on the download page once it has been uploaded.
    if (title->Text() == "Zentavo V3.04 [player]") {
        ui::CSAddonDlg saves(bridge, window.Manager(), account, &window);
        saves.show();
        auto* uploadStatus = saves.UploadPage().findChild<ui::CTransparentLabel*>("1035");
        if (Wait([&] { return uploadStatus->Text() == "插件数据获取完成，选择需要上传的插件"; },
                 60000)) {
            Wait([] { return false; }, 300);
            failures += !Save(Shot(saves), out, "addon-save-upload.png");
            saves.UploadPage().findChild<QAbstractButton*>("1005")->click();
            Wait([&] { return !saves.IsBusy(); }, 60000);
            saves.findChild<QTabWidget*>("1048")->setCurrentIndex(1);
            if (Wait([&] { return saves.DownloadPage().IsLoaded() && !saves.IsBusy(); }, 60000)) {
                Wait([] { return false; }, 300);
                failures += !Save(Shot(saves), out, "addon-save-download.png");
            } else {
                ++failures, std::fprintf(stderr, "zentavo-screenshots: no saved add-on list\n");
            }
        } else {
            ++failures, std::fprintf(stderr, "zentavo-screenshots: no add-on catalog\n");
        }
    }

    // 10. The updater's window.
    failures += !SaveUpdater(out);

    window.ExitApp(0);
    HttpGlobalCleanup();
    return failures == 0 ? 0 : 1;
}
