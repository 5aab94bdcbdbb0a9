/*
 * A dialog that lists the cloud backups of user data and runs commands on them: reload, delete,
 * download and restore, undo the last restore, and restore from an earlier version. Every entry
 * point returns early while m_task is running and then hands StartCommand a function. That
 * function runs with a CUiTask::Worker and returns a Completion, which updates the dialog and
 * turns the buttons back on. m_backups holds the backups in the same order as the list's rows, so
 * SelectedRow indexes it directly. Paths and backups are copied on the UI thread before a command
 * starts.
 */
#include "ui/DownloadDlg.h"

#include <memory>
#include <optional>

#include <QAction>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "backup/BackupArchive.h"
#include "backup/BackupRestore.h"
#include "backup/CloudClientStorage.h"
#include "backup/RestoreUndo.h"
#include "cloud/CloudAccount.h"
#include "settings/AppContext.h"
#include "ui/DialogLayout.h"
#include "ui/MessageBoxes.h"
#include "ui/ResourceIds.h"
#include "ui/TaskCloudStorage.h"

namespace zentavo::ui {

namespace {

// Each column gives its title, width and alignment. The four entries match the count at the end of
// kLayout.
constexpr CBackupDlgBase::Column kColumns[4] = {{"大区", 100, Qt::AlignLeft},
                                                {"服务器", 80, Qt::AlignHCenter},
                                                {"角色名", 120, Qt::AlignHCenter},
                                                {"时间", 120, Qt::AlignHCenter}};

// The button ids are listed as refresh, delete, download, so Button(0), Button(1) and Button(2) in
// the constructor refer to them in that order.
const CBackupDlgBase::Layout kLayout = {
    ids::kDownloadDialog,
    "配置下载",
    "请选择需要下载的配置，然后点击下载。",
    313,
    183,
    ids::kBackupDownloadProgress,
    {ids::kBackupRefreshButton, ids::kBackupDeleteButton, ids::kBackupDownloadButton},
    {"刷新", "删除", "下载"},
    kColumns,
    4};

} // namespace

CDownloadDlg::CDownloadDlg(CUiBridge& bridge, CAppContext& context, CloudAccount& account,
                           QWidget* parent)
    : CBackupDlgBase(bridge, kLayout, parent), m_context(context), m_account(account),
      m_userData(context.GetCurrentGamePath() / "userdata") {
    fit::TimeColumnLast(*m_list);
    connect(Button(0), &QPushButton::clicked, this, &CDownloadDlg::Load);
    connect(Button(1), &QPushButton::clicked, this, &CDownloadDlg::Delete);
    connect(Button(2), &QPushButton::clicked, this, &CDownloadDlg::Download);
    // The two context-menu actions are made once and reused. Whether each is enabled is decided
    // again every time the menu opens.
    m_undoAction = new QAction(QString::fromUtf8("撤销上次还原"), this);
    m_undoAction->setObjectName("undoRestore");
    connect(m_undoAction, &QAction::triggered, this, &CDownloadDlg::UndoRestore);
    m_historyAction = new QAction(QString::fromUtf8("历史版本"), this);
    m_historyAction->setObjectName("history");
    connect(m_historyAction, &QAction::triggered, this, &CDownloadDlg::ShowHistory);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, &CDownloadDlg::ShowListMenu);
    // The list is loaded as soon as the dialog is built.
    Load();
}

// The commands read only their own copies; `this` is used by their completions alone, which
// run on the UI thread while the dialog lives.

