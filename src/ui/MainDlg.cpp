#include "ui/MainDlg.h"
#include "ui/ResourceIds.h"

#include <algorithm>
#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSystemTrayIcon>

#include "addons/UpdateManager.h"
#include "backup/SafeUnpack.h"
#include "cloud/CloudAccount.h"
#include "platform/BuildSettings.h"
#include "settings/ConfigStore.h"
#include "ui/BitmapButton.h"
#include "ui/ColorProgress.h"
#include "ui/DialogLayout.h"
#include "ui/EulaDlg.h"
#include "ui/Links.h"
#include "ui/MainLayout.h"
#include "ui/MessageBoxes.h"
#include "ui/Placement.h"
#include "ui/Skin.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/UiTask.h"
#include "ui/WebArea.h"

namespace zentavo::ui {

namespace {

const QColor kLabelColour(178, 174, 101);

QFont WindowFont(int pointSize, bool bold) {
    QFont font;
    // The layout's "宋体"; where it is missing, a CJK font the desktop has.
    font.setFamilies({"SimSun", "NSimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC",
                      "Noto Sans SC", "Droid Sans Fallback"});
    font.setPointSize(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace

CMainDlg::CMainDlg(MainDlgServices services, MainDlgOptions options)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), m_services(std::move(services)),
      m_options(options) {
    setObjectName(ids::ObjectName(ids::kMainDialog));
    m_bridge = m_services.bridge;
    m_bridge->SetWindowHandler(
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { return OnMessage(msg, w, l); });
    m_updateCheck = new CUiTask(*m_bridge, this);
    m_balloonTimer.setSingleShot(true);
    m_newsTimer.setSingleShot(true);
    connect(&m_balloonTimer, &QTimer::timeout, this, [this] {
        // Showing the icon again drops the balloon.
        if (m_tray && m_tray->isVisible()) {
            m_tray->hide();
            m_tray->show();
        }
    });
    connect(&m_newsTimer, &QTimer::timeout, this, [this] { ShowNewsPage(); });
}

CMainDlg::~CMainDlg() {
    ConfigStore::SetSetAsideHandler(nullptr);
    StopWorkers();
    // The bridge is closed and answers 0; a worker that still holds it never reaches here.
    m_bridge->SetWindowHandler(nullptr);
}

INotifyTarget& CMainDlg::NotifyTarget() {
    return *m_bridge;
}

bool CMainDlg::Initialise() {
    setFixedSize(kMainWindowSize);
    PlaceWindow(*this);
    setWindowIcon(ProgramIcon());
    // The second start looks for this title.
    setWindowTitle("Zentavo");
    setFont(WindowFont(9, false));
    const Skin skin = LoadSkin(kMainWindowSize);
    m_skin = skin.picture;
    // A mask rather than translucency: without a compositor translucent corners are black.
    setMask(skin.mask);
    BuildControls();
    BuildMenus();
    BuildTray(); // after the menus: the tray carries popup 2
    BuildShortcuts();

    m_web = new CWebArea(m_options.webEngine, this);
    m_web->setObjectName(ids::ObjectName(ids::kNewsPage));
    m_web->setGeometry(MainDluRect(18, 86, 377, 215));
    m_web->Navigate(QString::fromStdString(LinkUrl(Link::NewsPage)));

    for (int id : {ids::kDownloadCommand, ids::kUploadCommand, ids::kLogOutCommand})
        SetEnabled(id, false);
    for (int id : {ids::kUploadButton, ids::kDownloadButton, ids::kAddonSaveButton})
        SetEnabled(id, false);
    m_edition->setCurrentIndex(0);
    // A settings file that could not be read is kept aside by the first save (just below, or
    // on a login worker); the player is told where it went, on the window's thread.
    ConfigStore::SetSetAsideHandler([window = QPointer<CMainDlg>(this)](const SetAsideFile& aside) {
        const QString file = QString::fromStdString(aside.file.string());
        const QString kept = QString::fromStdString(aside.keptAs.string());
        const QString why = QString::fromStdString(aside.why);
        QMetaObject::invokeMethod(
            qApp,
            [window, file, kept, why] {
                ShowMessageBox(window, QMessageBox::Warning,
                               QString("无法读取设置文件 %1（%2）。\n原文件已另存为 %3，"
                                       "其中的设置（包括插件卸载列表）本次没有使用。")
                                   .arg(file, why, kept),
                               "提示");
            },
            Qt::QueuedConnection);
    });
    m_manager = &m_services.manager();
    m_context = &m_manager->Context();
    // Every start begins on the formal edition, whatever was stored.
    m_context->SetGameType(GameFormal);

    if (!m_context->IsEulaAccepted()) {
        CEulaDlg licence(*m_context, this);
        connect(&licence, &CEulaDlg::refused, this, [this] { ExitApp(kExitLicenceRefused); });
        licence.exec();
        if (HasExited())
            return false; // nothing was started, nothing is shown
    }

    SettleInterruptedRestores();
    m_manager->SetNotifyWindow(m_bridge);
    m_manager->SetMessageBox(m_bridge);
    m_account = &m_services.account(*m_context);
    m_account->SetNotifyWindow(m_bridge);
    // Without the settings file's uninstall list the quick update would bring back the
    // add-ons the player removed; the player was told that the file could not be read.
    if (m_context->GetUpdateOnStart() && !m_context->GetConfigIni().LoadFailure())
        m_manager->StartUpdate(false);
    SetEnabled(ids::kLogInCommand, false);
    SetEnabled(ids::kLoginButton, false);
    m_login = LoginState::Checking;
    Label(ids::kLoginCaption)->SetText("登陆中...");
    m_account->StartStartupLoginCheck();
    m_newerVersion->store(0);
    StartUpdateCheck();
    return true;
}

void CMainDlg::SettleInterruptedRestores() {
    // Before anything reads the game folders (the quick update, the dialogs, a game start), a
    // restore that was cut short is finished or undone, and the player is told which.
    for (const RestoreRecovery& recovery : RecoverInterruptedRestores(
             {m_context->GetFormalGamePath(), m_context->GetExpGamePath()})) {
        QString text;
        QMessageBox::Icon icon = QMessageBox::Information;
        switch (recovery.result) {
        case RecoveryResult::Finished:
            text = "上次被中断的恢复已完成：恢复的文件均已就位。";
            break;
        case RecoveryResult::Undone:
            text = "上次被中断的恢复已撤销：文件与恢复之前相同。";
            break;
        case RecoveryResult::Failed:
            text = "上次被中断的恢复未能处理完：部分文件暂时无法还原，下次启动时将再次处理。";
            icon = QMessageBox::Warning;
            break;
        case RecoveryResult::NothingToDo:
        case RecoveryResult::Busy:
            continue; // another Zentavo process is working on the folder
        }
        ShowMessageBox(this, icon,
                       text + "\n" + QString::fromStdString(recovery.destination.string()), "提示");
    }
}

void CMainDlg::BuildControls() {
    for (const ButtonSpec& spec : kMainButtons) {
        auto* button = new CBitmapButton(QString::fromUtf8(spec.text), spec.cells,
                                         LoadButtonStrip(spec.strip), this);
        button->setObjectName(QString::number(spec.id));
        button->move(MainDluRect(spec.x, spec.y, 1, 1).topLeft());
        button->setToolTip(QString::fromUtf8(spec.tooltip));
        const int id = spec.id;
        connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
        m_buttons[id] = button;
    }
    for (const LabelSpec& spec : kMainLabels) {
        auto* label = new CTransparentLabel(
            spec.id == ids::kTitleLabel ? MainTitleText() : QString::fromUtf8(spec.text), this);
        label->setGeometry(fit::MainLabel(MainDluRect(spec.x, spec.y, spec.w, spec.h)));
        label->SetTextColour(kLabelColour);
        if (spec.y == 70) {
            // The captions under the buttons.
            label->setGeometry(fit::MainCaption(
                label->geometry(), label->fontMetrics().horizontalAdvance(label->Text())));
            label->SetCentred(true);
        }
        if (spec.id == -1)
            continue;
        label->setObjectName(QString::number(spec.id));
        m_labels[spec.id] = label;
    }
    Label(ids::kTitleLabel)->SetTextColour(QColor(255, 255, 0));
    Label(ids::kTitleLabel)->setFont(WindowFont(11, true));
    Label(ids::kTitleLabel)->SetCentredVertically(true);
    for (int id : {ids::kFileMenuLabel, ids::kSettingsMenuLabel, ids::kHelpMenuLabel}) {
        Label(id)->SetLinkMode(true);
        const int command = id == ids::kFileMenuLabel       ? ids::kFileMenuCommand
                            : id == ids::kSettingsMenuLabel ? ids::kSettingsCommand
                                                            : ids::kHelpMenuCommand;
        connect(Label(id), &CTransparentLabel::clicked, this,
                [this, command] { OnCommand(command); });
    }

    m_progress = new CColorProgress(this);
    m_progress->setObjectName(ids::ObjectName(ids::kProgressBar));
    m_progress->setGeometry(MainDluRect(80, 313, 175, 16));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->SetTextColours(QColor(255, 255, 0), QColor(0, 0, 0));
    m_progress->SetColours(
        {QColor(217, 250, 234), QColor(197, 230, 214), QColor(167, 200, 184),
         QColor(197, 230, 214)},
        {QColor(187, 220, 204), QColor(107, 140, 124), QColor(57, 90, 74), QColor(127, 160, 144)});
    m_progress->SetFrameColour(QColor(98, 65, 81));
    m_progress->SetText(CColorProgress::Mode::Text, "Zentavo");

    m_edition = new QComboBox(this);
    m_edition->setObjectName(ids::ObjectName(ids::kEditionBox));
    m_edition->insertItem(0, "正式服");
    m_edition->insertItem(1, "体验服");
    const QRect place = MainDluRect(321, 315, 71, 14);
    m_edition->setGeometry(place.x(), place.y(), place.width(), 24);
    connect(m_edition, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_context)
            m_context->SetGameType(index == 0 ? GameFormal : GameExperimental);
    });
}

void CMainDlg::BuildShortcuts() {
    // Only the three pseudo-menu keys: the table's editing keys would take Ctrl+C and
    // Ctrl+V away from the page.
    const std::pair<QKeySequence, int> keys[] = {{QKeySequence("Alt+F"), ids::kFileMenuCommand},
                                                 {QKeySequence("Alt+S"), ids::kSettingsCommand},
                                                 {QKeySequence("Alt+H"), ids::kHelpMenuCommand}};
    for (const auto& [key, command] : keys) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setObjectName(QString::number(command));
        connect(shortcut, &QShortcut::activated, this, [this, c = command] { OnCommand(c); });
    }
}

