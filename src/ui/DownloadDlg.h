#pragma once

#include <filesystem>
#include <vector>

#include "backup/BackupHistory.h"
#include "backup/BackupList.h"
#include "ui/BackupDlgBase.h"

namespace zentavo {
class CUpdateManager;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

// "配置下载": the backups in the player's cloud folder, each restored on request into the
// current edition's user-data folder or deleted from the cloud. The list is loaded when the
// dialog opens and on "刷新"; a failed load leaves the buttons off until it is opened again.
// The list's context menu offers the selected backup's history ("历史版本").
// Row n always shows backup n. Every control's id is its object name ("1041").
class CDownloadDlg : public CBackupDlgBase {
    Q_OBJECT
public:
    CDownloadDlg(CUiBridge& bridge, CUpdateManager& manager, CloudAccount& account,
                 QWidget* parent);

    const std::vector<UserDataBackup>& Backups() const { return m_backups; }

private:
    void Load();
    void Download();
    void Delete();
    // The list's context menu: "历史版本" lists the selected backup's kept versions in a
    // small dialog (object name "history"); choosing one restores it as "下载" does.
    void ShowContextMenu(const QPoint& at);
    void ShowHistory();
    void ChooseVersion(const UserDataBackup& backup, const std::vector<BackupVersion>& versions);
    void Restore(const UserDataBackup& backup);

    CUpdateManager& m_manager;
    CloudAccount& m_account;
    std::filesystem::path m_userData; // fixed when the dialog opens
    std::vector<UserDataBackup> m_backups;
};

} // namespace zentavo::ui
