#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include <QObject>
#include <QPointer>

#include "net/XferInfo.h"

class QProgressBar;

namespace zentavo::ui {

class CUiNotifyTarget;

// Runs a dialog's commands (uploads, downloads, listings) on a thread of their own, one at a
// time, and lets them change the dialog's controls only through calls that run on the UI
// thread and wait for it.
//
// The dialog stays usable while a command runs; it refuses to close while IsRunning. When it
// goes away anyway (the program quits), Abandon releases a command waiting for the UI thread,
// skips every later change and makes the progress receivers stop the transfer; the
// destructor then waits for the thread, which no longer touches the dialog.
class CDialogWorker : public QObject {
    Q_OBJECT
public:
    explicit CDialogWorker(QObject* parent = nullptr);
    ~CDialogWorker() override;

    // Starts `command` on a new thread. False when a command still runs or after Abandon.
    bool Start(std::function<void()> command);
    // From Start until the command's thread has ended. UI thread.
    bool IsRunning() const { return m_running; }

    // From the command's thread: runs `change` on the UI thread and waits until it has run.
    // False when it did not run because the dialog was abandoned. On the UI thread itself
    // the change runs at once.
    bool OnUi(const std::function<void()>& change);

    // UI thread: from now on no change runs and every transfer that reports to a receiver of
    // this worker stops.
    void Abandon();
    bool IsAbandoned() const { return m_abandoned.load(); }

signals:
    // On the UI thread, once the command's thread has ended and been joined.
    void finished();

private:
    void Join();

    CUiNotifyTarget* m_ui = nullptr;
    std::thread m_thread;
    bool m_running = false;
    std::atomic<bool> m_abandoned{false};
};

// A transfer's progress shown on a bar: the upload or the download pair of counters, as a
// percentage (PercentOf); the bar is only updated when the figure changes. Stops the
// transfer once the worker has been abandoned.
class CBarProgress final : public IXFerinfo {
public:
    enum class Pair { Upload, Download };
    CBarProgress(CDialogWorker& worker, QProgressBar* bar, Pair pair)
        : m_worker(worker), m_bar(bar), m_pair(pair) {}

    int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                   std::int64_t ulNow) override;

private:
    CDialogWorker& m_worker;
    QPointer<QProgressBar> m_bar;
    Pair m_pair;
    int m_shown = -1;
};

} // namespace zentavo::ui
