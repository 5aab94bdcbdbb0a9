#include "ui/Application.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "ui/MainDlg.h"
#include "ui/SingleInstance.h"
#include "ui/UiBridge.h"
#include "updater/FileSwap.h"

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

    // The updater replaces the files of the program's folder. A swap of its that was stopped
    // (the updater killed, the machine turned off) is finished from its journal before
    // anything reads those files; anything else there is the updater's to clear.
    updater::FinishStoppedSwap(
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()), false);

    // Every worker's way to the window; made before the window and gone after it, once the
    // window's exit has closed it and shut the engine and the account down.
    CUiBridge bridge;
    MainDlgServices services;
    services.bridge = &bridge;
    services.manager = []() -> CUpdateManager& { return Singleton<CUpdateManager>::Instance(); };
    services.account = [](CAppContext& context) -> CloudAccount& {
        return CloudAccount::Instance(context.GetConfigIni());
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
