/*
 * Shows the update manager's addon catalog as a list of tickable rows and drives install, remove
 * and rollback from it. The worker's messages arrive through a port opened on the bridge and are
 * handled in OnMessage, which moves the progress bar and status line and changes rows. FillList
 * rebuilds the rows from a catalog snapshot, and RowEntry reads an entry back from a row, so the
 * buttons and the menu work from the rows alone. Rollback runs on a CUiTask and refreshes the
 * catalog when it ends. StopMessages gives up the notify target from done or the destructor.
 */
#include "ui/AddonDlg.h"
#include "ui/ResourceIds.h"

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"

#include <cmath>

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include "addons/AddonRollback.h"
#include "addons/RunMessages.h"
#include "addons/UpdateManager.h"
#include "platform/FolderLock.h"
#include "ui/MessageBoxes.h"
#include "ui/Placement.h"
#include "ui/TransparentLabel.h"
#include "ui/UiBridge.h"
#include "ui/UiNotifyTarget.h"
#include "ui/UiTask.h"

namespace zentavo::ui {

namespace {

// What a row keeps of its entry, beside the texts it shows.
constexpr int kNameRole = Qt::UserRole;
// Name, state and version sit as row data on column 0, so RowEntry can rebuild an entry without
// the catalog; the version keeps its full value, not the one-decimal text.
constexpr int kStateRole = Qt::UserRole + 1;
constexpr int kVersionRole = Qt::UserRole + 2;

// None is handled like NotInstalled in every place: red, "未安装", and ticked by the not-installed
// button.
bool ShownNotInstalled(AddonState state) {
    return state == AddonState::None || state == AddonState::NotInstalled;
}

QString StateText(AddonState state) {
    switch (state) {
    case AddonState::NeedsUpdate:
        return "需更新";
    case AddonState::Installed:
        return "已安装";
    default:
        return "未安装";
    }
}

// Installed rows keep the list's colour, not-installed rows turn red and rows needing an update
// blue; every column is coloured, not just the name.
void ColourRow(QTreeWidgetItem* row, AddonState state) {
    QBrush brush; // the list's own colour
    if (ShownNotInstalled(state))
        brush = QBrush(QColor(255, 0, 0));
    else if (state == AddonState::NeedsUpdate)
        brush = QBrush(QColor(0, 0, 255));
    for (int column = 0; column < row->columnCount(); ++column)
        row->setForeground(column, brush);
}

// The status line's texts were formatted into a buffer of 260 characters: a longer text is
// cut to its first 259, never inside a character.
QString Cut260(QString text) {
    // Example: a text of 300 units whose 259th unit is a high surrogate is cut to 258 units, so
    // the surrogate pair stays whole.
    constexpr int kKept = 259;
    if (text.size() > kKept) {
        int keep = kKept;
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        text.truncate(keep);
    }
    return text;
}

struct Column {
    const char* heading;
    Qt::Alignment alignment;
    int width;
};
// These widths go straight to setColumnWidth as pixels, unlike the dialog units of the layout
// below.
constexpr Column kColumns[5] = {{"插件名称", Qt::AlignLeft, 110},
                                {"描述", Qt::AlignLeft, 200},
                                {"版本", Qt::AlignHCenter, 50},
                                {"作者", Qt::AlignHCenter, 100},
                                {"状态", Qt::AlignHCenter, 80}};

// The five selection buttons, each connected to TickRows with its own id.
constexpr int kTickIds[5] = {ids::kTickAll, ids::kTickInverse, ids::kTickInstalled,
                             ids::kTickNotInstalled, ids::kTickNeedsUpdate};
// Each row gives x, y, width and height in dialog units.
constexpr ControlSpec kLayout[] = {
    {ids::kOkButton, ControlKind::Button, "安装/更新", 239, 289, 75, 28, kDefault},
    {ids::kCancelButton, ControlKind::Button, "卸载", 315, 289, 75, 28, kNotAutoDefault},
    {ids::kAddonList, ControlKind::List, "", 7, 16, 383, 270},
    {ids::kTickAll, ControlKind::Radio, "全选", 9, 290, 32, 10},
    {ids::kTickInverse, ControlKind::Radio, "反选", 50, 290, 32, 10},
    {ids::kTickInstalled, ControlKind::Radio, "已安装", 91, 290, 40, 10},
    {ids::kTickNotInstalled, ControlKind::Radio, "未安装", 140, 290, 40, 10},
    {ids::kTickNeedsUpdate, ControlKind::Radio, "需更新", 189, 290, 40, 10},
    {ids::kAddonProgress, ControlKind::Progress, "", 7, 303, 220, 14},
    {ids::kDialogIcon, ControlKind::SmallIcon, "", 7, 4, 20, 20},
    {ids::kDialogStatus, ControlKind::StatusLabel, "正在努力为你更新中...", 22, 4, 265, 8},
};

} // namespace

CAddonDlg::CAddonDlg(CUiBridge& bridge, CUpdateManager& manager, QWidget* parent)
    : QDialog(parent), m_manager(manager) {
    setObjectName(ids::ObjectName(ids::kAddonDialog));
    setWindowTitle("插件管理");
    // The task is parented to the dialog; ShowRowMenu and RollBack ask it whether a rollback is
    // still running.
    m_rollbackTask = new CUiTask(bridge, this);
    BuildControls();
    PlaceWindow(*this, parent);

    // The worker may have taken the target just before the dialog gives it up, and calls it
    // a moment later: the bridge keeps it (closed) to the end.
    m_notify = &bridge.OpenPort([this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
        return OnMessage(msg, wParam, lParam);
    });
    // Messages can arrive from here on, so the controls built above must already exist.
    m_manager.SetNotifyWindow(m_notify);
    // Idle: a refresh starts and WM_CATALOG_READY fills the list. Busy with a ready catalog: it is
    // shown now. Busy without one: the list stays empty until a message fills it.
    if (!m_manager.IsBusy())
        m_manager.RefreshCatalog(); // the list stays empty until the catalog is ready
    else if (m_manager.IsCatalogReady())
        FillList(m_manager.CatalogSnapshot()); // a quick update is installing
}

CAddonDlg::~CAddonDlg() {
    // Covers a dialog destroyed without done(); after done() the port is closed and StopMessages
    // returns at once.
    StopMessages();
}

void CAddonDlg::StopMessages() {
    if (!m_notify || m_notify->IsClosed())
        return;
    // Clearing the target hands back the previous one; it stays cleared only when that was this
    // dialog's port.
    INotifyTarget* previous = m_manager.SetNotifyWindow(nullptr);
    if (previous != m_notify)
        m_manager.SetNotifyWindow(previous); // someone else took the messages already
    // Releases a worker waiting for the dialog; the run goes on without it.
    m_notify->Close();
}

void CAddonDlg::done(int result) {
    // accept, reject and the close box all end in done(), so messages stop before the dialog
    // hides.
    StopMessages();
    QDialog::done(result);
}

void CAddonDlg::BuildControls() {
    const DialogUnits du(font());
    setFixedSize(du.X(397), du.Y(324));

    const DialogControls controls = ui::BuildControls(this, du, kLayout);
    connect(controls.Get<QPushButton>(ids::kOkButton), &QPushButton::clicked, this,
            &CAddonDlg::Install);
    connect(controls.Get<QPushButton>(ids::kCancelButton), &QPushButton::clicked, this,
            &CAddonDlg::Remove);
    m_list = controls.Get<QTreeWidget>(ids::kAddonList);
    m_progress = controls.Get<QProgressBar>(ids::kAddonProgress);
    m_status = controls.Get<CTransparentLabel>(ids::kDialogStatus);

    m_list->setColumnCount(5);
    QStringList headings;
    for (const Column& column : kColumns)
        headings << QString::fromUtf8(column.heading);
    m_list->setHeaderLabels(headings);
    // Header and cells share each column's alignment from kColumns.
    for (int i = 0; i < 5; ++i) {
        m_list->setColumnWidth(i, kColumns[i].width);
        m_list->headerItem()->setTextAlignment(i, kColumns[i].alignment | Qt::AlignVCenter);
    }
    // The columns keep their set widths; the last one does not stretch to fill the list.
    m_list->header()->setStretchLastSection(false);
    // A click on a row outside its check box ticks it as well; the check box toggles itself.
    connect(m_list, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* row, int column) {
        if (row && column != 0)
            row->setCheckState(0, RowTicked(row) ? Qt::Unchecked : Qt::Checked);
    });

    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, &CAddonDlg::ShowRowMenu);
    // One menu is built once and reused; m_menuName carries the row chosen in ShowRowMenu to
    // RollBack.
    m_rowMenu = new QMenu(this);
    m_rollbackAction = m_rowMenu->addAction("回滚到上一版本");
    connect(m_rollbackAction, &QAction::triggered, this, [this] { RollBack(m_menuName); });

    for (const int id : kTickIds) {
        // clicked, not toggled: a second click on the same button ticks again.
        connect(controls.Get<QRadioButton>(id), &QRadioButton::clicked, this,
                [this, id] { TickRows(id); });
    }
}

