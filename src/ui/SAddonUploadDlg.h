#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QWidget>

#include "addons/AddonEntry.h"
#include "saves/SingleAddonScan.h"
#include "ui/SAddonPage.h"

class QTreeWidgetItem;

namespace zentavo {
class CUpdateManager;
class CloudAccount;
class INotifyTarget;
} // namespace zentavo

namespace zentavo::ui {

class CUiBridge;
class CUiNotifyTarget;

// The add-on save dialog's first page, "插件上传": the formal edition's add-ons that are not
// in the maker's catalog, ticked, packed and saved to the cloud folder in place of the
// previous save. While it waits for the catalog it asked for, it takes the manager's run
// messages, and gives them back to the window that had them once the catalog is there (or
// when the page goes). Every control's id is its object name.
class CSAddonUploadDlg : public QWidget {
    Q_OBJECT
public:
    // The page's message target is the bridge's: it outlives every send of the manager's
    // worker, closed once the page no longer takes the messages.
    CSAddonUploadDlg(CUiBridge& bridge, CUpdateManager& manager, CloudAccount& account,
                     QWidget* parent);
    ~CSAddonUploadDlg() override;

    bool IsBusy() const { return m_task->IsBusy(); }
    CUiTask& Task() const { return *m_task; }
    // The program quits: the upload is stopped and the page takes no more messages.
    void Abandon();

    // A run message of the manager, on the UI thread.
    std::intptr_t OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

    // The add-on a row stands for (its folder name is kept with the row).
    static SingleAddon RowAddon(const QTreeWidgetItem* row);

protected:
    // The shown page's button is the dialog's default one (a dialog has one at a time).
    void showEvent(QShowEvent* event) override;

private:
    void FillList();
    void Upload();
    void GiveMessagesBack();

    CUpdateManager& m_manager;
    CloudAccount& m_account;
    CUiTask* m_task = nullptr;
    SAddonPageControls m_controls;
    CUiNotifyTarget* m_notify = nullptr;
    INotifyTarget* m_previous = nullptr;
    bool m_registered = false;
    std::vector<AddonEntry> m_catalog; // the catalog copy; its names are not single add-ons
};

} // namespace zentavo::ui
