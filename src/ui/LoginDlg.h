#pragma once

#include <cstdint>
#include <functional>

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace zentavo {
class CloudAccount;
}

namespace zentavo::ui {

class CUiBridge;
class CUiNotifyTarget;

// The login dialog: account name and password, "保存登录状态", the registration link. While
// it is open it receives the account's messages; the main window registers itself again once
// it has closed. Every control's id is its object name ("1051").
class CLoginDlg : public QDialog {
    Q_OBJECT
public:
    // `loggedIn` is the main window's logged-in routine, called with no user name when the
    // login has succeeded, just before the dialog closes.
    CLoginDlg(CUiBridge& bridge, CloudAccount& account, std::function<void(const char*)> loggedIn,
              QWidget* parent);
    ~CLoginDlg() override;

    bool IsBusy() const { return m_busy; }
    // The program quits: reports still on their way are released unhandled and the dialog
    // ends, busy or not.
    void Abandon();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnLogin();
    std::intptr_t OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void SetBusy(bool busy);

    CloudAccount& m_account;
    std::function<void(const char*)> m_loggedIn;
    CUiNotifyTarget* m_notify = nullptr;
    QPushButton* m_login = nullptr;
    QCheckBox* m_keepLogin = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_password = nullptr;
    bool m_busy = false; // from the login button to the failure report or the end
};

} // namespace zentavo::ui
