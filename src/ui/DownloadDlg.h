#pragma once

#include <filesystem>
#include <vector>

#include "backup/BackupHistory.h"
#include "backup/BackupList.h"
#include "ui/BackupDlgBase.h"

class QAction;

namespace zentavo {
class CAppContext;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

// "配置下载": the backups in the player's cloud folder, each restored on request into the
// current edition's user-data folder or deleted from the cloud. The list is loaded when the
// dialog opens and on "刷新"; a failed load leaves the buttons off until it is opened again.
// Row n always shows backup n. Every control's id is its object name ("1041"). The list's
// context menu has "撤销上次还原" (the action "undoRestore"), which undoes the last restore of
// the selected row's character, and "历史版本" (the action "history"), which lists the
// selected backup's kept versions in a small dialog (object name "history"); choosing one
// restores it as "下载" does.
class CDownloadDlg : public CBackupDlgBase {
    Q_OBJECT
public:
    CDownloadDlg(CUiBridge& bridge, CAppContext& context, CloudAccount& account, QWidget* parent);

    const std::vector<UserDataBackup>& Backups() const { return m_backups; }

private:
    void Load();
    void Download();
    void Delete();
    void UndoRestore();
    void ShowListMenu(const QPoint& at);
    void ShowHistory();
    void ChooseVersion(const UserDataBackup& backup, const std::vector<BackupVersion>& versions);
    void Restore(const UserDataBackup& backup);

    CAppContext& m_context;
    CloudAccount& m_account;
    std::filesystem::path m_userData; // fixed when the dialog opens
    std::vector<UserDataBackup> m_backups;
    QAction* m_undoAction = nullptr;
    QAction* m_historyAction = nullptr;
};

} // namespace zentavo::ui