CTransparentLabel* CMainDlg::Label(int id) const {
    return m_labels.at(id);
}
CBitmapButton* CMainDlg::Button(int id) const {
    return m_buttons.at(id);
}
QMenu* CMainDlg::Popup(int index) const {
    return m_popups[index];
}

QAction* CMainDlg::Action(int id) const {
    const auto found = m_actions.find(id);
    return found == m_actions.end() ? nullptr : found->second;
}

void CMainDlg::paintEvent(QPaintEvent*) {
    QPainter(this).drawPixmap(0, 0, m_skin);
}

void CMainDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc do nothing in the main window.
    event->accept();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
    // Only the exit paths end the program; the window manager's close does nothing.
    if (!HasExited())
        event->ignore();
    else
        event->accept();
}

void CMainDlg::StopWorkers() {
    // Release every worker waiting for this window first, then stop the runs: a run's
    // worker may be blocked in a send that the UI thread would otherwise have to answer.
    // Also stops the update check's transfer and every dialog command; their threads are the
    // bridge's, which waits for them when it goes.
    m_bridge->Close();
    if (m_manager) {
        m_manager->SetNotifyWindow(nullptr);
        m_manager->SetMessageBox(nullptr);
    }
    if (m_account)
        m_account->SetNotifyWindow(nullptr);
    if (m_manager)
        m_manager->Shutdown();
    // The login workers' transfers are aborted and their pause ends; nothing is sent after.
    if (m_account)
        m_account->Shutdown();
}

void CMainDlg::ExitApp(int code) {
    if (HasExited())
        return;
    m_exitCode = code;
    emit exiting();
    m_balloonTimer.stop();
    m_newsTimer.stop();
    StopWorkers();
    if (m_tray)
        m_tray->hide();
    close();
    emit exited(code);
}

} // namespace zentavo::ui
