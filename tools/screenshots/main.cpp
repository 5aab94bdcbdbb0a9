// Opens the main window as the program does (the process-wide manager and account, the
// environment's servers) and saves a picture of each state the README shows: the news page,
// a menu open, a quick update under way, logged in, and each dialog with data from the
// stand-in. Run by scripts/screenshots, which sets up the stand-in servers, a throw-away game
// and a home of its own.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWebEngineView>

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

// The window as it shows: the page's own picture is taken from the view, since a grab of the
// window leaves the page's area as it was before the page painted.
QImage Picture(ui::CMainDlg& window) {
    QImage picture = window.grab().toImage();
    if (QWebEngineView* view = window.WebArea()->View()) {
        QPainter painter(&picture);
        painter.drawImage(window.WebArea()->geometry().topLeft(), view->grab().toImage());
    }
    return picture;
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

// A dialog as the desktop shows it: the offscreen platform draws no frame, so a plain title
// bar with the dialog's caption and a border are painted around its picture.
QImage Framed(const QImage& inside, const QString& title, QFont font) {
    constexpr int kBar = 26;
    constexpr int kBorder = 1;
    QImage picture(inside.width() + 2 * kBorder, inside.height() + kBar + kBorder,
                   QImage::Format_ARGB32);
    picture.fill(QColor(0x5a, 0x6b, 0x7d));
    QPainter painter(&picture);
    painter.drawImage(kBorder, kBar, inside);
    painter.setPen(Qt::white);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(10, 0, picture.width() - 20, kBar), Qt::AlignVCenter | Qt::AlignLeft,
                     title);
    return picture;
}

QImage Framed(QWidget& dialog) {
    return Framed(dialog.grab().toImage(), dialog.windowTitle(), dialog.font());
}

// The updater's window ("在线升级") at the end of an update of a throw-away install folder
// from the stand-in's update host: the updater saves its picture itself (ZENTAVO_UPDATER_EXE
// and ZENTAVO_UPDATER_TARGET come from scripts/screenshots).
bool SaveUpdater(const QDir& folder, const QFont& font) {
    const char* updater = std::getenv("ZENTAVO_UPDATER_EXE");
    const char* target = std::getenv("ZENTAVO_UPDATER_TARGET");
    if (!updater || !target) {
        std::fprintf(stderr, "zentavo-screenshots: no updater to show\n");
        return false;
    }
    QProcess waited; // stands for the program the updater waits for and ends
    waited.start("sleep", {"60"});
    waited.waitForStarted();
    const QString inside = folder.filePath("updater-inside.png");
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZENTAVO_UPDATE_TARGET", QString::fromLocal8Bit(target));
    environment.insert("ZENTAVO_UPDATE_PID", QString::number(waited.processId()));
    run.setProcessEnvironment(environment);
    const QString base = QString::fromStdString(
        platform::GetBuildSetting(platform::BuildSetting::UpdateBaseUrl));
    // An older version than the host publishes, so that there is something to update.
    run.start(QString::fromLocal8Bit(updater),
              {"url=" + base + "update.xml", "version=3.00", "screenshot=" + inside});
    run.waitForFinished(60000);
    waited.kill();
    waited.waitForFinished();
    const QImage picture(inside);
    QFile::remove(inside);
    if (picture.isNull()) {
        std::fprintf(stderr, "zentavo-screenshots: the updater saved no picture\n");
        return false;
    }
    return Save(Framed(picture, "在线升级", font), folder, "updater.png");
}

// The picture of a dialog with a message box over its middle.
QImage WithBox(QWidget& dialog, QMessageBox& box) {
    QImage picture = Framed(dialog);
    box.adjustSize();
    const QImage boxPicture = Framed(box);
    QPainter painter(&picture);
    painter.drawImage((picture.width() - boxPicture.width()) / 2,
                      (picture.height() - boxPicture.height()) / 2, boxPicture);
    return picture;
}

// Shows `dialog` beside the window (not modally, so that the pictures can be taken), lets
// it settle and saves it framed.
bool SaveDialog(QDialog& dialog, const QDir& folder, const char* name) {
    dialog.show();
    Wait([] { return false; }, 400);
    return Save(Framed(dialog), folder, name);
}

