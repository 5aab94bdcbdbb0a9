#pragma once

#include <QWidget>

#include "ui/SAddonPage.h"

class QAction;

namespace zentavo {
class CAppContext;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

class CUiBridge;

// The add-on save dialog's second page, "插件下载": the add-ons of the saved list file, and
// the saved package installed into the formal edition's add-on folder. Nothing is loaded
// until the page is first shown. Every control's id is its object name. The list's context
// menu has "撤销上次还原" (the action "undoRestore"), which undoes the last restore of the
// saved package.
class CSAddonDownloadDlg : public QWidget {
    Q_OBJECT
public:
    CSAddonDownloadDlg(CUiBridge& bridge, CAppContext& context, CloudAccount& account,
                       QWidget* parent);

    bool IsBusy() const { return m_task->IsBusy(); }
    CUiTask& Task() const { return *m_task; }
    // Once a list file has been read and shown.
    bool IsLoaded() const { return m_loaded; }
    // Loads the saved list unless one has been shown already (the tab's first selection).
    void LoadOnce();
    // Loads it whatever was shown before ("刷新").
    void Load();
    // The program quits: the command under way is stopped and changes nothing more.
    void Abandon() { m_task->Stop(); }

protected:
    // The shown page's button is the dialog's default one (a dialog has one at a time).
    void showEvent(QShowEvent* event) override;

private:
    void Download();
    void UndoRestore();
    void ShowListMenu(const QPoint& at);

    CAppContext& m_context;
    CloudAccount& m_account;
    CUiTask* m_task = nullptr;
    SAddonPageControls m_controls;
    bool m_loaded = false;
    QAction* m_undoAction = nullptr;
};

} // namespace zentavo::ui