// wParam and lParam carry each message's payload as the worker sends it; the result is always 0.
std::intptr_t CAddonDlg::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
    case WM_UPDATE_STAGE:
        m_progress->setValue(0);
        // Stages 1 to 3 have a text; any other stage only resets the bar.
        if (wParam == 1)
            m_status->SetText("正在更新插件服务器配置...");
        else if (wParam == 2)
            m_status->SetText("正在从服务器下载插件配置信息...");
        else if (wParam == 3)
            m_status->SetText("开始对比本地插件版本...");
        break;
    case WM_UPDATE_PROGRESS:
        // A failed run may pass its own UTF-8 reason in wParam; without one the generic download
        // error is shown.
        if (lParam == kRunFailed) {
            m_progress->setValue(0);
            m_status->SetText(wParam ? QString::fromUtf8(reinterpret_cast<const char*>(wParam))
                                     : QString("插件更新相关配置下载错误，请重新尝试。"));
            break;
        }
        // Otherwise lParam is the bar's value and wParam the UTF-8 name being downloaded; the
        // status is cut to 259 units.
        m_progress->setValue(static_cast<int>(lParam));
        m_status->SetText(Cut260(
            QString("正在下载：%1...")
                .arg(QString::fromUtf8(wParam ? reinterpret_cast<const char*>(wParam) : ""))));
        break;
    case WM_CATALOG_READY:
        // A text left by RollBack is shown once in place of the usual one, then cleared.
        m_status->SetText(m_afterRefresh.isEmpty()
                              ? QString("插件列表已更新，你可以在这里安装和卸载插件。")
                              : m_afterRefresh);
        m_afterRefresh.clear();
        FillList(m_manager.CatalogSnapshot());
        break;
    case WM_ADDON_INSTALLED: {
        if (!wParam)
            break;
        const std::string name = reinterpret_cast<const char*>(wParam);
        // An addon missing from the snapshot is taken as installed.
        AddonState state = AddonState::Installed;
        for (const AddonEntry& entry : m_manager.CatalogSnapshot())
            if (entry.name == name) {
                state = entry.state;
                break;
            }
        // The colour follows the new state at once; the state column at the next fill.
        for (QTreeWidgetItem* row : Rows())
            if (row->data(0, kNameRole).toString().toStdString() == name) {
                // The state role changes too, so the buttons act on the new state at once,
                // although column 4 still shows the old text.
                row->setData(0, kStateRole, static_cast<int>(state));
                ColourRow(row, state);
                break;
            }
        break;
    }
    case WM_UPDATE_DONE:
        // The bar is set full, the rows are rebuilt (which clears every tick), and the installed
        // count is shown.
        m_progress->setValue(100);
        FillList(m_manager.CatalogSnapshot());
        m_status->SetText(
            QString("插件更新完成，共更新%1个插件。").arg(m_manager.GetInstalledCount()));
        break;
    default:
        // WM_INSTALL_START: the main window's.
        break;
    }
    return 0;
}

