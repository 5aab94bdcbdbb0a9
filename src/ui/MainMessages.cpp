#include "ui/MainDlg.h"

#include "addons/RunDisplay.h"
#include "addons/RunMessages.h"
#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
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
        // The offer to update comes with the self-update; the flag is kept for it.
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

} // namespace zentavo::ui
