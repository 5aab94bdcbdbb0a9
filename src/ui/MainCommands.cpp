#include "ui/MainDlg.h"
#include "ui/MainLayout.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "addons/UpdateManager.h"
#include "cloud/CloudAccount.h"
#include "platform/KnownFolders.h"
#include "settings/VelkinClient.h"
#include "ui/AboutDlg.h"
#include "ui/AddonDlg.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
#include "ui/DownloadDlg.h"
#include "ui/Links.h"
#include "ui/LoginDlg.h"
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

constexpr MenuItem kFileMenu[] = {{32797, "账号登陆(&L)"}, {32798, "账号注销(&Q)"}, {0, ""},
                                  {32799, "配置上传(&U)"}, {32800, "配置下载(&D)"}, {0, ""},
                                  {32801, "退出(&E)"}};
constexpr MenuItem kHelpMenu[] = {
    {32802, "剑叁专区"}, {32803, "剑叁论坛"}, {0, ""}, {57664, "关于(&A)"}};
constexpr MenuItem kTrayMenu[] = {{32805, "显示窗口"}, {32806, "启动剑叁"}, {0, ""},
                                  {32802, "剑叁专区"}, {32803, "剑叁论坛"}, {0, ""},
                                  {32801, "退出"}};

// The settings, modal over the window; also the answer of every command that needs a game
// folder while none is known. The command does not run again when it closes.
void ShowSettings(CUpdateManager* manager, QWidget* window) {
    if (!manager)
        return;
    CSettingDlg settings(*manager, window);
    settings.exec();
}

} // namespace