void CAddonDlg::FillList(const std::vector<AddonEntry>& catalog) {
    // Repaints are held off while the rows are rebuilt, and one repaint follows; clear() also
    // drops every tick.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (const AddonEntry& entry : catalog) {
        auto* row = new QTreeWidgetItem(m_list);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setText(0, QString::fromStdString(entry.title));
        row->setText(1, QString::fromStdString(entry.description));
        // One decimal place: a version of 3 shows as "3.0".
        row->setText(2, QString::asprintf("%.1f", entry.version));
        row->setText(3, QString::fromStdString(entry.author));
        row->setText(4, StateText(entry.state));
        for (int i = 0; i < 5; ++i)
            row->setTextAlignment(i, kColumns[i].alignment | Qt::AlignVCenter);
        row->setData(0, kNameRole, QString::fromStdString(entry.name));
        row->setData(0, kStateRole, static_cast<int>(entry.state));
        row->setData(0, kVersionRole, entry.version);
        // Setting a check state makes the box appear; every rebuilt row starts unticked.
        row->setCheckState(0, Qt::Unchecked);
        ColourRow(row, entry.state);
    }
    m_list->setUpdatesEnabled(true);
    m_list->viewport()->update();
}

// A copy of the top-level items in list order; FillList adds no child rows.
std::vector<QTreeWidgetItem*> CAddonDlg::Rows() const {
    std::vector<QTreeWidgetItem*> rows;
    for (int i = 0; i < m_list->topLevelItemCount(); ++i)
        rows.push_back(m_list->topLevelItem(i));
    return rows;
}

