/*
 * Carries out the main window's commands: it builds the three popup menus from fixed tables,
 * enables or disables commands by id, and sends every button, menu item, label and shortcut
 * through OnCommand to a handler. The handlers that open dialogs check for a context, an account
 * and a game path, and open the settings instead when one is missing. Each modal dialog is tied to
 * the exiting signal, so quitting reaches it. LoginToggle, ShowLoggedOut and LoggedIn move the
 * login state between logged out and logged in and switch the matching commands, and the web area
 * swaps between the news page and the log page.
 */
#include "ui/MainDlg.h"
#include "ui/MainLayout.h"
#include "ui/ResourceIds.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>

#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "platform/KnownFolders.h"
#include "settings/ConfigStore.h"
#include "settings/VelkinClient.h"
#include "ui/AboutDlg.h"
#include "ui/AddonDlg.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
#include "ui/DownloadDlg.h"
#include "ui/Links.h"
#include "ui/LoginDlg.h"
#include "ui/MessageBoxes.h"
#include "ui/SAddonDlg.h"
#include "ui/SettingDlg.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/UploadDlg.h"
#include "ui/UrlOpener.h"
#include "ui/WebArea.h"

namespace zentavo::ui {

namespace {

struct MenuItem {
    int id; // 0: a separator
    const char* text;
};

// Each popup's items in order; a zero id becomes a separator, and ids that appear in more than one
// table (exit, game zone, forum) are kept in step through SetEnabled.
constexpr MenuItem kFileMenu[] = {
    {ids::kLogInCommand, "账号登陆(&L)"},  {ids::kLogOutCommand, "账号注销(&Q)"},   {0, ""},
    {ids::kUploadCommand, "配置上传(&U)"}, {ids::kDownloadCommand, "配置下载(&D)"}, {0, ""},
    {ids::kExitCommand, "退出(&E)"}};
constexpr MenuItem kHelpMenu[] = {{ids::kGameZoneCommand, "剑叁专区"},
                                  {ids::kForumCommand, "剑叁论坛"},
                                  {0, ""},
                                  {ids::kAboutCommand, "关于(&A)"}};
constexpr MenuItem kTrayMenu[] = {{ids::kShowWindowCommand, "显示窗口"},
                                  {ids::kStartGameCommand, "启动剑叁"},
                                  {0, ""},
                                  {ids::kGameZoneCommand, "剑叁专区"},
                                  {ids::kForumCommand, "剑叁论坛"},
                                  {0, ""},
                                  {ids::kExitCommand, "退出"}};

// The settings, modal over the window; also the answer of every command that needs a game
// folder while none is known. The command does not run again when it closes.
void ShowSettings(CAppContext* context, QWidget* window) {
    if (!context)
        return;
    CSettingDlg settings(*context, window);
    settings.exec();
}

} // namespace

void CMainDlg::BuildMenus() {
    // The order here fixes each popup's index in m_popups: 0 file, 1 help, 2 tray.
    const std::pair<const MenuItem*, std::size_t> menus[3] = {{kFileMenu, std::size(kFileMenu)},
                                                              {kHelpMenu, std::size(kHelpMenu)},
                                                              {kTrayMenu, std::size(kTrayMenu)}};
    const char* titles[3] = {"文件(&F)", "帮助(&H)", "托盘"};
    for (int index = 0; index < 3; ++index) {
        auto* menu = new QMenu(QString::fromUtf8(titles[index]), this);
        // The object name is the menu resource id joined to the index; the tray popup, for
        // example, ends in "-2".
        menu->setObjectName(QString("%1-%2").arg(ids::kMenuResource).arg(index));
        for (std::size_t i = 0; i < menus[index].second; ++i) {
            const MenuItem& item = menus[index].first[i];
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setObjectName(QString::number(item.id));
            const int id = item.id;
            // The id is copied into the lambda, so each action sends its own command through
            // OnCommand.
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            // The same command in two popups shares one state: the first action holds it.
            m_actions.emplace(id, action);
        }
        m_popups[index] = menu;
    }
}

void CMainDlg::SetEnabled(int id, bool on) {
    // Buttons are looked up first; an id that names a button is never searched in the menus.
    if (const auto button = m_buttons.find(id); button != m_buttons.end()) {
        button->second->setEnabled(on);
        return;
    }
    // Every action with this id as its object name changes, so a command listed in two popups is
    // enabled or disabled in both.
    for (QMenu* menu : m_popups)
        for (QAction* action : menu->actions())
            if (action->objectName() == QString::number(id))
                action->setEnabled(on);
}

void CMainDlg::OnCommand(int id) {
    // Once the exit has begun, no command runs, not even one already queued from a click.
    if (HasExited())
        return;
    using Handler = void (*)(CMainDlg&);
    // Built once, on the first call; the handlers take the window as an argument, so the static
    // table captures no this.
    static const std::map<int, Handler> kHandlers = {
        {ids::kHideButton, [](CMainDlg& w) { w.HideToTray(); }},
        {ids::kCloseButton, [](CMainDlg& w) { w.ExitApp(kExitCloseButton); }},
        {ids::kExitCommand, [](CMainDlg& w) { w.ExitApp(kExitMenu); }},
        {ids::kLoginButton, [](CMainDlg& w) { w.LoginToggle(); }},
        {ids::kLogInCommand, [](CMainDlg& w) { w.LoginToggle(); }},
        {ids::kLogOutCommand, [](CMainDlg& w) { w.LoginToggle(); }},
        {ids::kLogButton, [](CMainDlg& w) { w.m_showingLog ? w.ShowNewsPage() : w.ShowLogPage(); }},
        {ids::kVelkinButton,
         [](CMainDlg& w) {
             // The client the player's prefix registers, else its web site.
             if (!StartVelkinClient(platform::WinePrefixFolder()))
                 w.OpenLink(static_cast<int>(Link::VelkinSite));
         }},
        {ids::kDatabaseButton,
         [](CMainDlg& w) { w.OpenLink(static_cast<int>(Link::DatabaseSite)); }},
        {ids::kGameZoneCommand, [](CMainDlg& w) { w.OpenLink(static_cast<int>(Link::GameZone)); }},
        {ids::kForumCommand, [](CMainDlg& w) { w.OpenLink(static_cast<int>(Link::Forum)); }},
        {ids::kUploadButton, [](CMainDlg& w) { w.OpenUpload(); }},
        {ids::kUploadCommand, [](CMainDlg& w) { w.OpenUpload(); }},
        {ids::kDownloadButton, [](CMainDlg& w) { w.OpenDownload(); }},
        {ids::kDownloadCommand, [](CMainDlg& w) { w.OpenDownload(); }},
        {ids::kAddonSaveButton, [](CMainDlg& w) { w.OpenAddonSaves(); }},
        {ids::kManagerButton, [](CMainDlg& w) { w.OpenAddonManager(); }},
        {ids::kQuickUpdateButton, [](CMainDlg& w) { w.QuickUpdate(); }},
        {ids::kStartGameButton, [](CMainDlg& w) { w.StartGameCommand(); }},
        {ids::kStartGameCommand, [](CMainDlg& w) { w.StartGameCommand(); }},
        {ids::kSettingsCommand, [](CMainDlg& w) { ShowSettings(w.m_context, &w); }},
        {ids::kFileMenuCommand,
         [](CMainDlg& w) { w.ShowPopupBelow(ids::kFilePopup, w.Label(ids::kFileMenuLabel)); }},
        {ids::kHelpMenuCommand,
         [](CMainDlg& w) { w.ShowPopupBelow(ids::kHelpPopup, w.Label(ids::kHelpMenuLabel)); }},
        {ids::kShowWindowCommand, [](CMainDlg& w) { w.ShowAndRaise(); }},
        {ids::kAboutCommand,
         [](CMainDlg& w) {
             // Parented to the active window, such as an open modal dialog, so the about box
             // appears above it; otherwise parented to the main window.
             CAboutDlg about(QApplication::activeWindow() ? QApplication::activeWindow() : &w);
             about.exec();
         }},
    };
    // Any other command does nothing.
    if (const auto handler = kHandlers.find(id); handler != kHandlers.end())
        handler->second(*this);
}

void CMainDlg::OpenUpload() {
    // All three are needed; when any is missing, the settings open instead of the dialog.
    if (m_context && m_account && m_context->HasGamePath()) {
        CUploadDlg upload(*m_bridge, *m_context, *m_account, this);
        // The connection lasts only as long as the dialog, which is destroyed at the end of this
        // block.
        connect(this, &CMainDlg::exiting, &upload, &CUploadDlg::Abandon);
        upload.exec();
    } else {
        ShowSettings(m_context, this);
    }
}

void CMainDlg::OpenDownload() {
    if (m_context && m_account && m_context->HasGamePath()) {
        CDownloadDlg download(*m_bridge, *m_context, *m_account, this);
        connect(this, &CMainDlg::exiting, &download, &CDownloadDlg::Abandon);
        download.exec();
    } else {
        ShowSettings(m_context, this);
    }
}

void CMainDlg::OpenAddonSaves() {
    // The add-on saves work in the formal edition's folder, whichever edition is chosen.
    if (m_context && m_context->GetFormalGamePath().empty()) {
        ShowSettings(m_context, this);
    } else if (m_manager && m_account) {
        CSAddonDlg saves(*m_bridge, *m_manager, *m_account, this);
        connect(this, &CMainDlg::exiting, &saves, &CSAddonDlg::Abandon);
        saves.exec();
    }
}

bool CMainDlg::UninstallListKnown() {
    // With no context there is no load failure to report, so the list counts as known and the
    // update may go ahead.
    const auto why = m_context ? m_context->GetConfigIni().LoadFailure() : std::nullopt;
    if (!why)
        return true;
    ShowMessageBox(this, QMessageBox::Warning,
                   QString("设置文件无法读取（%1），插件卸载列表未知：为免重装已卸载的插件，"
                           "本次不更新插件。请检查设置文件后重新启动程序。")
                       .arg(QString::fromStdString(*why)),
                   "提示");
    return false;
}

void CMainDlg::OpenAddonManager() {
    if (m_context && m_context->HasGamePath()) {
        // A settings file that could not be read stops here, after the warning has been shown.
        if (!UninstallListKnown())
            return;
        // The manager reports to the dialog while it is open; the bar waits meanwhile.
        m_manager->SetNotifyWindow(nullptr);
        // The bar goes back to 0 with the plain caption before the dialog takes over the reports.
        m_progress->setValue(0);
        m_progress->SetText(CColorProgress::Mode::Text, "Zentavo");
        CAddonDlg manager(*m_bridge, *m_manager, this);
        // Quitting while it is open: a worker waiting for the dialog is let go first, or
        // stopping the run would wait for it for good.
        connect(this, &CMainDlg::exiting, &manager, &QDialog::reject);
        manager.exec();
        if (!HasExited()) // the exit while it was open stopped the reports for good
            m_manager->SetNotifyWindow(m_bridge);
    } else if (m_context) {
        ShowSettings(m_context, this);
    }
}

void CMainDlg::StartGameCommand() {
    if (m_context && m_context->HasGamePath())
        StartGameAfterHide();
    else
        ShowSettings(m_context, this);
}

void CMainDlg::QuickUpdate() {
    if (m_context && m_context->HasGamePath()) {
        // Without a known uninstall list, the warning from UninstallListKnown is all that happens.
        if (UninstallListKnown())
            m_manager->StartUpdate(false);
    } else {
        ShowSettings(m_context, this);
    }
}

void CMainDlg::OpenLink(int link) {
    // The int is cast back to Link; an address that is not configured gives an empty URL.
    OpenInBrowser(QUrl(QString::fromStdString(LinkUrl(static_cast<Link>(link)))));
}

void CMainDlg::LoginToggle() {
    // Only the LoggedOut state opens the login dialog; any other state, Checking included, clears
    // the token and shows the window as logged out.
    if (m_login == LoginState::LoggedOut) {
        if (!m_account)
            return;
        {
            // The inner block destroys the dialog, which closes its port, before the account is
            // pointed back at the bridge.
            CLoginDlg login(
                *m_bridge, *m_account, [this](const char* userName) { LoggedIn(userName); }, this);
            connect(this, &CMainDlg::exiting, &login, &CLoginDlg::Abandon);
            login.exec();
        }
        // The dialog had the account's messages while it was open; the name that the
        // worker reports after the dialog has closed comes here.
        if (!HasExited())
            m_account->SetNotifyWindow(m_bridge);
        return;
    }
    if (m_account)
        m_account->ClearToken();
    ShowLoggedOut();
}

void CMainDlg::ShowLoggedOut() {
    for (int id : {ids::kDownloadCommand, ids::kUploadCommand, ids::kLogOutCommand})
        SetEnabled(id, false);
    for (int id : {ids::kUploadButton, ids::kDownloadButton, ids::kAddonSaveButton})
        SetEnabled(id, false);
    SetEnabled(ids::kLogInCommand, true);
    m_login = LoginState::LoggedOut;
    Label(ids::kLoginCaption)->SetText("用户登录");
    Label(ids::kTitleLabel)->SetText(MainTitleText());
}

void CMainDlg::LoggedIn(const char* userName) {
    for (int id : {ids::kDownloadCommand, ids::kUploadCommand, ids::kLogOutCommand})
        SetEnabled(id, true);
    SetEnabled(ids::kLogInCommand, false);
    for (int id :
         {ids::kUploadButton, ids::kDownloadButton, ids::kAddonSaveButton, ids::kLoginButton})
        SetEnabled(id, true);
    m_login = LoginState::LoggedIn;
    Label(ids::kLoginCaption)->SetText("用户注销");
    // A null name shows the generic "已登录" in the title instead.
    const QString name = userName ? QString::fromUtf8(userName) : QString("已登录");
    Label(ids::kTitleLabel)->SetText(MainTitleText(name));
}

void CMainDlg::ShowLogPage() {
    // m_showingLog decides which page the log button opens next in OnCommand; the button and
    // caption texts name the other page.
    m_showingLog = true;
    Button(ids::kLogButton)->setText("主页");
    Label(ids::kLogCaption)->SetText("Zentavo主页");
    m_web->Navigate(QString::fromStdString(LinkUrl(Link::LogPage)));
}

// Also called when the news timer fires, which brings the window back from the log page to the
// news page.
void CMainDlg::ShowNewsPage() {
    m_showingLog = false;
    Button(ids::kLogButton)->setText("日志");
    Label(ids::kLogCaption)->SetText("更新日志");
    m_web->Navigate(QString::fromStdString(LinkUrl(Link::NewsPage)));
}

} // namespace zentavo::ui
