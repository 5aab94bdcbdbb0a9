#include "ui/DownloadDlg.h"

#include <memory>
#include <optional>

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "addons/UpdateManager.h"
#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "backup/CloudClientStorage.h"
#include "cloud/CloudAccount.h"
#include "ui/MessageBoxes.h"

namespace zentavo::ui {

namespace {

constexpr CBackupDlgBase::Column kColumns[4] = {{"大区", 100, Qt::AlignLeft},
                                                {"服务器", 80, Qt::AlignHCenter},
                                                {"角色名", 120, Qt::AlignHCenter},
                                                {"时间", 120, Qt::AlignHCenter}};

const CBackupDlgBase::Layout kLayout = {"236",
                                        "配置下载",
                                        "请选择需要下载的配置，然后点击下载。",
                                        313,
                                        183,
                                        "1046",
                                        {"1044", "1045", "1006"},
                                        {"刷新", "删除", "下载"},
                                        kColumns,
                                        4};

} // namespace

CDownloadDlg::CDownloadDlg(CUpdateManager& manager, CloudAccount& account, QWidget* parent)
    : CBackupDlgBase(kLayout, parent), m_manager(manager), m_account(account),
      m_userData(manager.GetCurrentGamePath() / "userdata") {
    // The service's time ("2026-12-14 12:55:00") needs more than its 120 pixels in a font
    // wider than the one the widths were made for: the last column takes the list's rest.
    m_list->header()->setStretchLastSection(true);
    connect(Button(0), &QPushButton::clicked, this, &CDownloadDlg::Load);
    connect(Button(1), &QPushButton::clicked, this, &CDownloadDlg::Delete);
    connect(Button(2), &QPushButton::clicked, this, &CDownloadDlg::Download);
    Load();
}

void CDownloadDlg::Load() {
    if (IsBusy())
        return;
    SetButtonsEnabled(false);
    m_worker.Start([this] {
        CloudClientStorage storage(m_account.GetClient());
        std::optional<std::vector<UserDataBackup>> backups = LoadBackupList(storage, *this);
        if (!backups)
            return; // the buttons stay off and the old rows stay: only closing is left
        m_worker.OnUi([this, &backups] {
            m_backups = std::move(*backups);
            std::vector<QStringList> rows;
            for (const UserDataBackup& backup : m_backups)
                rows.push_back({QString::fromStdString(RegionShownFromRemote(backup.region)),
                                QString::fromStdString(backup.server),
                                QString::fromStdString(backup.role),
                                QString::fromStdString(backup.time)});
            FillRows(rows);
            SetButtonsEnabled(true);
        });
    });
}

void CDownloadDlg::Download() {
    const int row = SelectedRow();
    if (row < 0 || IsBusy())
        return;
    const UserDataBackup backup = m_backups[static_cast<std::size_t>(row)];
    SetButtonsEnabled(false);
    auto progress =
        std::make_shared<CBarProgress>(m_worker, m_progress, CBarProgress::Pair::Download);
    const std::filesystem::path staging = m_manager.GetWorkFolder();
    m_worker.Start([this, backup, progress, staging] {
        CloudClientStorage storage(m_account.GetClient());
        // Settles a restore that was cut short first, under the same lock.
        RestoreBackup(storage, backup, m_userData, staging, *this, progress.get());
        m_worker.OnUi([this] { SetButtonsEnabled(true); });
    });
}

void CDownloadDlg::Delete() {
    const int row = SelectedRow();
    if (row < 0 || IsBusy())
        return;
    // Asked here, before the worker starts: a question needs the UI thread.
    if (ShowMessageBox(this, QMessageBox::Question, "你确定要删除选中的用户数据吗？", "删除确认",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const UserDataBackup backup = m_backups[static_cast<std::size_t>(row)];
    SetButtonsEnabled(false);
    m_worker.Start([this, backup, row] {
        CloudClientStorage storage(m_account.GetClient());
        const bool deleted = DeleteBackup(storage, backup, *this);
        m_worker.OnUi([this, row, deleted] {
            if (deleted) {
                m_backups.erase(m_backups.begin() + row);
                delete m_list->takeTopLevelItem(row);
            }
            SetButtonsEnabled(true);
        });
    });
}

} // namespace zentavo::ui
