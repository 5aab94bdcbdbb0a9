#include "WindowFixture.h"

#include <atomic>
#include <thread>

#include <QThread>

#include "platform/NotifyTarget.h"
#include "ui/MessageBoxes.h"
#include "ui/UiBridge.h"
#include "ui/UiNotifyTarget.h"
#include "ui/UiTask.h"

namespace zentavo::test {
namespace {

using namespace std::chrono_literals;
using ui::CUiTask;

// A worker thread that the test joins once `done` says it has ended, while the UI thread
// handles events meanwhile.
class Worker {
public:
    explicit Worker(std::function<void()> body)
        : m_thread([this, body = std::move(body)] {
              body();
              m_done = true;
          }) {}
    ~Worker() { m_thread.join(); }
    bool Done() const { return m_done.load(); }
    // Handles events until the worker has ended.
    bool Finish(int limitMs = 5000) {
        return ProcessUntil([&] { return Done(); }, limitMs);
    }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

bool OnUiThread() {
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A worker's report is handled on the UI thread while the worker waits: a text on the
// worker's stack is read there before the worker goes on and changes it.
TEST(UiBridgeTest, ASendWaitsForItsHandlerSoATextOnTheWorkersStackStaysValid) {
    ui::CUiBridge bridge;
    std::vector<std::string> seen;
    bridge.SetWindowHandler(
        [&](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
            EXPECT_TRUE(OnUiThread());
            seen.push_back(std::to_string(msg) + ":" + reinterpret_cast<const char*>(wParam));
            return lParam * 2;
        });
    std::intptr_t results[2] = {};
    Worker worker([&] {
        for (int i = 0; i < 2; ++i) {
            std::string text = "text " + std::to_string(i);
            results[i] =
                bridge.Send(WM_USER + i, reinterpret_cast<std::uintptr_t>(text.c_str()), 21 + i);
            text.assign("overwritten after the send");
        }
    });
    ASSERT_TRUE(worker.Finish());
    EXPECT_EQ(seen, (std::vector<std::string>{"1024:text 0", "1025:text 1"}));
    EXPECT_EQ(results[0], 42);
    EXPECT_EQ(results[1], 44);
}

// Close releases a worker that waits for the UI thread (which is not handling events, as
// when it is about to stop that worker) and every later send returns 0 at once, from the
// window's target and from a dialog's port alike; nothing is handled after.
TEST(UiBridgeTest, CloseReleasesAWaitingSenderAndLaterSendsAnswerZeroAtOnce) {
    ui::CUiBridge bridge;
    int handled = 0;
    bridge.SetWindowHandler([&](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        ++handled;
        return 7;
    });
    ui::CUiNotifyTarget& port =
        bridge.OpenPort([&](unsigned, std::uintptr_t, std::intptr_t) -> std::intptr_t {
            ++handled;
            return 8;
        });
    std::atomic<bool> sending{false};
    std::intptr_t first = -1;
    std::intptr_t later[2] = {-1, -1};
    qint64 laterMs = -1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        sending = true;
        first = bridge.Send(1, 0, 0);
        QElapsedTimer clock;
        clock.start();
        later[0] = bridge.Send(2, 0, 0);
        later[1] = port.Send(3, 0, 0);
        laterMs = clock.elapsed();
        done = true;
    });
    while (!sending)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms); // the send is queued and waiting
    bridge.Close();
    for (int i = 0; i < 500 && !done; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done) << "the waiting sender was not released";
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(later[0], 0);
    EXPECT_EQ(later[1], 0);
    EXPECT_LT(laterMs, 100);
    EXPECT_EQ(handled, 0);
}

// A dialog's port answers while it is open; once its dialog closes it, it answers 0 and the
// window's target is not affected.
TEST(UiBridgeTest, AClosedPortAnswersZeroWhileTheWindowStillAnswers) {
    ui::CUiBridge bridge;
    bridge.SetWindowHandler([](unsigned, std::uintptr_t, std::intptr_t) { return 1; });
    ui::CUiNotifyTarget& port =
        bridge.OpenPort([](unsigned, std::uintptr_t, std::intptr_t) { return 2; });
    std::intptr_t answers[4] = {};
    {
        Worker worker([&] {
            answers[0] = bridge.Send(1, 0, 0);
            answers[1] = port.Send(1, 0, 0);
        });
        ASSERT_TRUE(worker.Finish());
    }
    port.Close();
    {
        Worker worker([&] {
            answers[2] = bridge.Send(1, 0, 0);
            answers[3] = port.Send(1, 0, 0);
        });
        ASSERT_TRUE(worker.Finish());
    }
    EXPECT_EQ((std::vector<std::intptr_t>(answers, answers + 4)),
              (std::vector<std::intptr_t>{1, 2, 1, 0}));
}

// The engine's message box: shown once on the UI thread (an error box without owner), the
// worker waiting until the player has closed it; after Close nothing is shown and the worker
// is not held.
TEST(UiBridgeTest, AWorkersMessageBoxShowsOnceOnTheUiThreadAndNotAfterClose) {
    struct Shown {
        std::string box;
        QMessageBox::Icon icon;
        QWidget* parent;
        bool onUiThread;
        bool workerWaited;
    };
    std::vector<Shown> shown;
    std::atomic<bool> returned{false};
    const auto previous = ui::SetMessageBoxAnswererForTesting(
        [&](QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& caption,
            QMessageBox::StandardButtons) {
            shown.push_back({caption.toStdString() + "|" + text.toStdString(), icon, parent,
                             OnUiThread(), !returned.load()});
            return QMessageBox::Ok;
        });
    ui::CUiBridge bridge;
    {
        Worker worker([&] {
            bridge.Show("下载服务器配置失败", "Zentavo 错误");
            returned = true;
        });
        ASSERT_TRUE(worker.Finish());
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].box, "Zentavo 错误|下载服务器配置失败");
    EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[0].parent, nullptr);
    EXPECT_TRUE(shown[0].onUiThread);
    EXPECT_TRUE(shown[0].workerWaited);

    bridge.Close();
    qint64 took = -1;
    {
        Worker worker([&] {
            QElapsedTimer clock;
            clock.start();
            bridge.Show("不应显示", "Zentavo 错误");
            took = clock.elapsed();
        });
        ASSERT_TRUE(worker.Finish());
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_LT(took, 100);
    ui::SetMessageBoxAnswererForTesting(previous);
}

