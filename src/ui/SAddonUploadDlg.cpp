#include "ui/SAddonUploadDlg.h"
#include "ui/ResourceIds.h"

#include <memory>

#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "addons/RunMessages.h"
#include "addons/UpdateManager.h"
#include "backup/CloudClientStorage.h"
#include "cloud/CloudAccount.h"
#include "saves/SavesUpload.h"
#include "ui/TaskCloudStorage.h"
#include "ui/UiBridge.h"
#include "ui/UiNotifyTarget.h"

namespace zentavo::ui {

namespace {
constexpr int kFolderRole = Qt::UserRole;
constexpr int kFormalEdition = 0;
} // namespace

CSAddonUploadDlg::CSAddonUploadDlg(CUiBridge& bridge, CUpdateManager& manager,
                                   CloudAccount& account, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_account(account) {
    setObjectName(ids::ObjectName(ids::kAddonSaveUploadDialog));
    m_task = new CUiTask(bridge, this);
    m_controls = BuildSAddonPage(this, {"选择需要上传到服务器保存的插件，然后点击上传。",
                                        ids::kSaveUploadProgress, ids::kSaveUploadButton, "上传"});
    connect(m_controls.refresh, &QPushButton::clicked, this, &CSAddonUploadDlg::FillList);
    connect(m_controls.action, &QPushButton::clicked, this, &CSAddonUploadDlg::Upload);
    ShowTaskOnPage(*m_task, m_controls);
    connect(m_task, &CUiTask::failed, this, [this] { m_controls.refresh->setEnabled(true); });

    m_notify = &bridge.OpenPort([this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
        return OnMessage(msg, wParam, lParam);
    });
    if (!m_manager.IsBusy()) {
        // The catalog tells which add-ons are the maker's; the list waits for it.
        m_previous = m_manager.SetNotifyWindow(m_notify);
        m_registered = true;
        m_controls.status->SetText("正在获取插件数据...");
        m_manager.RefreshCatalog();
    } else if (m_manager.IsCatalogReady()) {
        // A run is installing: its catalog is there, the upload waits for a refresh.
        m_catalog = m_manager.CatalogSnapshot();
        FillList();
    }
    m_controls.action->setEnabled(false);
}

CSAddonUploadDlg::~CSAddonUploadDlg() {
    // A send under way finishes before Close returns; none reaches the page after it.
    GiveMessagesBack();
    m_notify->Close();
}

void CSAddonUploadDlg::Abandon() {
    m_task->Stop();
    GiveMessagesBack();
    m_notify->Close();
}

void CSAddonUploadDlg::GiveMessagesBack() {
    if (!m_registered)
        return;
    m_registered = false;
    INotifyTarget* current = m_manager.SetNotifyWindow(nullptr);
    // Someone else took the messages meanwhile: they keep them.
    m_manager.SetNotifyWindow(current == m_notify ? m_previous : current);
    m_previous = nullptr;
}

std::intptr_t CSAddonUploadDlg::OnMessage(unsigned msg, std::uintptr_t, std::intptr_t) {
    // The run's stages and progress are not shown here.
    if (msg != WM_CATALOG_READY)
        return 0;
    GiveMessagesBack();
    m_catalog = m_manager.CatalogSnapshot();
    FillList();
    m_controls.status->SetText("插件数据获取完成，选择需要上传的插件");
    return 0;
}

void CSAddonUploadDlg::FillList() {
    std::vector<std::string> catalogNames;
    for (const AddonEntry& entry : m_catalog)
        catalogNames.push_back(entry.name);
    const auto found =
        ScanSingleAddons(m_manager.Context().GetAddonFolder(kFormalEdition), catalogNames);

    QTreeWidget* list = m_controls.list;
    list->setUpdatesEnabled(false);
    list->clear();
    for (const SingleAddon& addon : found) {
        auto* row = new QTreeWidgetItem(list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromStdString(addon.title));
        row->setText(1, QString::fromStdString(addon.desc));
        row->setData(0, kFolderRole, QString::fromStdString(addon.name));
        row->setCheckState(0, Qt::Checked);
    }
    m_controls.action->setEnabled(!found.empty());
    list->setUpdatesEnabled(true);
    list->viewport()->update();
}

SingleAddon CSAddonUploadDlg::RowAddon(const QTreeWidgetItem* row) {
    return {row->data(0, kFolderRole).toString().toStdString(), row->text(0).toStdString(),
            row->text(1).toStdString()};
}

void CSAddonUploadDlg::Upload() {
    if (m_task->IsRunning())
        return;
    // Read on the UI thread: the worker gets its own copy of the choice.
    std::vector<SingleAddon> chosen;
    for (int i = 0; i < m_controls.list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_controls.list->topLevelItem(i);
        if (row->checkState(0) != Qt::Unchecked)
            chosen.push_back(RowAddon(row));
    }
    const auto addonFolder = m_manager.Context().GetAddonFolder(kFormalEdition);
    const auto workFolder = m_manager.Context().GetWorkFolder();
    CloudClient& client = m_account.GetClient();
    // The command reads only its own copies; `this` is used by the completion alone, which
    // runs on the UI thread while the page lives.
    const bool started = m_task->Start([this, chosen = std::move(chosen), addonFolder, workFolder,
                                        &client](CUiTask::Worker& worker) {
        CloudClientStorage clientCloud(client);
        CTaskCloudStorage cloud(clientCloud, worker);
        // A stop fails the transfer under way as a broken line would: the service keeps
        // nothing of a file it did not receive whole.
        UploadSingleAddons(cloud, addonFolder, chosen, workFolder, worker,
                           &worker.Progress(CUiTask::Pair::Upload));
        // The upload button waits for the next refresh.
        return CUiTask::Completion([this] { m_controls.refresh->setEnabled(true); });
    });
    if (started) {
        m_controls.action->setEnabled(false);
        m_controls.refresh->setEnabled(false);
    }
}

void CSAddonUploadDlg::showEvent(QShowEvent* event) {
    m_controls.action->setDefault(true);
    QWidget::showEvent(event);
}

} // namespace zentavo::ui
