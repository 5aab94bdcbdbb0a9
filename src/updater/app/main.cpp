// zentavo-updater: started by zentavo (written out of its resources) to bring its folder to
// the version its update host publishes. See updater/UpdaterArgs.h for the command line.

#include "UpdaterWindow.h"

#include "net/HttpClient.h"
#include "platform/BuildSettings.h"
#include "updater/UpdateRun.h"
#include "updater/UpdaterTexts.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

using namespace zentavo::updater;
namespace fs = std::filesystem;

// Every status also goes to stdout and debug lines to stderr, so that a run without a screen
// (quiet, or a test) can be followed.
class ConsoleSink final : public IUpdateSink {
public:
    void OnStatus(const std::string& text) override {
        std::lock_guard lock(m_mutex);
        std::cout << text << std::endl;
    }
    void OnChangeLog(const std::string&) override {}
    void OnProgress(int) override {}
    void OnDebug(const std::string& line) override {
        std::lock_guard lock(m_mutex);
        std::cerr << "zentavo-updater: " << line << std::endl;
    }

private:
    std::mutex m_mutex;
};

// Hands the run's reports to the window on the UI thread.
class WindowSink final : public IUpdateSink {
public:
    explicit WindowSink(UpdaterWindow* window) : m_window(window) {}

    void OnStatus(const std::string& text) override {
        m_console.OnStatus(text);
        Post([text](UpdaterWindow* w) { w->SetStatus(QString::fromStdString(text)); });
    }
    void OnChangeLog(const std::string& log) override {
        Post([log](UpdaterWindow* w) { w->SetChangeLog(QString::fromStdString(log)); });
    }
    void OnProgress(int percent) override {
        Post([percent](UpdaterWindow* w) { w->SetProgress(percent); });
    }
    void OnDebug(const std::string& line) override { m_console.OnDebug(line); }

private:
    template <typename F> void Post(F f) {
        QPointer<UpdaterWindow> window = m_window;
        QMetaObject::invokeMethod(
            m_window,
            [window, f] {
                if (window)
                    f(window.data());
            },
            Qt::QueuedConnection);
    }

    UpdaterWindow* m_window;
    ConsoleSink m_console;
};

int ExitCode(UpdateOutcome outcome) {
    return outcome == UpdateOutcome::Failed ? 1 : 0;
}

fs::path OwnExecutable(const char* argv0) {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::absolute(argv0, ec) : self;
}

int RunWithWindow(QApplication& app, const UpdateRunOptions& options) {
    UpdaterWindow window;
    window.show();
    WindowSink sink(&window);
    std::atomic<bool> cancel{false};
    std::atomic<int> outcome{-1};
    QObject::connect(&window, &UpdaterWindow::cancelRequested, [&cancel] { cancel = true; });

    std::thread worker([&] {
        const UpdateOutcome result = RunUpdate(options, sink, &cancel);
        outcome = static_cast<int>(result);
        QMetaObject::invokeMethod(
            &window,
            [&window, &app, &options, result] {
                window.SetFinished();
                if (!options.args.screenshot.empty()) {
                    // Let the last reports paint first.
                    QTimer::singleShot(300, &window, [&window, &app, &options] {
                        window.grab().save(QString::fromStdString(options.args.screenshot));
                        app.quit();
                    });
                } else if (result == UpdateOutcome::Installed) {
                    // The new release has started; this window has nothing left to say.
                    QTimer::singleShot(1500, &app, &QApplication::quit);
                }
            },
            Qt::QueuedConnection);
    });
    app.setQuitOnLastWindowClosed(true);
    app.exec();
    cancel = true;
    worker.join();
    return outcome < 0 ? 1 : ExitCode(static_cast<UpdateOutcome>(outcome.load()));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    UpdateRunOptions options;
    options.args = ParseUpdaterArgs(args);
    if (!options.args.valid) {
        // Also on stderr: started from a terminal (or without a screen) the text is seen too.
        std::cerr << kStartFromProgramText << std::endl;
        if (options.args.quiet)
            return 2;
        QApplication app(argc, argv);
        QMessageBox::information(nullptr, QString::fromUtf8(kStartFromProgramCaption),
                                 QString::fromUtf8(kStartFromProgramText));
        return 2;
    }

    zentavo::HttpGlobalInit();
    options.target = UpdateTargetFolder(OwnExecutable(argv[0]));
    options.programPid = UpdateProgramPid();
    options.timeLimit = UpdateTimeLimit();
    options.publicKey =
        zentavo::platform::GetBuildSetting(zentavo::platform::BuildSetting::UpdatePublicKey);

    int code = 0;
    if (options.args.quiet) {
        ConsoleSink sink;
        code = ExitCode(RunUpdate(options, sink));
    } else {
        QApplication app(argc, argv);
        code = RunWithWindow(app, options);
    }
    zentavo::HttpGlobalCleanup();
    return code;
}