// The command's reports arrive on the UI thread in its order, its completion runs there
// before finished, and its thread is joined.
TEST(UiBridgeTest, ATasksReportsArriveInOrderAndItsCompletionRunsBeforeFinished) {
    ui::CUiBridge bridge;
    CUiTask task(bridge);
    std::vector<std::string> events;
    QObject::connect(&task, &CUiTask::started, [&] { events.push_back("started"); });
    QObject::connect(&task, &CUiTask::statusChanged,
                     [&](const QString& text) { events.push_back(text.toStdString()); });
    QObject::connect(&task, &CUiTask::progressChanged,
                     [&](int percent) { events.push_back(std::to_string(percent) + "%"); });
    QObject::connect(&task, &CUiTask::transferStarted, [&] { events.push_back("transfer"); });
    QObject::connect(&task, &CUiTask::finished, [&] { events.push_back("finished"); });
    QObject::connect(&task, &CUiTask::stopped, [&] { events.push_back("stopped"); });
    std::vector<int> answers;
    ASSERT_TRUE(task.Start([&](CUiTask::Worker& worker) {
        worker.SetStatus("开始上传");
        for (const std::int64_t now : {0, 0, 50, 50, 100})
            answers.push_back(
                worker.Progress(CUiTask::Pair::Upload).OnXferInfo(0, 0, 200, now * 2));
        answers.push_back(worker.Progress(CUiTask::Pair::Download).OnXferInfo(0, 0, 200, 200));
        worker.SetStatus("上传成功");
        return CUiTask::Completion([&] { events.push_back("completion"); });
    }));
    EXPECT_TRUE(task.IsRunning());
    EXPECT_FALSE(task.Start([](CUiTask::Worker&) { return CUiTask::Completion(); }))
        << "one command at a time";
    ASSERT_TRUE(ProcessUntil([&] { return !task.IsRunning(); }));
    EXPECT_EQ(events, (std::vector<std::string>{"started", "开始上传", "transfer", "50%", "100%",
                                                "上传成功", "completion", "finished"}));
    EXPECT_EQ(answers, (std::vector<int>(6, 0)));
    EXPECT_TRUE(ProcessUntil([&] { return bridge.ThreadCount() == 0; }));
}

