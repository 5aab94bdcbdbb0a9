/*
 * Builds the login dialog from a control table, fills in the stored user name and keep-login
 * choice, and points the account's reports at a port opened on the UI bridge. The login button
 * checks both fields, marks the dialog busy and hands the credentials to the account's login
 * worker. The worker's answer comes back through OnMessage, which either shows the failure and
 * enables the button again, or calls the logged-in callback and accepts. While the dialog is busy
 * the close box is ignored, and Esc never closes it; Abandon closes the port and ends the dialog
 * either way.
 */
#include "ui/LoginDlg.h"
#include "ui/ResourceIds.h"

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "cloud/CloudAccount.h"
#include "ui/MessageBoxes.h"
#include "ui/Placement.h"
#include "ui/UiBridge.h"
#include "ui/UiNotifyTarget.h"
#include "ui/UrlOpener.h"

namespace zentavo::ui {

namespace {
// Entries with id -1 are static texts that the code never fetches again.
constexpr ControlSpec kLayout[] = {
    {ids::kDialogIcon, ControlKind::SmallIcon, "", 4, 13, 20, 20},
    {ids::kDialogStatus, ControlKind::Label, "Zentavo使用快盘平台存储数据，请使用快盘账号登录", 18,
     13, 193, 8},
    {-1, ControlKind::Label, "账号：", 17, 32, 25, 8},
    {ids::kAccountField, ControlKind::Edit, "", 45, 30, 124, 14},
    {-1, ControlKind::Label, "密码：", 17, 54, 25, 8},
    {ids::kPasswordField, ControlKind::Password, "", 45, 52, 124, 14},
    {ids::kRegisterLink, ControlKind::Link, "注册账号", 173, 33, 33, 8},
    {-1, ControlKind::Separator, "", 4, 72, 209, 1},
    {ids::kKeepLoginBox, ControlKind::CheckBox, "保存登录状态", 12, 81, 64, 10},
    {ids::kOkButton, ControlKind::Button, "登录", 152, 76, 54, 20, kDefault},
};
} // namespace

CLoginDlg::CLoginDlg(CUiBridge& bridge, CloudAccount& account,
                     std::function<void(const char*)> loggedIn, QWidget* parent)
    : QDialog(parent), m_account(account), m_loggedIn(std::move(loggedIn)) {
    setObjectName(ids::ObjectName(ids::kLoginDialog));
    setWindowTitle("用户登录");
    setModal(true);
    const DialogUnits du(font());
    setFixedSize(du.X(217), du.Y(104));

    const DialogControls controls = BuildControls(this, du, kLayout);
    m_name = controls.Get<QLineEdit>(ids::kAccountField);
    m_password = controls.Get<QLineEdit>(ids::kPasswordField);
    m_keepLogin = controls.Get<QCheckBox>(ids::kKeepLoginBox);
    m_login = controls.Get<QPushButton>(ids::kOkButton);

    const QString registration = QString::fromStdString(m_account.RegistrationUrl());
    auto* link = controls.Get<QLabel>(ids::kRegisterLink);
    // The anchor's target is the account's registration address, HTML-escaped so that quotes or
    // ampersands in it cannot break the markup; the visible words stay the table's text.
    link->setText(QString("<a href=\"%1\">%2</a>").arg(registration.toHtmlEscaped(), link->text()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // External opening is off, so activating the link goes only through OpenInBrowser in the
    // handler below.
    link->setOpenExternalLinks(false);
    link->setToolTip(registration);
    connect(link, &QLabel::linkActivated, this,
            [](const QString& url) { OpenInBrowser(QUrl(url)); });

    m_keepLogin->setChecked(m_account.KeepLogin());
    m_name->setText(QString::fromStdString(m_account.StoredUserName()));
    // Unticking forgets the stored pair for the next start only; this run stays logged in.
    connect(m_keepLogin, &QCheckBox::clicked, this,
            [this](bool checked) { m_account.SetKeepLogin(checked); });
    connect(m_login, &QPushButton::clicked, this, [this] { OnLogin(); });

    // The bridge keeps the target: the account's worker may still hold its address after the
    // dialog has gone.
    m_notify = &bridge.OpenPort(
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { return OnMessage(msg, w, l); });
    // From here until the port is closed, the account sends its login reports to this dialog
    // instead of the main window.
    m_account.SetNotifyWindow(m_notify);

    PlaceWindow(*this, parent);
}

CLoginDlg::~CLoginDlg() {
    // Whoever opened the dialog registers its own window again; a worker still sending here
    // is released with 0 and a later send answers 0.
    m_notify->Close();
}

void CLoginDlg::Abandon() {
    // The port is closed before the dialog ends, so a report still on its way is released instead
    // of reaching a dialog that is finishing; busy is cleared so IsBusy stops reporting a login.
    m_notify->Close();
    m_busy = false;
    done(QDialog::Rejected);
}

void CLoginDlg::SetBusy(bool busy) {
    m_busy = busy;
    m_login->setEnabled(!busy);
}

void CLoginDlg::OnLogin() {
    // A second click while the worker runs does nothing; SetBusy has also disabled the button.
    if (m_busy)
        return;
    const QString name = m_name->text();
    const QString password = m_password->text();
    if (name.isEmpty()) {
        ShowMessageBox(this, QMessageBox::Information, "账号不能为空。", "提示");
        return;
    }
    if (password.isEmpty()) {
        ShowMessageBox(this, QMessageBox::Information, "密码不能为空。", "提示");
        return;
    }
    // Busy is set before the worker starts, so even a very quick answer finds the dialog busy and
    // the close box held back.
    SetBusy(true);
    m_account.SetLoginCredentials(name.toStdString(), password.toStdString());
    m_account.StartLoginWorker();
}

std::intptr_t CLoginDlg::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t) {
    switch (msg) {
    case WM_LOGIN_FAIL: {
        // For a failure, wParam carries the message as a UTF-8 C string; a null pointer shows an
        // empty message.
        const char* text = reinterpret_cast<const char*>(wParam);
        ShowMessageBox(this, QMessageBox::Critical, QString::fromUtf8(text ? text : ""), "错误");
        SetBusy(false);
        break;
    }
    case WM_LOGIN_OK:
        // On success, wParam is passed to the callback as a C string; the callback runs first,
        // then busy is cleared before the dialog ends.
        if (m_loggedIn)
            m_loggedIn(reinterpret_cast<const char*>(wParam));
        m_busy = false;
        accept();
        break;
    default:
        break;
    }
    // Every message answers 0, whether it was handled or not.
    return 0;
}

void CLoginDlg::closeEvent(QCloseEvent* event) {
    // A login under way keeps the dialog open: its answer is about to come here.
    if (m_busy) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CLoginDlg::keyPressEvent(QKeyEvent* event) {
    // Esc does not close the dialog; only the close box does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace zentavo::ui
