#include "ui/SAddonDownloadDlg.h"

#include <memory>

#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "addons/UpdateManager.h"
#include "backup/CloudClientStorage.h"
#include "cloud/CloudAccount.h"
#include "saves/SavesDownload.h"

namespace zentavo::ui {

namespace {
constexpr int kFormalEdition = 0;
} // namespace

CSAddonDownloadDlg::CSAddonDownloadDlg(CUpdateManager& manager, CloudAccount& account,
                                       QWidget* parent)
    : QWidget(parent), m_manager(manager), m_account(account) {
    setObjectName("241");
    m_worker = new CDialogWorker(this);
    m_controls = BuildSAddonPage(
        this, {"点击下载，将从服务器下载你保存的单体插件，然后进行安装。", 1046, 1006, "下载"});
    connect(m_controls.refresh, &QPushButton::clicked, this, &CSAddonDownloadDlg::Load);
    connect(m_controls.action, &QPushButton::clicked, this, &CSAddonDownloadDlg::Download);
    m_controls.action->setEnabled(false);
}

CSAddonDownloadDlg::~CSAddonDownloadDlg() {
    // The command's thread ends before the page's members go.
    delete m_worker;
    m_worker = nullptr;
}

void CSAddonDownloadDlg::LoadOnce() {
    if (!m_loaded)
        Load();
}

void CSAddonDownloadDlg::Load() {
    if (m_worker->IsRunning())
        return;
    m_controls.refresh->setEnabled(false);
    m_controls.action->setEnabled(false);
    m_controls.list->clear();
    auto status = std::make_shared<CStatusLabelSink>(*m_worker, m_controls.status);
    CloudClient& client = m_account.GetClient();
    m_worker->Start([this, worker = m_worker, status, &client] {
        CloudClientStorage cloud(client);
        const SavedAddonList saved = LoadSavedAddonList(cloud, *status);
        worker->OnUi([this, &saved] {
            QTreeWidget* list = m_controls.list;
            list->setUpdatesEnabled(false);
            for (const SavedAddon& addon : saved.addons) {
                auto* row = new QTreeWidgetItem(list);
                row->setText(0, QString::fromStdString(addon.name));
                row->setText(1, QString::fromStdString(addon.desc));
            }
            if (saved.loaded)
                m_loaded = true;
            // The package is worth downloading once the list shows something of it.
            m_controls.action->setEnabled(!saved.addons.empty());
            list->setUpdatesEnabled(true);
            list->viewport()->update();
            m_controls.refresh->setEnabled(true);
        });
    });
}

void CSAddonDownloadDlg::Download() {
    if (m_worker->IsRunning())
        return;
    const auto addonFolder = m_manager.GetAddonFolder(kFormalEdition);
    const auto workFolder = m_manager.GetWorkFolder();
    m_controls.refresh->setEnabled(false);
    m_controls.action->setEnabled(false);
    auto status = std::make_shared<CStatusLabelSink>(*m_worker, m_controls.status);
    auto bar = std::make_shared<CBarProgress>(*m_worker, m_controls.progress,
                                              CBarProgress::Pair::Download);
    CloudClient& client = m_account.GetClient();
    m_worker->Start([this, worker = m_worker, status, bar, addonFolder, workFolder, &client] {
        // A restore that was cut short is settled before the next one begins.
        RecoverInterruptedSavesRestore(addonFolder);
        CloudClientStorage cloud(client);
        RestoreSingleAddons(cloud, addonFolder, workFolder, *status, bar.get());
        // The download button waits for the list to be loaded again.
        worker->OnUi([this] { m_controls.refresh->setEnabled(true); });
    });
}

void CSAddonDownloadDlg::showEvent(QShowEvent* event) {
    m_controls.action->setDefault(true);
    QWidget::showEvent(event);
}

} // namespace zentavo::ui
