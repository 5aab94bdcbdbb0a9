#include "ui/UploadDlg.h"

#include <memory>

#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "backup/BackupUpload.h"
#include "backup/CloudClientStorage.h"
#include "cloud/CloudAccount.h"
#include "settings/AppContext.h"
#include "ui/MessageBoxes.h"
#include "ui/ResourceIds.h"
#include "ui/TaskCloudStorage.h"

namespace zentavo::ui {

namespace {

constexpr CBackupDlgBase::Column kColumns[5] = {{"账号", 120, Qt::AlignLeft},
                                                {"大区", 80, Qt::AlignHCenter},
                                                {"服务器", 80, Qt::AlignHCenter},
                                                {"角色名", 120, Qt::AlignHCenter},
                                                {"状态", 70, Qt::AlignHCenter}};

const CBackupDlgBase::Layout kLayout = {
    ids::kUploadDialog,
    "配置上传",
    "请选择需要上传的配置，然后点击上传。",
    343,
    183,
    ids::kBackupUploadProgress,
    {ids::kBackupRefreshButton, ids::kBackupDeleteButton, ids::kBackupUploadButton},
    {"刷新", "删除", "上传"},
    kColumns,
    5};

constexpr int kStateColumn = 4;

} // namespace

CUploadDlg::CUploadDlg(CUiBridge& bridge, CAppContext& context, CloudAccount& account,
                       QWidget* parent)
    : CBackupDlgBase(bridge, kLayout, parent), m_context(context), m_account(account),
      m_userData(context.GetCurrentGamePath() / "userdata") {
    connect(Button(0), &QPushButton::clicked, this, &CUploadDlg::Refresh);
    connect(Button(1), &QPushButton::clicked, this, &CUploadDlg::DeleteLocal);
    connect(Button(2), &QPushButton::clicked, this, &CUploadDlg::Upload);
    // A restore into the folder that was cut short is settled before its files are listed.
    RecoverInterruptedBackupRestore(m_userData);
    Refresh();
}

void CUploadDlg::Refresh() {
    if (m_task->IsRunning())
        return;
    m_items = ScanUserData(m_userData);
    std::vector<QStringList> rows;
    for (const UserDataItem& item : m_items)
        rows.push_back({QString::fromStdString(item.account),
                        QString::fromStdString(RegionShownFromLocal(item.region)),
                        QString::fromStdString(item.server), QString::fromStdString(item.role),
                        QString()});
    FillRows(rows);
}

void CUploadDlg::Upload() {
    const int row = SelectedRow();
    if (row < 0 || m_task->IsRunning())
        return;
    const UserDataItem item = m_items[static_cast<std::size_t>(row)];
    if (SettingsFilesOf(item).empty())
        return; // gone since the scan: nothing to say
    const std::filesystem::path staging = m_context.GetWorkFolder();
    CloudClient& client = m_account.GetClient();
    // The command reads only its own copies; `this` is used by the completion alone, which
    // runs on the UI thread while the dialog lives.
    StartCommand([this, &client, item, row, staging](CUiTask::Worker& worker) {
        CloudClientStorage clientStorage(client);
        CTaskCloudStorage storage(clientStorage, worker);
        // A stopped upload fails at its next progress report; the temporary archive is
        // deleted all the same and the service keeps nothing of a body it did not receive.
        const BackupUploadResult result =
            UploadBackup(storage, item, staging, worker, &worker.Progress(CUiTask::Pair::Upload));
        return CUiTask::Completion([this, row, result] {
            // Refresh and delete were disabled meanwhile: the row is still the item's.
            if (result == BackupUploadResult::Uploaded)
                if (QTreeWidgetItem* shown = m_list->topLevelItem(row))
                    shown->setText(kStateColumn, "已上传");
            SetButtonsEnabled(true);
        });
    });
}

void CUploadDlg::DeleteLocal() {
    const int row = SelectedRow();
    if (row < 0 || m_task->IsRunning())
        return;
    if (ShowMessageBox(this, QMessageBox::Question, "你确定要删除选中的用户数据吗？", "删除确认",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    if (DeleteLocalSettings(m_items[static_cast<std::size_t>(row)], *this)) {
        m_items.erase(m_items.begin() + row);
        delete m_list->takeTopLevelItem(row);
    }
}

} // namespace zentavo::ui
