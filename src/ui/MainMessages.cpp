#include "ui/MainDlg.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "addons/RunDisplay.h"
#include "addons/RunMessages.h"
#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "net/XferInfo.h"
#include "platform/BuildSettings.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
#include "ui/MessageBoxes.h"
#include "ui/SelfUpdate.h"
#include "ui/UiNotifyTarget.h"
#include "ui/TransparentLabel.h"

namespace zentavo::ui {

std::intptr_t CMainDlg::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (HasExited())
        return 0;
    switch (msg) {
    case WM_UPDATE_STAGE:
    case WM_UPDATE_PROGRESS:
        ShowRun(msg, wParam, lParam);
        break;
    case WM_UPDATE_DONE:
        ShowRun(msg, wParam, lParam);
        if (wParam == kDoneInstalled)
            m_newsTimer.start(5000);
        if (m_manager && m_manager->GetAutorunGame())
            StartGameAfterHide();
        break;
    case WM_INSTALL_START:
        ShowLogPage();
        break;
    case WM_LOGIN_OK:
        LoggedIn(reinterpret_cast<const char*>(wParam));
        break;
    case WM_LOGIN_NONE:
        SetEnabled(32797, true);
        SetEnabled(1004, true);
        Label(1023)->SetText("用户登录");
        break;
    case WM_SELFUPDATE_READY:
        // The check waits in its send until this returns; the offer (a question, then the
        // end of the program) runs after, so that ending the program can join the check.
        QTimer::singleShot(0, this, [this] { OfferSelfUpdate(); });
        break;
    default:
        // WM_CATALOG_READY, WM_ADDON_INSTALLED, WM_LOGIN_FAIL: not the main window's.
        break;
    }
    return 0;
}

void CMainDlg::ShowRun(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    const auto display = addons::RunDisplayOf(msg, wParam, lParam);
    if (!display)
        return;
    m_progress->setValue(display->position);
    m_progress->SetText(display->mode, QString::fromStdString(display->text));
}

void CMainDlg::StartGameAfterHide() {
    HideToTray();
    if (m_manager)
        m_manager->StartGame();
}

namespace {

// Stops the update check's transfer once the window is going away.
class StopFlag final : public IXFerinfo {
public:
    explicit StopFlag(const std::atomic<bool>& stop) : m_stop(stop) {}
    int OnXferInfo(std::int64_t, std::int64_t, std::int64_t, std::int64_t) override {
        return m_stop.load() ? 1 : 0;
    }

private:
    const std::atomic<bool>& m_stop;
};

double ProgramVersionNumber() { return std::strtod(platform::ProgramVersion(), nullptr); }

} // namespace

void CMainDlg::CheckUpdateThread() {
    StopFlag stop(m_stopUpdateCheck);
    const std::string baseUrl = platform::GetBuildSetting(platform::BuildSetting::UpdateBaseUrl);
    const PublishedVersion published =
        CheckPublishedVersion(baseUrl, ProgramVersionNumber(), &stop);
    if (published == PublishedVersion::Unknown || m_stopUpdateCheck)
        return;
    if (published == PublishedVersion::Newer) {
        m_newerVersion = 1;
    } else {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::current_path(error);
        if (!error)
            RemoveLeftOverUpdater(folder);
    }
    m_notify->Send(WM_SELFUPDATE_READY, 0, 0);
}

void CMainDlg::OfferSelfUpdate() {
    if (HasExited() || m_newerVersion == 0)
        return;
    namespace fs = std::filesystem;
    // A system-wide install is the package manager's to update: nothing is offered.
    const fs::path programFolder =
        m_options.programFolder.empty()
            ? fs::path(QCoreApplication::applicationDirPath().toStdString())
            : m_options.programFolder;
    if (!ProgramFolderWritable(programFolder))
        return;
    std::error_code error;
    const fs::path folder = fs::current_path(error);
    if (error || !WriteUpdater(folder))
        return;
    if (ShowMessageBox(this, QMessageBox::Question, kUpdateQuestion, "Zentavo",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (HasExited())
        return;
    QProcess updater;
    updater.setProgram(QString::fromStdString((folder / kUpdaterFileName).string()));
    updater.setArguments(UpdaterArguments(
        platform::GetBuildSetting(platform::BuildSetting::UpdateBaseUrl), ProgramVersionNumber()));
    updater.setWorkingDirectory(QString::fromStdString(folder.string()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZENTAVO_UPDATE_TARGET", QString::fromStdString(programFolder.string()));
    environment.insert("ZENTAVO_UPDATE_PID", QString::number(QCoreApplication::applicationPid()));
    updater.setProcessEnvironment(environment);
    if (!updater.startDetached())
        return;
    ExitApp(0);
}

} // namespace zentavo::ui
