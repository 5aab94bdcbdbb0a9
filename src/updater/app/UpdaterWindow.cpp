/*
 * Builds the updater window: a change log, a wrapping status label, a 0–100 progress bar and one
 * button that closes the window. The setters only replace what a widget shows. SetFinished sets
 * m_finished, so a later close no longer emits cancelRequested.
 */
#include "UpdaterWindow.h"

#include "updater/UpdaterTexts.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace zentavo::updater {

UpdaterWindow::UpdaterWindow()
    : m_log(new QTextBrowser(this)), m_status(new QLabel(this)), m_progress(new QProgressBar(this)),
      m_button(new QPushButton(QString::fromUtf8("取消"), this)) {
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    auto* heading = new QLabel(QString::fromUtf8("更新内容："), this);
    // Clicked links in the published log are not followed.
    m_log->setOpenLinks(false);
    m_status->setWordWrap(true);
    // Keeps room for two text lines, so a status that wraps does not resize the layout.
    m_status->setMinimumHeight(m_status->fontMetrics().height() * 2);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_button);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(m_log, 1);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addLayout(buttons);
    resize(460, 360);
    // The button and the window's close box both end in closeEvent, which decides whether the
    // close counts as a cancel.
    connect(m_button, &QPushButton::clicked, this, &QWidget::close);
}

void UpdaterWindow::SetStatus(const QString& text) {
    m_status->setText(text);
}

void UpdaterWindow::SetChangeLog(const QString& log) {
    m_log->setPlainText(log.trimmed());
}

void UpdaterWindow::SetProgress(int percent) {
    m_progress->setValue(percent);
}

void UpdaterWindow::SetFinished() {
    m_finished = true;
    m_button->setText(QString::fromUtf8("关闭"));
}

void UpdaterWindow::closeEvent(QCloseEvent* event) {
    if (!m_finished)
        emit cancelRequested();
    // The close goes ahead even mid-run; cancelRequested only asks the run to stop.
    event->accept();
}

} // namespace zentavo::updater
