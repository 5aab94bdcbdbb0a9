/*
 * Runs a handler on the owning thread for senders on any thread, and blocks each sender until its
 * call has ended or the target has closed. One mutex guards the closed flag, the count of senders
 * inside Send and every queued Call's state. One condition variable wakes senders and the
 * destructor whenever any of these changes.
 */
#include "ui/UiNotifyTarget.h"

#include <memory>
#include <utility>

#include <QThread>

namespace zentavo::ui {

struct CUiNotifyTarget::Call {
    bool started = false;
    bool done = false;
    std::intptr_t result = 0;
};

CUiNotifyTarget::CUiNotifyTarget(Handler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler)) {}

CUiNotifyTarget::~CUiNotifyTarget() {
    Close();
    std::unique_lock lock(m_mutex);
    // Queued lambdas capture this, so the object must outlive every sender still inside Send; each
    // sender decrements m_sending and notifies as it leaves.
    m_changed.wait(lock, [this] { return m_sending == 0; });
}

bool CUiNotifyTarget::IsClosed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void CUiNotifyTarget::Close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
}

std::intptr_t CUiNotifyTarget::Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (QThread::currentThread() == thread())
        return IsClosed() ? 0 : m_handler(msg, wParam, lParam);

    // Shared by the sender and the queued lambda, so it stays valid whichever of them ends first.
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return 0;
        ++m_sending;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, msg, wParam, lParam] {
            {
                std::lock_guard lock(m_mutex);
                if (m_closed)
                    return; // the sender has been released already
                call->started = true;
            }
            const std::intptr_t result = m_handler(msg, wParam, lParam);
            {
                std::lock_guard lock(m_mutex);
                call->result = result;
                call->done = true;
            }
            m_changed.notify_all();
        },
        Qt::QueuedConnection);

    std::unique_lock lock(m_mutex);
    // A handler that has started runs to its end before the sender goes on, even after Close:
    // its wParam may point into the sender's stack.
    m_changed.wait(lock, [&] { return call->done || (m_closed && !call->started); });
    // A call that Close dropped before it started yields 0, the same as sending to a closed
    // target.
    const std::intptr_t result = call->done ? call->result : 0;
    --m_sending;
    lock.unlock();
    m_changed.notify_all();
    return result;
}

} // namespace zentavo::ui
