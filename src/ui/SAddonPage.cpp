#include "ui/SAddonPage.h"
#include "ui/ResourceIds.h"

#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/DialogUnits.h"
#include "ui/Skin.h"

namespace zentavo::ui {

SAddonPageControls BuildSAddonPage(QWidget* page, const SAddonPageIds& ids) {
    const DialogUnits du(page->font());
    SAddonPageControls controls;

    auto* icon = new QLabel(page);
    icon->setObjectName(ids::ObjectName(ids::kDialogIcon));
    icon->setGeometry(du.Rect(7, 4, 14, 14));
    icon->setPixmap(ProgramIcon().pixmap(icon->size()));

    controls.status = new CTransparentLabel(QString::fromUtf8(ids.statusText), page);
    controls.status->setObjectName(ids::ObjectName(ids::kDialogStatus));
    controls.status->setGeometry(du.Rect(26, 8, 280, 9));
    controls.status->SetTextColour(QColor(0, 136, 255));

    controls.list = new QTreeWidget(page);
    controls.list->setObjectName("1047");
    controls.list->setGeometry(du.Rect(7, 22, 298, 116));
    controls.list->setRootIsDecorated(false);
    controls.list->setSelectionMode(QAbstractItemView::SingleSelection);
    controls.list->setSelectionBehavior(QAbstractItemView::SelectRows);
    controls.list->setColumnCount(2);
    controls.list->setHeaderLabels({"名称", "描述"});
    controls.list->setColumnWidth(0, 120);
    controls.list->setColumnWidth(1, 300);
    for (int column = 0; column < 2; ++column)
        controls.list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    controls.list->header()->setStretchLastSection(false);

    controls.progress = new QProgressBar(page);
    controls.progress->setObjectName(QString::number(ids.progressId));
    controls.progress->setRange(0, 100);
    controls.progress->setValue(0);
    controls.progress->setTextVisible(false);
    controls.progress->setGeometry(du.Rect(7, 144, 176, 12));

    controls.refresh = new QPushButton("刷新", page);
    controls.refresh->setObjectName("1044");
    controls.refresh->setAutoDefault(false);
    controls.refresh->setGeometry(du.Rect(193, 142, 54, 16));

    controls.action = new QPushButton(QString::fromUtf8(ids.actionText), page);
    controls.action->setObjectName(QString::number(ids.actionId));
    controls.action->setDefault(true);
    controls.action->setGeometry(du.Rect(251, 142, 54, 16));
    return controls;
}

void ShowTaskOnPage(CUiTask& task, const SAddonPageControls& controls) {
    QObject::connect(&task, &CUiTask::statusChanged, controls.status, &CTransparentLabel::SetText);
    ShowTaskOnBar(task, controls.progress);
}

} // namespace zentavo::ui