void CMainDlg::BuildMenus() {
    const std::pair<const MenuItem*, std::size_t> menus[3] = {{kFileMenu, std::size(kFileMenu)},
                                                              {kHelpMenu, std::size(kHelpMenu)},
                                                              {kTrayMenu, std::size(kTrayMenu)}};
    const char* titles[3] = {"文件(&F)", "帮助(&H)", "托盘"};
    for (int index = 0; index < 3; ++index) {
        auto* menu = new QMenu(QString::fromUtf8(titles[index]), this);
        menu->setObjectName(QString("215-%1").arg(index));
        for (std::size_t i = 0; i < menus[index].second; ++i) {
            const MenuItem& item = menus[index].first[i];
            if (item.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            action->setObjectName(QString::number(item.id));
            const int id = item.id;
            connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
            // The same command in two popups shares one state: the first action holds it.
            m_actions.emplace(id, action);
        }
        m_popups[index] = menu;
    }
}

void CMainDlg::SetEnabled(int id, bool on) {
    if (const auto button = m_buttons.find(id); button != m_buttons.end()) {
        button->second->setEnabled(on);
        return;
    }
    for (QMenu* menu : m_popups)
        for (QAction* action : menu->actions())
            if (action->objectName() == QString::number(id))
                action->setEnabled(on);
}

void CMainDlg::OnCommand(int id) {
    if (HasExited())
        return;
    switch (id) {
    case 1000:
        HideToTray();
        break;
    case 1001:
        ExitApp(kExitCloseButton);
        break;
    case 32801:
        ExitApp(kExitMenu);
        break;
    case 1004:
    case 32797:
    case 32798:
        LoginToggle();
        break;
    case 1008:
        if (Button(1008)->text() == "日志")
            ShowLogPage();
        else
            ShowNewsPage();
        break;
    case 1009:
        // The client the player's prefix registers, else its web site.
        if (!StartVelkinClient(platform::WinePrefixFolder()))
            OpenLink(static_cast<int>(Link::VelkinSite));
        break;
    case 1011:
        OpenLink(static_cast<int>(Link::DatabaseSite));
        break;
    case 32802:
        OpenLink(static_cast<int>(Link::GameZone));
        break;
    case 32803:
        OpenLink(static_cast<int>(Link::Forum));
        break;
    case 1005:
    case 32799:
        if (m_manager && m_account && m_manager->HasGamePath()) {
            CUploadDlg upload(*m_bridge, *m_manager, *m_account, this);
            connect(this, &CMainDlg::exiting, &upload, &CUploadDlg::Abandon);
            upload.exec();
        } else {
            ShowSettings(m_manager, this);
        }
        break;
    case 1006:
    case 32800:
        if (m_manager && m_account && m_manager->HasGamePath()) {
            CDownloadDlg download(*m_bridge, *m_manager, *m_account, this);
            connect(this, &CMainDlg::exiting, &download, &CDownloadDlg::Abandon);
            download.exec();
        } else {
            ShowSettings(m_manager, this);
        }
        break;
    case 1010:
        // The add-on saves work in the formal edition's folder, whichever edition is chosen.
        if (m_manager && m_manager->GetFormalGamePath().empty()) {
            ShowSettings(m_manager, this);
        } else if (m_manager && m_account) {
            CSAddonDlg saves(*m_bridge, *m_manager, *m_account, this);
            connect(this, &CMainDlg::exiting, &saves, &CSAddonDlg::Abandon);
            saves.exec();
        }
        break;
    case 1007:
        if (m_manager && m_manager->HasGamePath()) {
            // The manager reports to the dialog while it is open; the bar waits meanwhile.
            m_manager->SetNotifyWindow(nullptr);
            m_progress->setValue(0);
            m_progress->SetText(CColorProgress::Mode::Text, "Zentavo");
            CAddonDlg manager(*m_bridge, *m_manager, this);
            // Quitting while it is open: a worker waiting for the dialog is let go first, or
            // stopping the run would wait for it for good.
            connect(this, &CMainDlg::exiting, &manager, &QDialog::reject);
            manager.exec();
            if (!HasExited()) // the exit while it was open stopped the reports for good
                m_manager->SetNotifyWindow(m_bridge);
        } else if (m_manager) {
            ShowSettings(m_manager, this);
        }
        break;
    case 1012:
        if (m_manager && m_manager->HasGamePath())
            m_manager->StartUpdate(false);
        else
            ShowSettings(m_manager, this);
        break;
    case 1017:
    case 32806:
        if (m_manager && m_manager->HasGamePath())
            StartGameAfterHide();
        else
            ShowSettings(m_manager, this);
        break;
    case 32794:
        ShowSettings(m_manager, this);
        break;
    case 32793:
        ShowPopupBelow(0, Label(1013));
        break;
    case 32795:
        ShowPopupBelow(1, Label(1015));
        break;
    case 32805:
        ShowAndRaise();
        break;
    case 57664: {
        CAboutDlg about(QApplication::activeWindow() ? QApplication::activeWindow() : this);
        about.exec();
        break;
    }
    default:
        // Any other command does nothing.
        break;
    }
}

void CMainDlg::OpenLink(int link) {
    OpenInBrowser(QUrl(QString::fromStdString(LinkUrl(static_cast<Link>(link)))));
}

void CMainDlg::LoginToggle() {
    if (Label(1023)->Text() == "用户登录") {
        if (!m_account)
            return;
        {
            CLoginDlg login(
                *m_bridge, *m_account, [this](const char* userName) { LoggedIn(userName); },
                this);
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
    for (int id : {32800, 32799, 32798, 1005, 1006, 1010})
        SetEnabled(id, false);
    SetEnabled(32797, true);
    Label(1023)->SetText("用户登录");
    Label(1002)->SetText(MainTitleText());
}

void CMainDlg::LoggedIn(const char* userName) {
    for (int id : {32800, 32799, 32798})
        SetEnabled(id, true);
    SetEnabled(32797, false);
    for (int id : {1005, 1006, 1010, 1004})
        SetEnabled(id, true);
    Label(1023)->SetText("用户注销");
    const QString name = userName ? QString::fromUtf8(userName) : QString("已登录");
    Label(1002)->SetText(MainTitleText(name));
}

void CMainDlg::ShowLogPage() {
    Button(1008)->setText("主页");
    Label(1024)->SetText("Zentavo主页");
    m_web->Navigate(QString::fromStdString(LinkUrl(Link::LogPage)));
}

void CMainDlg::ShowNewsPage() {
    Button(1008)->setText("日志");
    Label(1024)->SetText("更新日志");
    m_web->Navigate(QString::fromStdString(LinkUrl(Link::NewsPage)));
}

} // namespace zentavo::ui
