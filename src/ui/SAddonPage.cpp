/*
 * Builds the layout the upload and download pages share and ties a task's signals to it.
 * BuildSAddonPage lays out six controls from a table. The icon, status, list and refresh ids are
 * fixed, while the progress bar and action button take their ids and texts from SAddonPageIds, so
 * the pages' controls differ only where each page's are its own. ShowTaskOnPage connects to the
 * controls that BuildSAddonPage returned, so it comes after it.
 */
#include "ui/SAddonPage.h"
#include "ui/ResourceIds.h"

#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"

namespace zentavo::ui {

SAddonPageControls BuildSAddonPage(QWidget* page, const SAddonPageIds& ids) {
    // Each entry gives x, y, width and height in dialog units, which DialogUnits turns into pixels
    // using the page's font.
    const ControlSpec table[] = {
        {ids::kDialogIcon, ControlKind::Icon, "", 7, 4, 14, 14},
        {ids::kDialogStatus, ControlKind::StatusLabel, ids.statusText, 26, 8, 280, 9},
        {ids::kSaveList, ControlKind::List, "", 7, 22, 298, 116},
        {ids.progressId, ControlKind::Progress, "", 7, 144, 176, 12},
        {ids::kSaveRefreshButton, ControlKind::Button, "刷新", 193, 142, 54, 16, kNotAutoDefault},
        {ids.actionId, ControlKind::Button, ids.actionText, 251, 142, 54, 16, kDefault},
    };
    const DialogControls made = BuildControls(page, DialogUnits(page->font()), table);
    SAddonPageControls controls;
    controls.status = made.Get<CTransparentLabel>(ids::kDialogStatus);
    controls.list = made.Get<QTreeWidget>(ids::kSaveList);
    controls.progress = made.Get<QProgressBar>(ids.progressId);
    controls.refresh = made.Get<QPushButton>(ids::kSaveRefreshButton);
    controls.action = made.Get<QPushButton>(ids.actionId);

    controls.list->setColumnCount(2);
    controls.list->setHeaderLabels({"名称", "描述"});
    controls.list->setColumnWidth(0, 120);
    controls.list->setColumnWidth(1, 300);
    for (int column = 0; column < 2; ++column)
        controls.list->headerItem()->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    // With the last section not stretched, both columns keep the widths set above, and the
    // description column does not fill the rest of the view.
    controls.list->header()->setStretchLastSection(false);
    return controls;
}

void ShowTaskOnPage(CUiTask& task, const SAddonPageControls& controls) {
    QObject::connect(&task, &CUiTask::statusChanged, controls.status, &CTransparentLabel::SetText);
    ShowTaskOnBar(task, controls.progress);
}

} // namespace zentavo::ui
