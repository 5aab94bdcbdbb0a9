#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <QObject>

#include "addons/MessageBox.h"
#include "platform/NotifyTarget.h"

namespace zentavo::ui {

class CUiNotifyTarget;

// The one way from a worker thread to the UI thread. It lives as long as the application
// (made before the window, destroyed after it; tests make their own) and owns every worker
// thread the window and its dialogs start and every notify target they hand to the core:
//
// - INotifyTarget, the window's: Send is synchronous, the worker waits until the window's
//   handler has run on the UI thread, so wParam may point into the worker's stack;
// - ports (OpenPort): the same for a dialog that takes the core's messages for a while; a
//   port is closed when the dialog is done with it and stays, answering 0, until the bridge
//   goes, since a worker may still hold its address;
// - IMessageBox: a box shown on the UI thread for a worker, which waits until the player
//   has closed it;
// - threads: the commands of tasks (CUiTask) and the window's own background checks.
//
// Close (the program quits) releases every worker waiting in a send or for a box with 0,
// makes every later send and box return at once and stops every task. The destructor closes
// and then waits for the threads, which by then only finish their own work. Whoever gives
// the bridge's targets to the core stops the core's own workers (CloudAccount::Shutdown,
// CUpdateManager::Shutdown) before the bridge goes.
class CUiBridge final : public QObject, public INotifyTarget, public IMessageBox {
    Q_OBJECT
public:
    using Handler = std::function<std::intptr_t(unsigned, std::uintptr_t, std::intptr_t)>;

    // On the UI thread.
    explicit CUiBridge(QObject* parent = nullptr);
    ~CUiBridge() override;
    CUiBridge(const CUiBridge&) = delete;
    CUiBridge& operator=(const CUiBridge&) = delete;

    // The window's messages: `handler` runs for each Send on the UI thread; none (the
    // default): Send answers 0.
    void SetWindowHandler(Handler handler);
    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

    // A box with the text and caption (an error box, no owner window) shown on the UI
    // thread; returns once the player has closed it, at once after Close.
    void Show(const std::string& text, const std::string& caption) override;

    // A notify target of its own for a dialog, owned by the bridge. The dialog closes it
    // (CUiNotifyTarget::Close) when it no longer takes messages.
    CUiNotifyTarget& OpenPort(Handler handler);

    // Runs `body` on a new thread that the bridge owns and joins; false (nothing started)
    // once the bridge has closed. UI thread.
    bool Launch(std::function<void()> body);
    // Threads started and not yet joined. UI thread.
    std::size_t ThreadCount() const;

    // UI thread. See the class comment; for good.
    void Close();
    bool IsClosed() const { return m_closed.load(); }

private:
    void Reap(std::uint64_t id);

    CUiNotifyTarget* m_window = nullptr;
    CUiNotifyTarget* m_box = nullptr;
    Handler m_windowHandler; // UI thread
    std::vector<CUiNotifyTarget*> m_ports;
    std::atomic<bool> m_closed{false};
    std::map<std::uint64_t, std::thread> m_threads; // UI thread
    std::uint64_t m_nextThread = 0;
};

} // namespace zentavo::ui