// Title, description and author come from the shown texts and the rest from the row data; the
// state text in column 4 is not read.
AddonEntry CAddonDlg::RowEntry(const QTreeWidgetItem* row) {
    AddonEntry entry;
    entry.name = row->data(0, kNameRole).toString().toStdString();
    entry.title = row->text(0).toStdString();
    entry.description = row->text(1).toStdString();
    entry.version = row->data(0, kVersionRole).toDouble();
    entry.author = row->text(3).toStdString();
    entry.state = static_cast<AddonState>(row->data(0, kStateRole).toInt());
    return entry;
}

bool CAddonDlg::RowTicked(const QTreeWidgetItem* row) {
    return row->checkState(0) == Qt::Checked;
}

// All and Inverse replace each tick; the other three only add ticks, so a row ticked before stays
// ticked. Example: 已安装 and then 需更新 leaves both kinds ticked.
void CAddonDlg::TickRows(int button) {
    for (QTreeWidgetItem* row : Rows()) {
        const AddonState state = RowEntry(row).state;
        bool tick = RowTicked(row);
        switch (button) {
        case ids::kTickAll:
            tick = true;
            break;
        case ids::kTickInverse:
            tick = !tick;
            break;
        case ids::kTickInstalled:
            tick = tick || state == AddonState::Installed;
            break;
        case ids::kTickNotInstalled:
            tick = tick || ShownNotInstalled(state);
            break;
        case ids::kTickNeedsUpdate:
            tick = tick || state == AddonState::NeedsUpdate;
            break;
        default:
            break;
        }
        row->setCheckState(0, tick ? Qt::Checked : Qt::Unchecked);
    }
}

void CAddonDlg::Install() {
    std::vector<std::string> names;
    for (QTreeWidgetItem* row : Rows()) {
        const AddonEntry entry = RowEntry(row);
        // Every ticked row that is not Installed counts: NeedsUpdate, NotInstalled and None.
        if (RowTicked(row) && entry.state != AddonState::Installed)
            names.push_back(entry.name);
    }
    if (!names.empty())
        m_manager.InstallAddons(names); // refused while a run is under way
}