// Uploads two of the game's characters through the upload dialog and saves it with their rows
// marked, then the download dialog with the cloud folder's list.
bool SaveBackupDialogs(ui::CMainDlg& window, CloudAccount& account, const QDir& out) {
    bool saved = true;
    {
        ui::CUploadDlg upload(window.Manager(), account, &window);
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
        saved &= Save(Framed(upload), out, "backup-upload.png");
        upload.close();
    }
    {
        ui::CDownloadDlg download(window.Manager(), account, &window);
        download.show();
        Wait([&] { return !download.IsBusy(); }, 30000);
        auto* list = download.findChild<QTreeWidget*>("1041");
        if (list->topLevelItemCount() > 0)
            list->setCurrentItem(list->topLevelItem(0));
        Wait([] { return false; }, 300);
        saved &= Save(Framed(download), out, "backup-download.png");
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
    const QDir out(QString::fromLocal8Bit(argv[1]));
    HttpGlobalInit();

    ui::MainDlgServices services;
    services.manager = []() -> CUpdateManager& { return Singleton<CUpdateManager>::Instance(); };
    services.account = [](CUpdateManager& manager) -> CloudAccount& {
        return CloudAccount::Instance(manager.GetConfigIni());
    };
    ui::CMainDlg window(services);
    if (!window.Initialise())
        return 1;
    window.show();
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
    QImage withMenu = Picture(window);
    {
        QPainter painter(&withMenu);
        painter.drawImage(file->pos() - window.pos(), file->grab().toImage());
    }
    file->hide();
    failures += !Save(withMenu, out, "menu-open.png");

    // 3. The add-on manager with its catalog, before the quick update brings it up to date.
    {
        window.Manager().SetNotifyWindow(nullptr);
        ui::CAddonDlg manager(window.Manager(), &window);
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
    std::optional<QImage> underWay;
    std::optional<QImage> lastDownload;
    QObject::connect(progress, &ui::CColorProgress::textChanged, &window, [&](const QString& text) {
        if (progress->TextMode() != ui::CColorProgress::Mode::TextWithPercent)
            return;
        if (std::getenv("ZENTAVO_SCREENSHOT_TRACE"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
        const int at = progress->value();
        if (at > 0)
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
        ui::CSettingDlg settings(window.Manager(), &window);
        failures += !SaveDialog(settings, out, "settings.png");
        settings.done(QDialog::Rejected);
    }

    // 6. The login refused by the service, its own text in the message box.
    {
        CloudAccount& account = CloudAccount::Instance(window.Manager().GetConfigIni());
        ui::CLoginDlg dialog(account, nullptr, &window);
        dialog.show();
        dialog.findChild<QLineEdit*>("1051")->setText("player");
        dialog.findChild<QLineEdit*>("1052")->setText("wrong-password");
        std::optional<QImage> refused;
        const auto previous = ui::SetMessageBoxAnswererForTesting(
            [&](QWidget*, QMessageBox::Icon icon, const QString& text, const QString& caption,
                QMessageBox::StandardButtons buttons) {
                QMessageBox box(icon, caption, text, buttons, &dialog);
                refused = WithBox(dialog, box);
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
    CloudAccount& account = CloudAccount::Instance(window.Manager().GetConfigIni());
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
    failures += !SaveBackupDialogs(window, account, out);

    // 9. The add-on save dialog: the sample game's own add-on ticked for upload, then the
    // saved list on the download page once it has been uploaded.
    if (title->Text() == "Zentavo V3.04 [player]") {
        ui::CSAddonDlg saves(window.Manager(), account, &window);
        saves.show();
        auto* uploadStatus = saves.UploadPage().findChild<ui::CTransparentLabel*>("1035");
        if (Wait([&] { return uploadStatus->Text() == "插件数据获取完成，选择需要上传的插件"; },
                 60000)) {
            Wait([] { return false; }, 300);
            failures += !Save(Framed(saves), out, "addon-save-upload.png");
            saves.UploadPage().findChild<QAbstractButton*>("1005")->click();
            Wait([&] { return !saves.IsBusy(); }, 60000);
            saves.findChild<QTabWidget*>("1048")->setCurrentIndex(1);
            if (Wait([&] { return saves.DownloadPage().IsLoaded() && !saves.IsBusy(); }, 60000)) {
                Wait([] { return false; }, 300);
                failures += !Save(Framed(saves), out, "addon-save-download.png");
            } else {
                ++failures, std::fprintf(stderr, "zentavo-screenshots: no saved add-on list\n");
            }
        } else {
            ++failures, std::fprintf(stderr, "zentavo-screenshots: no add-on catalog\n");
        }
    }

    // 10. The updater's window.
    failures += !SaveUpdater(out, window.font());

    window.ExitApp(0);
    HttpGlobalCleanup();
    return failures == 0 ? 0 : 1;
}
