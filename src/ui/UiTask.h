#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "backup/StatusSink.h"
#include "net/XferInfo.h"

class QKeyEvent;
class QProgressBar;
class QWidget;

namespace zentavo::ui {

class CUiBridge;

// One command of a dialog (an upload, a download, a listing) on a worker thread that the
// bridge owns. The dialog never sees the thread: it starts the command, hears from it through
// the task's signals, which always arrive queued on the UI thread and in the order the
// command reported, and may stop it at any time.
//
// The command gets a CUiTask::Worker: the status sink and the progress receivers to hand to
// the core, and a stop flag. It returns what is to be done on the UI thread once it has ended
// (a completion); that runs on the dialog unless the task was stopped or destroyed
// meanwhile. Stopping makes every transfer of the command fail at its next progress report
// (within a second or so, also while the line is stalled: the Worker's receivers, and for
// cloud calls made through CTaskCloudStorage every request on the thread) and drops every
// later report;
// work that the core does not check the flag for (unpacking a restore already under way)
// runs to its end on the bridge's thread, which the bridge joins before the program ends.
class CUiTask : public QObject {
    Q_OBJECT
public:
    class Worker;
    using Completion = std::function<void()>;
    using Command = std::function<Completion(Worker&)>;
    enum class Pair { Upload, Download };

    explicit CUiTask(CUiBridge& bridge, QObject* parent = nullptr);
    // Stops a command still under way; does not wait for it.
    ~CUiTask() override;

    // Starts `command` on a thread of the bridge. False while a command runs (also one that
    // is stopping) or once the bridge has closed.
    bool Start(Command command);
    // From Start until the command's end has been handled on the UI thread.
    bool IsRunning() const { return m_worker != nullptr; }
    // Stop was called and the command has not ended yet.
    bool IsStopping() const;
    // Running and not stopping: what keeps a dialog busy.
    bool IsBusy() const { return IsRunning() && !IsStopping(); }
    // Asks the command to stop; it ends on its own thread. UI thread.
    void Stop();

signals:
    void started();
    // The command has asked for a progress receiver: a transfer is about to begin.
    void transferStarted();
    void statusChanged(const QString& text);
    // A transfer's percentage (0-100), only when it changes.
    void progressChanged(int percent);
    // The command ended and its completion has run.
    void finished();
    // The command ended by an exception; its completion did not run.
    void failed(const QString& reason);
    // A stopped command's thread has ended.
    void stopped();

private:
    void HandleEnd(const std::shared_ptr<Worker>& worker, const Completion& completion,
                   const QString& error);

    CUiBridge& m_bridge;
    std::shared_ptr<Worker> m_worker; // the command under way
};

// The command's side of a task, used on its worker thread.
class CUiTask::Worker final : public IStatusSink, public std::enable_shared_from_this<Worker> {
public:
    Worker(CUiBridge& bridge, CUiTask* task);

    // The core's texts, shown by the dialog.
    void SetStatus(const std::string& utf8) override;
    // A transfer's progress receiver: reports the pair's percentage when it changes and stops
    // the transfer once the task is stopped.
    IXFerinfo& Progress(Pair pair);
    // A receiver that only stops the transfer.
    IXFerinfo& StopSignal() { return m_stopOnly; }
    bool StopRequested() const;

    // Runs `deliver` with the task on the UI thread, later, unless the task has been stopped
    // or destroyed by then.
    void Post(std::function<void(CUiTask&)> deliver);

private:
    friend class CUiTask;

    class Receiver final : public IXFerinfo {
    public:
        Receiver(Worker& worker, int pair) : m_worker(worker), m_pair(pair) {}
        int OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                       std::int64_t ulNow) override;

    private:
        Worker& m_worker;
        int m_pair; // 0 upload, 1 download, -1 none
        int m_shown = -1;
    };

    CUiTask* LiveTask() const; // UI thread

    CUiBridge& m_bridge;
    QPointer<CUiTask> m_task; // read and cleared on the UI thread only
    std::atomic<bool> m_stop{false};
    bool m_transferAnnounced = false; // worker thread
    Receiver m_upload{*this, 0};
    Receiver m_download{*this, 1};
    Receiver m_stopOnly{*this, -1};
};

// Shows a task's transfer on a bar: a busy bar (range 0-0, the style's moving mark) from the
// moment the command begins a transfer until a percentage above 0 arrives, and again whenever
// none has changed for a few seconds (a stalled line, or a sent file waiting for the
// service's answer); the last percentage otherwise. When the command ends the bar keeps the
// last percentage. A command without a transfer (a listing) leaves the bar alone.
void ShowTaskOnBar(CUiTask& task, QProgressBar* bar);

// The close request of a dialog whose task is busy: asks the player (是/否) whether to stop
// and close, with the dialog's caption. True when the dialog may close: not busy, or the
// player said yes (the tasks are then stopped).
bool ConfirmStopForClose(QWidget* dialog, std::initializer_list<CUiTask*> tasks);

// Escape in a dialog whose tasks may be busy: it has no command of its own there, except that
// of the close box while a task is busy (asking whether to stop). True when the key was
// Escape and has been dealt with.
bool EscapeClosesOnlyWhileBusy(QWidget* dialog, QKeyEvent* event, bool busy);

inline constexpr const char* kStopTransferQuestion = "正在传输，确定要停止并关闭吗？";

} // namespace zentavo::ui
