#pragma once

#include <string>

#include <QPointer>
#include <QProgressBar> // CBarProgress keeps a guarded pointer to the bar

#include "backup/StatusSink.h"
#include "ui/DialogWorker.h"
#include "ui/TransparentLabel.h"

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
    int progressId;
    int actionId;
    const char* actionText;
};

// Builds the page's controls in the page template's dialog units.
SAddonPageControls BuildSAddonPage(QWidget* page, const SAddonPageIds& ids);

// The core's texts of a command, shown in the page's status line from the worker's thread.
class CStatusLabelSink final : public IStatusSink {
public:
    CStatusLabelSink(CDialogWorker& worker, CTransparentLabel* label)
        : m_worker(worker), m_label(label) {}
    void SetStatus(const std::string& utf8) override {
        m_worker.OnUi([this, &utf8] {
            if (m_label)
                m_label->SetText(QString::fromStdString(utf8));
        });
    }

private:
    CDialogWorker& m_worker;
    QPointer<CTransparentLabel> m_label;
};

} // namespace zentavo::ui
