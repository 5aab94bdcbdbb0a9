#include "ui/Application.h"

#include <memory>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QMetaObject>
#include <QTranslator>

#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "settings/ConfigStore.h"
#include "ui/MainDlg.h"
#include "ui/MessageBoxes.h"
#include "ui/SingleInstance.h"
#include "ui/UiBridge.h"

namespace zentavo::ui {

void PrepareApplication() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Small shared-memory folders (containers) make pages fail without a word. The page is a
    // small news page: drawn without the GPU it needs no GL context of the engine's own, which
    // keeps the idle program about 8 MB smaller (bench/window-figures).
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-dev-shm-usage --disable-gpu");
}

QTranslator* InstallQtTranslations(QCoreApplication& app, const QLocale& locale) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, "qtbase", "_",
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return nullptr;
    }
    return translator;
}

int RunApplication(QApplication& app) {
    app.setApplicationName("zentavo");
    app.setDesktopFileName("zentavo");
    // Before any window: the file dialog and the other texts Qt supplies follow the desktop's
    // language.
    InstallQtTranslations(app, QLocale::system());
    // The window hides to the tray and dialogs come and go: only the exit paths end the loop.
    app.setQuitOnLastWindowClosed(false);

    CSingleInstance instance;
    if (!instance.Claim())
        return 0;

    // A settings file that could not be read is kept aside by the first save (on this thread
    // or a login worker's); the player is told where it went, on the window's thread.
    ConfigStore::SetSetAsideHandler([&app](const SetAsideFile& aside) {
        const QString file = QString::fromStdString(aside.file.string());
        const QString kept = QString::fromStdString(aside.keptAs.string());
        const QString why = QString::fromStdString(aside.why);
        QMetaObject::invokeMethod(
            &app,
            [file, kept, why] {
                ShowMessageBox(QApplication::activeWindow(), QMessageBox::Warning,
                               QString("无法读取设置文件 %1（%2）。\n原文件已另存为 %3，"
                                       "其中的设置（包括插件卸载列表）本次没有使用。")
                                   .arg(file, why, kept),
                               "提示");
            },
            Qt::QueuedConnection);
    });
    struct HandlerReset {
        ~HandlerReset() { ConfigStore::SetSetAsideHandler(nullptr); }
    } handlerReset;
    // Every worker's way to the window; made before the window and gone after it, once the
    // window's exit has closed it and shut the engine and the account down.
    CUiBridge bridge;
    MainDlgServices services;
    services.bridge = &bridge;
    services.manager = []() -> CUpdateManager& { return Singleton<CUpdateManager>::Instance(); };
    services.account = [](CUpdateManager& manager) -> CloudAccount& {
        return CloudAccount::Instance(manager.GetConfigIni());
    };
    auto window = std::make_unique<CMainDlg>(services);
    QObject::connect(&instance, &CSingleInstance::showRequested, window.get(),
                     &CMainDlg::ShowAndRaise);
    QObject::connect(window.get(), &CMainDlg::exited, &app,
                     [](int code) { QCoreApplication::exit(code); });
    if (!window->Initialise())
        return kExitLicenceRefused;
    window->show();
    const int code = app.exec();
    // The page's engine goes before the application object.
    window.reset();
    return code;
}

} // namespace zentavo::ui
