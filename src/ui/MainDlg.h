#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "platform/NotifyTarget.h"
#include "ui/ResourceIds.h"

class QAction;
class QComboBox;
class QMenu;
class QSystemTrayIcon;

namespace zentavo {
class CAppContext;
class CUpdateManager;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

class CBitmapButton;
class CColorProgress;
class CTransparentLabel;
class CUiBridge;
class CUiTask;
class CWebArea;

// The self-update check's report that a newer version exists.
constexpr unsigned WM_SELFUPDATE_READY = 0x0400 + 300;

// Where the main window gets the engine (whose context holds the settings and the game
// folders) and the account. The program's window uses the process-wide ones; tests hand in
// their own.
struct MainDlgServices {
    std::function<CUpdateManager&()> manager;
    std::function<CloudAccount&(CAppContext&)> account;
    // Every worker's way to the window and its dialogs, and the owner of their threads; it
    // outlives the window, whose exit closes it. Required.
    CUiBridge* bridge = nullptr;
};

struct MainDlgOptions {
    bool webEngine = true;             // false: the page area stays empty (tests)
    std::optional<bool> trayAvailable; // unset: ask the desktop
    // The folder a self-update replaces; empty: the folder of the running program.
    std::filesystem::path programFolder;
};

// The exit codes of the window's exit paths.
constexpr int kExitCloseButton = ids::kCloseButton;
constexpr int kExitMenu = ids::kExitCommand;
constexpr int kExitLicenceRefused = 0;

// The program's one window: a frameless skin with its bitmap buttons, labels, progress bar,
// edition chooser and embedded page, the pseudo-menus and the tray icon. Every control's
// object name is its id (ResourceIds.h), every menu command's too.
class CMainDlg : public QWidget {
    Q_OBJECT
public:
    explicit CMainDlg(MainDlgServices services, MainDlgOptions options = {});
    ~CMainDlg() override;

    // The start-up: controls, edition, the licence when it was never accepted, the notify
    // registrations, the quick update when it is on, the login check. False when the
    // licence was refused: the window was never shown and exited(0) has been emitted.
    bool Initialise();

    // The worker messages, on the UI thread (the bridge calls this).
    std::intptr_t OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    // The commands of buttons, labels, menus and accelerators.
    void OnCommand(int id);
    // The login has succeeded; userName null while the name is not yet known.
    void LoggedIn(const char* userName);

    // The exit routine: stops the workers' reports and runs, removes the tray icon, closes
    // the window and emits exited(code). Only the first call counts.
    void ExitApp(int code);
    // Shows the window (also one hidden in the tray or minimised) and brings it to the front.
    void ShowAndRaise();
    void HideToTray();

    INotifyTarget& NotifyTarget();
    CUpdateManager& Manager() { return *m_manager; }
    CAppContext& Context() { return *m_context; }
    bool TrayAvailable() const { return m_trayAvailable; }
    QSystemTrayIcon* Tray() const { return m_tray; }
    bool BalloonPending() const { return m_balloonPending; }
    const QTimer& BalloonTimer() const { return m_balloonTimer; }
    const QTimer& NewsTimer() const { return m_newsTimer; }
    QMenu* Popup(int index) const;
    QAction* Action(int id) const;
    CWebArea* WebArea() const { return m_web; }
    // Where a popup below a pseudo-menu label opens, in screen coordinates.
    QPoint PopupPosition(const QWidget* label) const;
    bool HasExited() const { return m_exitCode.has_value(); }
    // The start-up check for a newer version of the program is under way (its answer, an
    // offer or none, is handled once it is not).
    bool IsCheckingForUpdate() const;

signals:
    // The exit routine has begun; the workers are stopped next. A dialog that receives a
    // worker's reports lets them go here, or stopping that worker would wait for it.
    void exiting();
    void exited(int code);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    // Finishes or undoes a restore into either edition's game folder that was cut short and
    // tells the player which way it went.
    void SettleInterruptedRestores();
    void BuildMenus();
    void BuildTray();
    void BuildShortcuts();
    void ShowPopupBelow(int popup, const QWidget* label);
    void SetEnabled(int id, bool on);
    CTransparentLabel* Label(int id) const;
    CBitmapButton* Button(int id) const;
    void ShowNewsPage();
    void ShowLogPage();
    void ShowRun(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void ShowLoggedOut();
    void LoginToggle();
    void StartGameAfterHide();
    // The commands that open a dialog or start work; each falls back to the settings when
    // the game folder it needs is not known.
    void OpenUpload();
    void OpenDownload();
    void OpenAddonSaves();
    void OpenAddonManager();
    void QuickUpdate();
    // False, after telling the player, when the settings could not be read: the list of
    // removed add-ons is then unknown, and an update would reinstall them.
    bool UninstallListKnown();
    void StartGameCommand();
    void OpenLink(int link);
    void StopWorkers();
    void StartUpdateCheck();
    void OfferSelfUpdate();

    MainDlgServices m_services;
    MainDlgOptions m_options;
    CUpdateManager* m_manager = nullptr;
    CAppContext* m_context = nullptr; // the manager's
    CloudAccount* m_account = nullptr;
    CUiBridge* m_bridge = nullptr;

    // Set by the self-update check before it reports; shared with it, since its thread (the
    // bridge's) may end after the window.
    std::shared_ptr<std::atomic<int>> m_newerVersion = std::make_shared<std::atomic<int>>(0);
    CUiTask* m_updateCheck = nullptr;
    // What the login caption and the log button show; the commands decide by these.
    enum class LoginState { LoggedOut, Checking, LoggedIn };
    LoginState m_login = LoginState::LoggedOut;
    bool m_showingLog = false;
    QPixmap m_skin;
    std::map<int, CBitmapButton*> m_buttons;
    std::map<int, CTransparentLabel*> m_labels;
    std::map<int, QAction*> m_actions;
    CColorProgress* m_progress = nullptr;
    QComboBox* m_edition = nullptr;
    CWebArea* m_web = nullptr;
    QMenu* m_popups[3] = {};
    QSystemTrayIcon* m_tray = nullptr;
    bool m_trayAvailable = false;
    bool m_balloonPending = true; // the balloon shows at the first hide of a run only
    QTimer m_balloonTimer;        // timer 1
    QTimer m_newsTimer;           // timer 2
    std::optional<QPoint> m_dragOffset;
    std::optional<int> m_exitCode;
};

} // namespace zentavo::ui
