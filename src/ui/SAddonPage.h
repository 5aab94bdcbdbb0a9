#pragma once

#include "ui/TransparentLabel.h"
#include "ui/UiTask.h"

class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zentavo::ui {

// What the two pages of the add-on save dialog have in common: the icon and status line at
// the top, the two-column list, the progress bar and two buttons below it.
struct SAddonPageControls {
    CTransparentLabel* status = nullptr;
    QTreeWidget* list = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* refresh = nullptr;
    QPushButton* action = nullptr; // the default button (upload or download)
};

struct SAddonPageIds {
    const char* statusText;
    int progressId; // ids::AddonSaveControl
    int actionId;
    const char* actionText;
};

// Builds the page's controls in the page layout's dialog units.
SAddonPageControls BuildSAddonPage(QWidget* page, const SAddonPageIds& ids);

// Shows the task's status texts in the page's status line and its transfer on the bar.
void ShowTaskOnPage(CUiTask& task, const SAddonPageControls& controls);

} // namespace zentavo::ui
