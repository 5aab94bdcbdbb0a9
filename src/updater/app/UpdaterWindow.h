#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;

namespace zentavo::updater {

// The updater's window "在线升级": the published change log, a status line and the download's
// progress. Its slots are called on the UI thread only.
class UpdaterWindow : public QWidget {
    Q_OBJECT
public:
    UpdaterWindow();

    void SetStatus(const QString& text);
    void SetChangeLog(const QString& log);
    void SetProgress(int percent);
    // The run has ended: the button now closes the window.
    void SetFinished();

signals:
    // The player asked to stop (the close button or the window's close box) while running.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QTextBrowser* m_log;
    QLabel* m_status;
    QProgressBar* m_progress;
    QPushButton* m_button;
    bool m_finished = false;
};

} // namespace zentavo::updater