void CAddonDlg::Remove() {
    std::vector<std::string> names;
    for (QTreeWidgetItem* row : Rows()) {
        const AddonEntry entry = RowEntry(row);
        // Only rows with something installed are removed: Installed or NeedsUpdate.
        if (RowTicked(row) &&
            (entry.state == AddonState::NeedsUpdate || entry.state == AddonState::Installed))
            names.push_back(entry.name);
    }
    if (names.empty())
        return;
    if (ShowMessageBox(this, QMessageBox::Question, "你确定要卸载选中的插件吗？", "卸载确认",
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // A negative count means the manager refused and removed nothing.
    const int removed = m_manager.UninstallAddons(names);
    if (removed < 0) {
        // Nothing was removed: a run owns the catalog, or another operation the game folder.
        m_status->SetText(m_manager.IsBusy() ? "插件正在更新，请在更新完成后再卸载。"
                                             : kGameFolderBusyText);
        return;
    }
    // The rows are rebuilt so their states follow the removal; this also clears the ticks.
    FillList(m_manager.CatalogSnapshot());
    m_status->SetText(QString("插件卸载完成，共卸载%1个插件。").arg(removed));
}

void CAddonDlg::ShowRowMenu(const QPoint& at) {
    QTreeWidgetItem* row = m_list->itemAt(at);
    if (!row)
        return;
    m_menuName = RowEntry(row).name;
    // The store is opened again for each menu, so a copy kept since the last menu counts.
    const addons::RollbackStore kept(addons::RollbackFolderOf(
        m_manager.Context().GetStagingFolder(), m_manager.Context().GetGameType()));
    // Rollback is offered only when no rollback runs and the store keeps a copy under this name.
    m_rollbackAction->setEnabled(!m_rollbackTask->IsRunning() && kept.Find(m_menuName));
    m_rowMenu->popup(m_list->viewport()->mapToGlobal(at));
}

void CAddonDlg::RollBack(const std::string& name) {
    if (name.empty() || m_rollbackTask->IsRunning())
        return;
    // A run holds the game folder and owns the catalog until it ends.
    if (m_manager.IsBusy()) {
        m_status->SetText("插件正在更新，请在更新完成后再回滚。");
        return;
    }
    // The paths are read here, before the task starts, and copied into the worker lambda.
    const std::filesystem::path game = m_manager.Context().GetCurrentGamePath();
    const std::filesystem::path store = addons::RollbackFolderOf(
        m_manager.Context().GetStagingFolder(), m_manager.Context().GetGameType());
    m_status->SetText("正在回滚插件...");
    m_rollbackTask->Start([this, game, store, name](CUiTask::Worker&) {
        // One name is passed, and only the first result is used.
        const addons::RollbackResult result = addons::RollBackAddons(game, store, {name}).front();
        return CUiTask::Completion([this, result] {
            switch (result.outcome) {
            case addons::RollbackOutcome::RolledBack:
                m_status->SetText(Cut260(QString("%1 已回滚到 %2 版本。")
                                             .arg(QString::fromStdString(result.name))
                                             .arg(QString::asprintf("%.1f", result.version))));
                break;
            case addons::RollbackOutcome::Busy:
                m_status->SetText(kGameFolderBusyText);
                // Busy returns before the refresh, so the list stays as it is.
                return;
            default:
                m_status->SetText("插件回滚失败，插件保持原样。");
                break;
            }
            // The states follow the folder again; once the list is back, the status says what
            // the rollback did.
            m_afterRefresh = m_status->Text();
            // When no refresh starts, no WM_CATALOG_READY will use the saved text, so it is
            // dropped at once.
            if (!m_manager.RefreshCatalog())
                m_afterRefresh.clear();
        });
    });
}

void CAddonDlg::keyPressEvent(QKeyEvent* event) {
    // Escape is the remove button's key, as Enter is the install button's; the dialog closes
    // only through its close box.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Remove();
        return;
    }
    // Escape with a modifier, and every other key, gets QDialog's usual handling.
    QDialog::keyPressEvent(event);
}

} // namespace zentavo::ui