void CDownloadDlg::Load() {
    if (m_task->IsRunning())
        return;
    // The client is captured by reference, so the account must outlive the command.
    CloudClient& client = m_account.GetClient();
    StartCommand([this, &client](CUiTask::Worker& worker) {
        CloudClientStorage clientStorage(client);
        CTaskCloudStorage storage(clientStorage, worker);
        // The shared pointer carries the result from the command into the completion. An empty
        // optional means the listing failed.
        auto backups = std::make_shared<std::optional<std::vector<UserDataBackup>>>(
            LoadBackupList(storage, worker));
        return CUiTask::Completion([this, backups] {
            if (!*backups)
                return; // the buttons stay off and the old rows stay: only closing is left
            // m_backups is replaced as a whole, and the rows are filled in the same order so that
            // row indexes keep matching it.
            m_backups = std::move(**backups);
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
    if (row < 0 || m_task->IsRunning())
        return;
    // Restore takes the backup by reference, but its command captures its own copy.
    Restore(m_backups[static_cast<std::size_t>(row)]);
}

void CDownloadDlg::Restore(const UserDataBackup& backup) {
    if (m_task->IsRunning())
        return;
    // The work folder is used as the staging folder passed to RestoreBackup, and the undo root
    // comes from the context's staging folder. Both are read here, on the UI thread.
    const std::filesystem::path staging = m_context.GetWorkFolder();
    const std::filesystem::path undoRoot = UndoRootOf(m_context.GetStagingFolder());
    const std::filesystem::path userData = m_userData;
    CloudClient& client = m_account.GetClient();
    StartCommand([this, &client, backup, userData, staging, undoRoot](CUiTask::Worker& worker) {
        CloudClientStorage clientStorage(client);
        CTaskCloudStorage storage(clientStorage, worker);
        // Settles a restore that was cut short first, under the same lock. A stop ends the
        // download at its next progress report (nothing is written then); an install that
        // has begun is not stopped: it ends whole or, cut short by the end of the process,
        // is settled by its journal the next time.
        RestoreBackup(storage, backup, userData, staging, worker,
                      &worker.Progress(CUiTask::Pair::Download), nullptr, undoRoot);
        return CUiTask::Completion([this] { SetButtonsEnabled(true); });
    });
}

void CDownloadDlg::ShowListMenu(const QPoint& at) {
    // The row under the pointer is the one the menu is about.
    if (QTreeWidgetItem* item = m_list->itemAt(at))
        m_list->setCurrentItem(item);
    // Undo works only on local files, so it needs just a selected row and an idle worker.
    m_undoAction->setEnabled(SelectedRow() >= 0 && !m_task->IsRunning());
    // The history needs the cloud: like the buttons, only with a loaded list.
    m_historyAction->setEnabled(Button(2)->isEnabled() && SelectedRow() >= 0 &&
                                !m_task->IsRunning());
    QMenu menu(this);
    menu.addAction(m_undoAction);
    menu.addAction(m_historyAction);
    // The requested point is in the viewport's coordinates, so it is mapped from the viewport to
    // place the menu under the pointer.
    menu.exec(m_list->viewport()->mapToGlobal(at));
}

void CDownloadDlg::UndoRestore() {
    const int row = SelectedRow();
    if (row < 0 || m_task->IsRunning())
        return;
    // The backup is copied because the command must not read m_backups, which the UI thread may
    // replace.
    const UserDataBackup backup = m_backups[static_cast<std::size_t>(row)];
    const std::filesystem::path undoRoot = UndoRootOf(m_context.GetStagingFolder());
    const std::filesystem::path userData = m_userData;
    StartCommand([this, backup, userData, undoRoot](CUiTask::Worker& worker) {
        // The restore to undo is identified by the backup's region, server and role, not by its
        // name.
        UndoLastCharacterRestore(undoRoot, userData, backup.region, backup.server, backup.role,
                                 worker);
        return CUiTask::Completion([this] { SetButtonsEnabled(true); });
    });
}

void CDownloadDlg::Delete() {
    const int row = SelectedRow();
    if (row < 0 || m_task->IsRunning())
        return;
    // Asked here, before the worker starts: a question needs the UI thread.
    if (ShowMessageBox(this, QMessageBox::Question, "你确定要删除选中的用户数据吗？", "删除确认",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    const UserDataBackup backup = m_backups[static_cast<std::size_t>(row)];
    CloudClient& client = m_account.GetClient();
    // The completion removes the same index from m_backups and from the list, which keeps the two
    // aligned.
    StartCommand([this, &client, backup, row](CUiTask::Worker& worker) {
        CloudClientStorage clientStorage(client);
        CTaskCloudStorage storage(clientStorage, worker);
        const bool deleted = DeleteBackup(storage, backup, worker);
        return CUiTask::Completion([this, row, deleted] {
            if (deleted) {
                m_backups.erase(m_backups.begin() + row);
                // takeTopLevelItem only detaches the row, so the item has to be deleted here.
                delete m_list->takeTopLevelItem(row);
            }
            SetButtonsEnabled(true);
        });
    });
}

void CDownloadDlg::ShowHistory() {
    const int row = SelectedRow();
    if (row < 0 || m_task->IsRunning())
        return;
    const UserDataBackup backup = m_backups[static_cast<std::size_t>(row)];
    CloudClient& client = m_account.GetClient();
    StartCommand([this, &client, backup](CUiTask::Worker& worker) {
        CloudClientStorage clientStorage(client);
        CTaskCloudStorage storage(clientStorage, worker);
        worker.SetStatus("开始加载历史版本...");
        // An empty optional means loading failed, and an empty vector means the backup has no
        // older versions. Each case sets its own status.
        auto versions = std::make_shared<std::optional<std::vector<BackupVersion>>>(
            ListBackupVersions(storage, backup.name));
        if (!*versions)
            worker.SetStatus("历史版本加载失败！");
        else if ((*versions)->empty())
            worker.SetStatus("这个配置没有历史版本。");
        else
            worker.SetStatus("历史版本加载完成。");
        return CUiTask::Completion([this, backup, versions] {
            SetButtonsEnabled(true);
            // The chooser opens only when at least one version exists, so it always has a row to
            // preselect.
            if (*versions && !(*versions)->empty())
                ChooseVersion(backup, **versions);
        });
    });
}

void CDownloadDlg::ChooseVersion(const UserDataBackup& backup,
                                 const std::vector<BackupVersion>& versions) {
    // The chooser is deleted once it closes, and open() shows it without blocking this dialog's
    // event handling.
    auto* chooser = new QDialog(this);
    chooser->setObjectName("history");
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowTitle("历史版本");
    auto* layout = new QVBoxLayout(chooser);
    layout->addWidget(new QLabel(QString::fromStdString(backup.server + " " + backup.role +
                                                        "：请选择要还原的版本（UTC 时间）。"),
                                 chooser));
    auto* list = new QTreeWidget(chooser);
    list->setObjectName("versions");
    list->setRootIsDecorated(false);
    list->setHeaderLabels({"时间", "大小"});
    // Newest first, as a player looks for the copy from just before.
    for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
        const QString t = QString::fromStdString(it->time);
        // A stamp of the form YYYYMMDD?hhmmss is shown as YYYY-MM-DD hh:mm:ss. The ninth character
        // is skipped.
        const QString shown = t.mid(0, 4) + "-" + t.mid(4, 2) + "-" + t.mid(6, 2) + " " +
                              t.mid(9, 2) + ":" + t.mid(11, 2) + ":" + t.mid(13, 2);
        auto* item = new QTreeWidgetItem(list, {shown, QString::number(it->size) + " 字节"});
        // The raw stamp is kept on the row so that the chosen version can be matched exactly on
        // accept.
        item->setData(0, Qt::UserRole, t);
    }
    // The top row, which is the newest version, starts selected.
    list->setCurrentItem(list->topLevelItem(0));
    list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox(chooser);
    QPushButton* restore = buttons->addButton("还原", QDialogButtonBox::AcceptRole);
    restore->setObjectName("restore");
    buttons->addButton("取消", QDialogButtonBox::RejectRole)->setObjectName("cancel");
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, chooser, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, chooser, &QDialog::accept);
    connect(list, &QTreeWidget::itemDoubleClicked, chooser, &QDialog::accept);
    connect(chooser, &QDialog::accepted, this, [this, backup, versions, list] {
        // Accepting with nothing selected does nothing.
        const QTreeWidgetItem* chosen = list->currentItem();
        if (!chosen)
            return;
        const std::string time = chosen->data(0, Qt::UserRole).toString().toStdString();
        for (const BackupVersion& version : versions) {
            if (version.time != time)
                continue;
            // When VersionBackup yields nothing, the dialog stays as it is. Restore itself
            // declines if a command is already running.
            if (auto kept = VersionBackup(backup.name, version))
                Restore(*kept);
            return;
        }
    });
    chooser->open();
}

} // namespace zentavo::ui
