#pragma once

#include <filesystem>
#include <vector>

#include "backup/UserDataScan.h"
#include "ui/BackupDlgBase.h"

namespace zentavo {
class CAppContext;
class CloudAccount;
} // namespace zentavo

namespace zentavo::ui {

// "配置上传": the characters whose settings the current edition's game folder holds, each
// uploaded on request as a backup to the player's cloud folder, or its local settings
// deleted. Row n always shows item n. Every control's id is its object name ("1041").
class CUploadDlg : public CBackupDlgBase {
    Q_OBJECT
public:
    CUploadDlg(CUiBridge& bridge, CAppContext& context, CloudAccount& account, QWidget* parent);

    const std::vector<UserDataItem>& Items() const { return m_items; }

private:
    void Refresh();
    void Upload();
    void DeleteLocal();

    CAppContext& m_context;
    CloudAccount& m_account;
    std::filesystem::path m_userData; // fixed when the dialog opens
    std::vector<UserDataItem> m_items;
};

} // namespace zentavo::ui