// Stop: the command's transfer fails at its next progress report, everything it reports
// after is dropped, its completion does not run, and stopped comes once its thread has
// ended. A command started after Close never starts.
TEST(UiBridgeTest, AStoppedTasksTransferFailsAndItsLaterReportsAndCompletionAreDropped) {
    ui::CUiBridge bridge;
    CUiTask task(bridge);
    std::vector<std::string> events;
    QObject::connect(&task, &CUiTask::statusChanged,
                     [&](const QString& text) { events.push_back(text.toStdString()); });
    QObject::connect(&task, &CUiTask::finished, [&] { events.push_back("finished"); });
    QObject::connect(&task, &CUiTask::stopped, [&] { events.push_back("stopped"); });
    std::atomic<bool> stalled{false};
    std::atomic<int> answered{-1};
    bool completed = false;
    ASSERT_TRUE(task.Start([&](CUiTask::Worker& worker) {
        worker.SetStatus("开始下载");
        IXFerinfo& progress = worker.Progress(CUiTask::Pair::Download);
        stalled = true;
        // A stalled line: the transfer asks its receiver again and again.
        int answer = 0;
        for (int i = 0; i < 1000 && answer == 0; ++i) {
            answer = progress.OnXferInfo(0, 0, 0, 0);
            std::this_thread::sleep_for(5ms);
        }
        answered = answer;
        worker.SetStatus("下载失败");
        return CUiTask::Completion([&] { completed = true; });
    }));
    ASSERT_TRUE(ProcessUntil([&] { return stalled && !events.empty(); }));
    EXPECT_TRUE(task.IsBusy());
    task.Stop();
    EXPECT_TRUE(task.IsRunning());
    EXPECT_FALSE(task.IsBusy());
    ASSERT_TRUE(ProcessUntil([&] { return !task.IsRunning(); }, 3000));
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(events, (std::vector<std::string>{"开始下载", "stopped"}));
    EXPECT_FALSE(completed);

    bridge.Close();
    EXPECT_FALSE(task.Start([](CUiTask::Worker&) { return CUiTask::Completion(); }));
    EXPECT_TRUE(ProcessUntil([&] { return bridge.ThreadCount() == 0; }));
}

// Closing the bridge (the program quits) stops the commands of every task; the bridge
// waits for their threads when it goes.
TEST(UiBridgeTest, TheBridgeStopsItsCommandsAtCloseAndJoinsThemWhenItGoes) {
    auto bridge = std::make_unique<ui::CUiBridge>();
    std::atomic<bool> ended{false};
    {
        CUiTask task(*bridge);
        ASSERT_TRUE(task.Start([&](CUiTask::Worker& worker) {
            while (worker.StopSignal().OnXferInfo(0, 0, 0, 0) == 0)
                std::this_thread::sleep_for(5ms);
            std::this_thread::sleep_for(200ms); // work that no longer checks the flag
            ended = true;
            return CUiTask::Completion();
        }));
        QTest::qWait(50);
        bridge->Close();
    }
    EXPECT_FALSE(ended);
    bridge.reset();
    EXPECT_TRUE(ended) << "the bridge went before its thread ended";
}

} // namespace
} // namespace zentavo::test
