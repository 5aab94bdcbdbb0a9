#include "ui/MainDlg.h"
#include "ui/ResourceIds.h"

#include <cstdlib>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include "addons/RunDisplay.h"
#include "addons/RunMessages.h"
#include "addons/UpdateManager.h"
#include "backup/SafeUnpack.h"
#include "cloud/CloudAccount.h"
#include "net/XferInfo.h"
#include "platform/BuildSettings.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
#include "ui/MessageBoxes.h"
#include "ui/SelfUpdate.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/UiTask.h"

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
        if (m_context && m_context->GetAutorunGame())
            StartGameAfterHide();
        break;
    case WM_INSTALL_START:
        ShowLogPage();
        break;
    case WM_LOGIN_OK:
        LoggedIn(reinterpret_cast<const char*>(wParam));
        break;
    case WM_LOGIN_NONE:
        SetEnabled(ids::kLogInCommand, true);
        SetEnabled(ids::kLoginButton, true);
        m_login = LoginState::LoggedOut;
        Label(ids::kLoginCaption)->SetText("用户登录");
        break;
    case WM_SELFUPDATE_READY:
        // The check waits in its send meanwhile; nobody waits for its thread (the bridge's),
        // so the offer may end the program from here.
        OfferSelfUpdate();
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
    if (m_context) {
        // A restore cut short since the start (by another Zentavo process) is settled first;
        // one that cannot be settled yet keeps the game off half-restored files.
        SettleInterruptedRestores();
        for (const auto& folder : RestoredFoldersOf(m_context->GetCurrentGamePath())) {
            if (InterruptedInstallLeft(folder)) {
                ShowMessageBox(this, QMessageBox::Warning,
                               "游戏目录中的恢复尚未完成，暂时不能启动游戏，请稍后再试。", "提示");
                return;
            }
        }
    }
    HideToTray();
    if (m_context)
        m_context->StartGame();
}

namespace {

double ProgramVersionNumber() {
    return std::strtod(platform::ProgramVersion(), nullptr);
}

// The self-update check, on a thread of the bridge. It touches nothing of the window, which
// may be gone before the thread ends: it sets the shared flag and reports to the bridge.
void CheckUpdateThread(IXFerinfo& stop, std::atomic<int>& newerVersion, INotifyTarget& window) {
    const std::string baseUrl = platform::GetBuildSetting(platform::BuildSetting::UpdateBaseUrl);
    const PublishedVersion published =
        CheckPublishedVersion(baseUrl, ProgramVersionNumber(), &stop);
    if (published == PublishedVersion::Unknown || stop.OnXferInfo(0, 0, 0, 0) != 0)
        return;
    if (published == PublishedVersion::Newer) {
        newerVersion.store(1);
    } else {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::current_path(error);
        if (!error)
            RemoveLeftOverUpdater(folder);
    }
    window.Send(WM_SELFUPDATE_READY, 0, 0);
}

} // namespace

void CMainDlg::StartUpdateCheck() {
    m_updateCheck->Start([newer = m_newerVersion, bridge = m_bridge](CUiTask::Worker& worker) {
        // The window's exit closes the bridge, which stops the transfer and answers the send.
        CheckUpdateThread(worker.StopSignal(), *newer, *bridge);
        return CUiTask::Completion();
    });
}

bool CMainDlg::IsCheckingForUpdate() const {
    return m_updateCheck && m_updateCheck->IsRunning();
}

void CMainDlg::OfferSelfUpdate() {
    if (HasExited() || m_newerVersion->load() == 0)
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
