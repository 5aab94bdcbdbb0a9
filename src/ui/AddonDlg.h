#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "addons/AddonEntry.h"

class QAction;
class QMenu;
class QPoint;
class QProgressBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace zentavo {
class CUpdateManager;
}

namespace zentavo::ui {

class CTransparentLabel;
class CUiBridge;
class CUiTask;
class CUiNotifyTarget;

// The add-on manager: the server's catalog with each add-on's state, ticks, and install,
// update or removal of the ticked add-ons. While it is open it receives the manager's run
// messages; a run still under way when it closes goes on and reports to whoever takes the
// messages next. Every control's object name is its id ("1028").
class CAddonDlg : public QDialog {
    Q_OBJECT
public:
    // The dialog's message target is the bridge's: the manager's worker may still hold it
    // after the dialog has gone.
    CAddonDlg(CUiBridge& bridge, CUpdateManager& manager, QWidget* parent);
    // Stops taking run messages and waits for a send to the dialog that is under way.
    ~CAddonDlg() override;

    // A run message, on the UI thread.
    std::intptr_t OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // What a row shows, kept with the row: the manager's catalog may change under it (a run
    // that starts later replaces it on the worker thread).
    static AddonEntry RowEntry(const QTreeWidgetItem* row);
    static bool RowTicked(const QTreeWidgetItem* row);

    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildControls();
    void FillList(const std::vector<AddonEntry>& catalog);
    void TickRows(int button);
    void Install();
    void Remove();
    // The rows' context menu: "回滚到上一版本", enabled for an add-on whose previous version
    // an update kept. The rollback runs on a thread of the bridge, then the list is fetched
    // again.
    void ShowRowMenu(const QPoint& at);
    void RollBack(const std::string& name);
    void StopMessages();
    std::vector<QTreeWidgetItem*> Rows() const;

    CUpdateManager& m_manager;
    CUiNotifyTarget* m_notify = nullptr;
    QTreeWidget* m_list = nullptr;
    CTransparentLabel* m_status = nullptr;
    QProgressBar* m_progress = nullptr;
    QMenu* m_rowMenu = nullptr;
    QAction* m_rollbackAction = nullptr;
    std::string m_menuName; // the add-on of the row the menu was opened on
    CUiTask* m_rollbackTask = nullptr;
    QString m_afterRefresh; // the status the next catalog shows instead of its own
};

} // namespace zentavo::ui
