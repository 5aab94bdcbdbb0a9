#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include <QObject>

#include "platform/NotifyTarget.h"

namespace zentavo::ui {

// Brings a worker's synchronous report onto the UI thread: Send queues the handler there and
// waits until it has run, so a text that the worker passes in wParam stays valid throughout;
// on the UI thread itself the handler runs at once. The bridge (CUiBridge) makes and owns
// every one: the window's, the message box's and the dialogs' ports.
//
// Waiting is done here rather than through a blocking queued connection so that Close can
// release every waiting worker: the UI thread may be about to join a worker that is itself
// waiting for the UI thread (the window closing during a run). After Close, Send returns 0 at
// once and queued handlers that have not started are dropped, so nothing touches a window
// that is going away.
class CUiNotifyTarget : public QObject, public INotifyTarget {
public:
    using Handler = std::function<std::intptr_t(unsigned, std::uintptr_t, std::intptr_t)>;

    // The handler runs on this object's thread (the thread that creates it).
    explicit CUiNotifyTarget(Handler handler, QObject* parent = nullptr);
    // Closes and waits until no worker is inside Send.
    ~CUiNotifyTarget() override;

    std::intptr_t Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;

    // From now on nothing is handled; workers waiting in Send return 0. Call on the UI thread.
    void Close();
    bool IsClosed() const;

private:
    struct Call;

    Handler m_handler;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    int m_sending = 0; // workers inside Send
};

} // namespace zentavo::ui
