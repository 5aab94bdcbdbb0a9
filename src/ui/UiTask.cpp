/*
 * Runs a dialog's command on a bridge thread and brings its reports back to the UI thread as
 * queued signals. Start makes a shared Worker, launches the command, and queues HandleEnd with the
 * completion or the exception text. The Worker queues each report through the bridge, and LiveTask
 * drops it unless the task still exists, still holds that worker and no stop was asked. The m_stop
 * flag is set by Stop on the UI thread and read by the worker's receivers, which end a transfer by
 * returning nonzero.
 */
#include "ui/UiTask.h"

#include <exception>

#include <QKeyEvent>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

#include "ui/MessageBoxes.h"
#include "ui/UiBridge.h"

namespace zentavo::ui {

namespace {

// How long a transfer may report no change before its bar shows a busy mark again.
constexpr int kQuietMs = 2500;

} // namespace

CUiTask::CUiTask(CUiBridge& bridge, QObject* parent) : QObject(parent), m_bridge(bridge) {}

CUiTask::~CUiTask() {
    Stop();
}

bool CUiTask::IsStopping() const {
    return m_worker && m_worker->m_stop.load();
}

void CUiTask::Stop() {
    if (m_worker)
        m_worker->m_stop.store(true);
}

bool CUiTask::Start(Command command) {
    // One command at a time: a stopping command still holds m_worker until its end has been
    // handled.
    if (m_worker || m_bridge.IsClosed())
        return false;
    auto worker = std::make_shared<Worker>(m_bridge, this);
    // The lambda keeps its own reference to worker, so the Worker outlives the task if the dialog
    // goes first.
    const bool launched = m_bridge.Launch([worker, command = std::move(command)] {
        Completion completion;
        QString error;
        try {
            completion = command(*worker);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
            // An empty what() must still fail the task, because HandleEnd reads an empty error as
            // success.
            if (error.isEmpty())
                error = "error";
        } catch (...) {
            error = "error";
        }
        // The end arrives after every report the command made before it.
        QMetaObject::invokeMethod(
            &worker->m_bridge,
            [worker, completion = std::move(completion), error] {
                // The QPointer is null once the task is destroyed, and the end is then dropped.
                if (CUiTask* task = worker->m_task.data())
                    task->HandleEnd(worker, completion, error);
            },
            Qt::QueuedConnection);
    });
    if (!launched)
        return false;
    m_worker = std::move(worker);
    emit started();
    return true;
}

void CUiTask::HandleEnd(const std::shared_ptr<Worker>& worker, const Completion& completion,
                        const QString& error) {
    if (worker != m_worker)
        return;
    // Read before the reset: a stopped run, or one whose bridge closed, reports stopped even if
    // the command returned or threw.
    const bool wasStopped = worker->m_stop.load() || m_bridge.IsClosed();
    m_worker.reset();
    if (wasStopped) {
        emit stopped();
        return;
    }
    if (!error.isEmpty()) {
        emit failed(error);
        return;
    }
    if (completion)
        completion();
    emit finished();
}

CUiTask::Worker::Worker(CUiBridge& bridge, CUiTask* task) : m_bridge(bridge), m_task(task) {}

bool CUiTask::Worker::StopRequested() const {
    return m_stop.load() || m_bridge.IsClosed();
}

CUiTask* CUiTask::Worker::LiveTask() const {
    CUiTask* task = m_task.data();
    // Reports are delivered only while the task holds this very worker and no stop has been asked.
    return task && task->m_worker.get() == this && !StopRequested() ? task : nullptr;
}

void CUiTask::Worker::Post(std::function<void(CUiTask&)> deliver) {
    // Checked here to skip queueing after a stop; LiveTask checks again on delivery, since a stop
    // can come in between.
    if (StopRequested())
        return;
    QMetaObject::invokeMethod(
        &m_bridge,
        [self = shared_from_this(), deliver = std::move(deliver)] {
            if (CUiTask* task = self->LiveTask())
                deliver(*task);
        },
        Qt::QueuedConnection);
}

IXFerinfo& CUiTask::Worker::Progress(Pair pair) {
    if (!m_transferAnnounced) {
        m_transferAnnounced = true;
        Post([](CUiTask& task) { emit task.transferStarted(); });
    }
    return pair == Pair::Upload ? m_upload : m_download;
}

void CUiTask::Worker::SetStatus(const std::string& utf8) {
    Post([text = QString::fromStdString(utf8)](CUiTask& task) { emit task.statusChanged(text); });
}

int CUiTask::Worker::Receiver::OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow,
                                          std::int64_t ulTotal, std::int64_t ulNow) {
    // A nonzero return is what ends the transfer, so every receiver, m_stopOnly included, checks
    // the stop first.
    if (m_worker.StopRequested())
        return 1;
    if (m_pair < 0)
        return 0;
    const int percent = m_pair == 0 ? PercentOf(ulNow, ulTotal) : PercentOf(dlNow, dlTotal);
    // A negative result is skipped and a repeated one is not posted; reports of 41, 41, 42 post 41
    // and then 42.
    if (percent < 0 || percent == m_shown)
        return 0;
    m_shown = percent;
    m_worker.Post([percent](CUiTask& task) { emit task.progressChanged(percent); });
    return 0;
}

void ShowTaskOnBar(CUiTask& taskRef, QProgressBar* bar) {
    CUiTask* task = &taskRef;
    // Both live with the dialog; the timer goes with the bar.
    auto* quiet = new QTimer(bar);
    quiet->setSingleShot(true);
    quiet->setInterval(kQuietMs);
    auto busy = [bar] { bar->setRange(0, 0); };
    auto show = [bar](int percent) {
        bar->setRange(0, 100);
        bar->setValue(percent);
    };
    // The last percentage, kept while the bar shows its busy mark (which has no value).
    auto last = std::make_shared<int>(bar->value());
    QObject::connect(task, &CUiTask::transferStarted, bar, [=] {
        busy();
        quiet->stop();
    });
    QObject::connect(task, &CUiTask::progressChanged, bar, [=](int percent) {
        *last = percent;
        // A 0 is stored and restarts the quiet timer, but leaves the busy mark that
        // transferStarted set.
        if (percent > 0)
            show(percent);
        quiet->start();
    });
    // The task is the receiver: the connection goes with it.
    QObject::connect(quiet, &QTimer::timeout, task, [task, busy] {
        if (task->IsBusy())
            busy();
    });
    auto end = [quiet, show, last] {
        quiet->stop();
        // An end shows the last percentage, or the bar's value from before the task if none
        // arrived.
        show(*last);
    };
    QObject::connect(task, &CUiTask::finished, bar, end);
    QObject::connect(task, &CUiTask::failed, bar, end);
    QObject::connect(task, &CUiTask::stopped, bar, end);
}

bool ConfirmStopForClose(QWidget* dialog, std::initializer_list<CUiTask*> tasks) {
    bool busy = false;
    for (CUiTask* task : tasks)
        busy = busy || (task && task->IsBusy());
    if (!busy)
        return true;
    if (ShowMessageBox(dialog, QMessageBox::Question, kStopTransferQuestion, dialog->windowTitle(),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return false;
    for (CUiTask* task : tasks)
        if (task)
            task->Stop();
    return true;
}

bool EscapeClosesOnlyWhileBusy(QWidget* dialog, QKeyEvent* event, bool busy) {
    if (event->key() != Qt::Key_Escape)
        return false;
    // Escape is always consumed; only while busy does it close the dialog, whose close request
    // then asks about stopping.
    event->accept();
    if (busy)
        dialog->close();
    return true;
}

} // namespace zentavo::ui
