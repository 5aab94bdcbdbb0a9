#pragma once

#include <QDialog>

#include "backup/StatusSink.h"
#include "ui/UiTask.h"

class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zentavo::ui {

class CTransparentLabel;
class CUiBridge;

// What the backup upload and download dialogs share: the icon, the blue status label, the
// list, the progress bar and three buttons that are enabled and disabled together, and a
// task for every command that talks to the cloud or packs and unpacks. Its status texts go to
// the label and its transfer to the bar. Closing the dialog (the close box, Escape) while the
// task is busy asks whether to stop it; Abandon (the program quits) stops it without asking.
class CBackupDlgBase : public QDialog, protected IStatusSink {
    Q_OBJECT
public:
    // The list's columns: heading, width in pixels, alignment of heading and cells.
    struct Column {
        const char* heading;
        int width;
        Qt::Alignment alignment;
    };
    struct Layout {
        int id; // the dialog resource
        const char* caption;
        const char* prompt; // the status label's first text
        int width, height;  // dialog units
        int progressId;
        int buttonIds[3]; // refresh, delete, the default button
        const char* buttonTexts[3];
        const Column* columns;
        int columnCount;
    };

    bool IsBusy() const { return m_task->IsBusy(); }
    CUiTask& Task() const { return *m_task; }
    // The program quits: a command still running is stopped (its transfer fails at once) and
    // the dialog ends, busy or not.
    void Abandon();

protected:
    CBackupDlgBase(CUiBridge& bridge, const Layout& layout, QWidget* parent);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // The core's texts of the work done on the UI thread (a local delete).
    void SetStatus(const std::string& utf8) override;
    // Starts `command` on the task with the buttons off; its completion turns them on again
    // (a failed command too). False, buttons unchanged, when it could not start.
    bool StartCommand(CUiTask::Command command);

    void SetButtonsEnabled(bool on);
    // The row of the first selected item, -1 when none is.
    int SelectedRow() const;
    // Replaces every row with `rows`, each the texts of its columns.
    void FillRows(const std::vector<QStringList>& rows);

    QPushButton* Button(int index) const { return m_buttons[index]; }

    CTransparentLabel* m_status = nullptr;
    QTreeWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    CUiTask* m_task = nullptr;

private:
    const Layout& m_layout;
    QPushButton* m_buttons[3] = {};
};

} // namespace zentavo::ui
