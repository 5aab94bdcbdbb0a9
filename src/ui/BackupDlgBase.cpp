#include "ui/BackupDlgBase.h"
#include "ui/ResourceIds.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/DialogUnits.h"
#include "ui/Placement.h"
#include "ui/Skin.h"
#include "ui/TransparentLabel.h"

namespace zentavo::ui {

CBackupDlgBase::CBackupDlgBase(CUiBridge& bridge, const Layout& layout, QWidget* parent)
    : QDialog(parent), m_task(new CUiTask(bridge, this)), m_layout(layout) {
    setObjectName(layout.id);
    setWindowTitle(QString::fromUtf8(layout.caption));
    setModal(true);
    const DialogUnits du(font());
    setFixedSize(du.X(layout.width), du.Y(layout.height));
    const int right = layout.width - 7; // the controls keep the layout's 7-unit margin

    auto* icon = new QLabel(this);
    icon->setObjectName(ids::ObjectName(ids::kDialogIcon));
    icon->setGeometry(du.Rect(7, 7, 20, 20));
    icon->setPixmap(ProgramIcon().pixmap(icon->size()));

    m_status = new CTransparentLabel(QString::fromUtf8(layout.prompt), this);
    m_status->setObjectName(ids::ObjectName(ids::kDialogStatus));
    m_status->setGeometry(du.Rect(31, 13, right - 31, 10));
    m_status->SetTextColour(QColor(0, 136, 255));

    m_list = new QTreeWidget(this);
    m_list->setObjectName("1041");
    m_list->setGeometry(du.Rect(7, 31, right - 7, 122));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(layout.columnCount);
    QStringList headings;
    for (int i = 0; i < layout.columnCount; ++i)
        headings << QString::fromUtf8(layout.columns[i].heading);
    m_list->setHeaderLabels(headings);
    m_list->header()->setStretchLastSection(false);
    for (int i = 0; i < layout.columnCount; ++i) {
        m_list->setColumnWidth(i, layout.columns[i].width);
        m_list->headerItem()->setTextAlignment(i, layout.columns[i].alignment | Qt::AlignVCenter);
    }

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(layout.progressId);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    m_progress->setGeometry(du.Rect(7, 161, right - 7 - 3 * 55 - 6, 12));

    for (int i = 0; i < 3; ++i) {
        auto* button = new QPushButton(QString::fromUtf8(layout.buttonTexts[i]), this);
        button->setObjectName(layout.buttonIds[i]);
        button->setGeometry(du.Rect(right - (3 - i) * 55 + 5, 158, 50, 18));
        button->setAutoDefault(false);
        m_buttons[i] = button;
    }
    m_buttons[2]->setDefault(true);

    connect(m_task, &CUiTask::statusChanged, m_status, &CTransparentLabel::SetText);
    ShowTaskOnBar(*m_task, m_progress);
    connect(m_task, &CUiTask::failed, this, [this] { SetButtonsEnabled(true); });

    PlaceWindow(*this, parent);
}

void CBackupDlgBase::Abandon() {
    m_task->Stop();
    done(QDialog::Rejected);
}

bool CBackupDlgBase::StartCommand(CUiTask::Command command) {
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
    return selected.isEmpty() ? -1 : m_list->indexOfTopLevelItem(selected.first());
}

void CBackupDlgBase::FillRows(const std::vector<QStringList>& rows) {
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (const QStringList& texts : rows) {
        auto* row = new QTreeWidgetItem(texts);
        for (int i = 0; i < m_layout.columnCount; ++i)
            row->setTextAlignment(i, m_layout.columns[i].alignment | Qt::AlignVCenter);
        m_list->addTopLevelItem(row);
    }
    m_list->setUpdatesEnabled(true);
}

} // namespace zentavo::ui
