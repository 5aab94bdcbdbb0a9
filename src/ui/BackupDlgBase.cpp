/*
 * Builds either backup dialog from its Layout: a fixed size in dialog units, a control table
 * placed from the right margin, and list columns with their headings, widths and alignments. The
 * task's status texts go to the blue label and its progress to the bar. StartCommand turns the
 * three buttons off while a command runs, and a failed task turns them on again. Closing the
 * window or pressing Escape goes through the busy checks, and Abandon stops the task without
 * asking.
 */
#include "ui/BackupDlgBase.h"
#include "ui/ResourceIds.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"
#include "ui/Placement.h"
#include "ui/TransparentLabel.h"

namespace zentavo::ui {

CBackupDlgBase::CBackupDlgBase(CUiBridge& bridge, const Layout& layout, QWidget* parent)
    : QDialog(parent), m_task(new CUiTask(bridge, this)), m_layout(layout) {
    setObjectName(ids::ObjectName(layout.id));
    setWindowTitle(QString::fromUtf8(layout.caption));
    setModal(true);
    const DialogUnits du(font());
    setFixedSize(du.X(layout.width), du.Y(layout.height));
    // With a layout 300 units wide, right is 293, the x where every right-aligned control ends.
    const int right = layout.width - 7; // the controls keep the layout's 7-unit margin

    // The buttons sit at the right edge, 55 units apart; the bar fills the rest of their row.
    auto buttonX = [right](int i) { return right - (3 - i) * 55 + 5; };
    // The buttons start at right - (3 - i) * 55 + 5: with right 293 they start at 133, 188 and
    // 243, so the last one ends at 293. The bar runs from 7 over 115 units and leaves an 11-unit
    // gap before the first button.
    const ControlSpec table[] = {
        {ids::kDialogIcon, ControlKind::Icon, "", 7, 7, 20, 20},
        {ids::kDialogStatus, ControlKind::StatusLabel, layout.prompt, 31, 13, right - 31, 10},
        {ids::kBackupList, ControlKind::List, "", 7, 31, right - 7, 122},
        {layout.progressId, ControlKind::Progress, "", 7, 161, right - 7 - 3 * 55 - 6, 12},
        {layout.buttonIds[0], ControlKind::Button, layout.buttonTexts[0], buttonX(0), 158, 50, 18,
         kNotAutoDefault},
        {layout.buttonIds[1], ControlKind::Button, layout.buttonTexts[1], buttonX(1), 158, 50, 18,
         kNotAutoDefault},
        {layout.buttonIds[2], ControlKind::Button, layout.buttonTexts[2], buttonX(2), 158, 50, 18,
         kNotAutoDefault | kDefault},
    };
    // The pointers below are looked up by the same ids the table used, so each id in the table
    // must be unique.
    const DialogControls controls = BuildControls(this, du, table);
    m_status = controls.Get<CTransparentLabel>(ids::kDialogStatus);
    m_list = controls.Get<QTreeWidget>(ids::kBackupList);
    m_progress = controls.Get<QProgressBar>(layout.progressId);
    for (int i = 0; i < 3; ++i)
        m_buttons[i] = controls.Get<QPushButton>(layout.buttonIds[i]);

    m_list->setColumnCount(layout.columnCount);
    QStringList headings;
    for (int i = 0; i < layout.columnCount; ++i)
        headings << QString::fromUtf8(layout.columns[i].heading);
    m_list->setHeaderLabels(headings);
    // Without stretching, the last column keeps its set pixel width instead of filling the rest of
    // the list.
    m_list->header()->setStretchLastSection(false);
    for (int i = 0; i < layout.columnCount; ++i) {
        m_list->setColumnWidth(i, layout.columns[i].width);
        m_list->headerItem()->setTextAlignment(i, layout.columns[i].alignment | Qt::AlignVCenter);
    }

    connect(m_task, &CUiTask::statusChanged, m_status, &CTransparentLabel::SetText);
    ShowTaskOnBar(*m_task, m_progress);
    // StartCommand turned the buttons off, and a failed command must not leave them off.
    connect(m_task, &CUiTask::failed, this, [this] { SetButtonsEnabled(true); });

    PlaceWindow(*this, parent);
}

void CBackupDlgBase::Abandon() {
    // The task is stopped before the dialog ends, so a running transfer does not outlive it.
    m_task->Stop();
    done(QDialog::Rejected);
}

bool CBackupDlgBase::StartCommand(CUiTask::Command command) {
    // The buttons go off before the start so that a second click cannot queue another command.
    SetButtonsEnabled(false);
    if (m_task->Start(std::move(command)))
        return true;
    SetButtonsEnabled(true);
    return false;
}

void CBackupDlgBase::closeEvent(QCloseEvent* event) {
    // A busy dialog closes only when the player agrees to stop its command.
    if (!ConfirmStopForClose(this, {m_task})) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CBackupDlgBase::keyPressEvent(QKeyEvent* event) {
    // Keys the helper does not take, Escape included when the task is idle, get the dialog's
    // default handling.
    if (!EscapeClosesOnlyWhileBusy(this, event, m_task->IsBusy()))
        QDialog::keyPressEvent(event);
}

void CBackupDlgBase::SetStatus(const std::string& utf8) {
    m_status->SetText(QString::fromStdString(utf8));
}

void CBackupDlgBase::SetButtonsEnabled(bool on) {
    for (QPushButton* button : m_buttons)
        button->setEnabled(on);
}

int CBackupDlgBase::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // The index counts top-level rows only, matching the rows FillRows adds.
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void CBackupDlgBase::FillRows(const std::vector<QStringList>& rows) {
    // Painting stays off while the rows are rebuilt, so the list redraws once at the end.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (const QStringList& texts : rows) {
        auto* row = new QTreeWidgetItem(texts);
        // Each cell gets its column's alignment, the same as the heading's.
        for (int i = 0; i < m_layout.columnCount; ++i)
            row->setTextAlignment(i, m_layout.columns[i].alignment | Qt::AlignVCenter);
        m_list->addTopLevelItem(row);
    }
    m_list->setUpdatesEnabled(true);
}

} // namespace zentavo::ui
