#pragma once

#include <QDialog>

#include "backup/StatusSink.h"
#include "ui/DialogWorker.h"

class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace zentavo::ui {

class CTransparentLabel;

// What the backup upload and download dialogs share: the icon, the blue status label, the
// list, the progress bar and three buttons that are enabled and disabled together, and a
// worker for every command that talks to the cloud or packs and unpacks. While the worker
// runs the dialog cannot be closed; Abandon (the program quits) ends it all the same.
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
        const char* id; // the dialog resource
        const char* caption;
        const char* prompt; // the status label's first text
        int width, height;  // dialog units
        const char* progressId;
        const char* buttonIds[3]; // refresh, delete, the default button
        const char* buttonTexts[3];
        const Column* columns;
        int columnCount;
    };

    bool IsBusy() const { return m_worker.IsRunning(); }
    // The program quits: a command still running is let go (its transfer stops) and the
    // dialog ends, busy or not.
    void Abandon();

protected:
    CBackupDlgBase(const Layout& layout, QWidget* parent);

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

    // The core's texts: set on the UI thread, waiting, from whichever thread reports them.
    void SetStatus(const std::string& utf8) override;

    void SetButtonsEnabled(bool on);
    // The row of the first selected item, -1 when none is.
    int SelectedRow() const;
    // Replaces every row with `rows`, each the texts of its columns.
    void FillRows(const std::vector<QStringList>& rows);

    QPushButton* Button(int index) const { return m_buttons[index]; }

    CTransparentLabel* m_status = nullptr;
    QTreeWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    CDialogWorker m_worker;

private:
    const Layout& m_layout;
    QPushButton* m_buttons[3] = {};
};

} // namespace zentavo::ui
