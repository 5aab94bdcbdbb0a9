/*
 * Runs the download page's three commands as jobs on its single CUiTask: loading the saved list,
 * restoring the saved package, and undoing the last restore. Each command refuses to start while
 * the task runs. It copies the folders it needs on the UI thread and takes the account's cloud
 * client. It turns off the buttons only after Start has taken the job. Its completion, run on the
 * UI thread, decides which buttons come back on.
 */
#include "ui/SAddonDownloadDlg.h"
#include "ui/ResourceIds.h"

#include <memory>

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "backup/CloudClientStorage.h"
#include "backup/RestoreUndo.h"
#include "cloud/CloudAccount.h"
#include "saves/SavesDownload.h"
#include "settings/AppContext.h"
#include "ui/TaskCloudStorage.h"
#include "ui/UiBridge.h"

namespace zentavo::ui {

namespace {
// The edition index given to GetAddonFolder; this page handles only the formal edition's add-on
// folder.
constexpr int kFormalEdition = 0;
} // namespace

CSAddonDownloadDlg::CSAddonDownloadDlg(CUiBridge& bridge, CAppContext& context,
                                       CloudAccount& account, QWidget* parent)
    : QWidget(parent), m_context(context), m_account(account) {
    setObjectName(ids::ObjectName(ids::kAddonSaveDownloadDialog));
    m_task = new CUiTask(bridge, this);
    m_controls =
        BuildSAddonPage(this, {"点击下载，将从服务器下载你保存的单体插件，然后进行安装。",
                               ids::kSaveDownloadProgress, ids::kSaveDownloadButton, "下载"});
    connect(m_controls.refresh, &QPushButton::clicked, this, &CSAddonDownloadDlg::Load);
    connect(m_controls.action, &QPushButton::clicked, this, &CSAddonDownloadDlg::Download);
    // Download stays off until a load finishes with at least one add-on in the list.
    m_controls.action->setEnabled(false);
    ShowTaskOnPage(*m_task, m_controls);
    // A failed job brings back only refresh; the download button stays off until a later load
    // shows add-ons.
    connect(m_task, &CUiTask::failed, this, [this] { m_controls.refresh->setEnabled(true); });
    m_undoAction = new QAction(QString::fromUtf8("撤销上次还原"), this);
    m_undoAction->setObjectName("undoRestore");
    connect(m_undoAction, &QAction::triggered, this, &CSAddonDownloadDlg::UndoRestore);
    m_controls.list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_controls.list, &QTreeWidget::customContextMenuRequested, this,
            &CSAddonDownloadDlg::ShowListMenu);
}

void CSAddonDownloadDlg::ShowListMenu(const QPoint& at) {
    // Checked each time the menu opens, because a command may have started or ended since it last
    // opened.
    m_undoAction->setEnabled(!m_task->IsRunning());
    QMenu menu(this);
    menu.addAction(m_undoAction);
    menu.exec(m_controls.list->viewport()->mapToGlobal(at));
}

void CSAddonDownloadDlg::UndoRestore() {
    if (m_task->IsRunning())
        return;
    const auto addonFolder = m_context.GetAddonFolder(kFormalEdition);
    const auto undoRoot = UndoRootOf(m_context.GetStagingFolder());
    // Kept so that the completion puts the download button back as it was before the undo, instead
    // of judging from the list.
    const bool actionOn = m_controls.action->isEnabled();
    const bool started =
        m_task->Start([this, addonFolder, undoRoot, actionOn](CUiTask::Worker& worker) {
            UndoLastSavesRestore(undoRoot, addonFolder, worker);
            return CUiTask::Completion([this, actionOn] {
                m_controls.refresh->setEnabled(true);
                m_controls.action->setEnabled(actionOn);
            });
        });
    // If Start does not take the job, the buttons keep their present state.
    if (!started)
        return;
    m_controls.refresh->setEnabled(false);
    m_controls.action->setEnabled(false);
}

void CSAddonDownloadDlg::LoadOnce() {
    if (!m_loaded)
        Load();
}

// The commands read only their own copies; `this` is used by their completions alone, which
// run on the UI thread while the page lives.

void CSAddonDownloadDlg::Load() {
    if (m_task->IsRunning())
        return;
    CloudClient& client = m_account.GetClient();
    const bool started = m_task->Start([this, &client](CUiTask::Worker& worker) {
        CloudClientStorage clientCloud(client);
        CTaskCloudStorage cloud(clientCloud, worker);
        // Held through a pointer to const, so the completion carries the list without copying its
        // entries.
        auto saved = std::make_shared<const SavedAddonList>(LoadSavedAddonList(cloud, worker));
        return CUiTask::Completion([this, saved] {
            QTreeWidget* list = m_controls.list;
            // Painting stops while the rows are added and comes back with a single repaint
            // afterwards.
            list->setUpdatesEnabled(false);
            for (const SavedAddon& addon : saved->addons) {
                auto* row = new QTreeWidgetItem(list);
                row->setText(0, QString::fromStdString(addon.name));
                row->setText(1, QString::fromStdString(addon.desc));
            }
            // Set only when a list file was really read; a load that read none lets LoadOnce try
            // again the next time the tab is chosen.
            if (saved->loaded)
                m_loaded = true;
            // The package is worth downloading once the list shows something of it.
            m_controls.action->setEnabled(!saved->addons.empty());
            list->setUpdatesEnabled(true);
            list->viewport()->update();
            m_controls.refresh->setEnabled(true);
        });
    });
    if (!started)
        return;
    m_controls.refresh->setEnabled(false);
    m_controls.action->setEnabled(false);
    // The old rows are cleared only after the job has started, so a refused start leaves the shown
    // list as it was. The completion then adds to an empty list.
    m_controls.list->clear();
}

void CSAddonDownloadDlg::Download() {
    if (m_task->IsRunning())
        return;
    const auto addonFolder = m_context.GetAddonFolder(kFormalEdition);
    const auto workFolder = m_context.GetWorkFolder();
    const auto undoRoot = UndoRootOf(m_context.GetStagingFolder());
    CloudClient& client = m_account.GetClient();
    const bool started =
        m_task->Start([this, addonFolder, workFolder, undoRoot, &client](CUiTask::Worker& worker) {
            // A restore that was cut short is settled before the next one begins.
            RecoverInterruptedSavesRestore(addonFolder);
            CloudClientStorage clientCloud(client);
            CTaskCloudStorage cloud(clientCloud, worker);
            // A stop ends the download at its next progress report, before anything is
            // installed; an install that has begun ends whole.
            RestoreSingleAddons(cloud, addonFolder, workFolder, worker,
                                &worker.Progress(CUiTask::Pair::Download), nullptr, undoRoot);
            // The download button waits for the list to be loaded again.
            return CUiTask::Completion([this] { m_controls.refresh->setEnabled(true); });
        });
    if (!started)
        return;
    m_controls.refresh->setEnabled(false);
    m_controls.action->setEnabled(false);
}

void CSAddonDownloadDlg::showEvent(QShowEvent* event) {
    // This runs each time the page is shown, so switching tabs makes this page's button the
    // dialog's default.
    m_controls.action->setDefault(true);
    QWidget::showEvent(event);
}

} // namespace zentavo::ui
