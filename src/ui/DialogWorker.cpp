#include "ui/DialogWorker.h"

#include <QProgressBar>
#include <QThread>

#include "ui/UiNotifyTarget.h"

namespace zentavo::ui {

CDialogWorker::CDialogWorker(QObject* parent) : QObject(parent) {
    // wParam carries the change to run; the sender waits, so the pointer stays valid.
    m_ui = new CUiNotifyTarget(
        [](unsigned, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            (*reinterpret_cast<const std::function<void()>*>(wParam))();
            return 1;
        },
        this);
}

CDialogWorker::~CDialogWorker() {
    Abandon();
    Join();
}

bool CDialogWorker::Start(std::function<void()> command) {
    if (m_running || IsAbandoned())
        return false;
    Join(); // a thread that ended but whose end has not been handled yet
    m_running = true;
    m_thread = std::thread([this, command = std::move(command)] {
        command();
        // The end is handled on the UI thread; dropped when the worker is destroyed first
        // (its destructor joins instead).
        QMetaObject::invokeMethod(
            this,
            [this] {
                Join();
                m_running = false;
                if (!IsAbandoned())
                    emit finished();
            },
            Qt::QueuedConnection);
    });
    return true;
}

bool CDialogWorker::OnUi(const std::function<void()>& change) {
    if (IsAbandoned())
        return false;
    return m_ui->Send(0, reinterpret_cast<std::uintptr_t>(&change), 0) != 0;
}

void CDialogWorker::Abandon() {
    m_abandoned.store(true);
    m_ui->Close();
}

void CDialogWorker::Join() {
    if (m_thread.joinable())
        m_thread.join();
}

int CBarProgress::OnXferInfo(std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                             std::int64_t ulNow) {
    if (m_worker.IsAbandoned())
        return 1;
    const int percent = m_pair == Pair::Upload ? PercentOf(ulNow, ulTotal)
                                               : PercentOf(dlNow, dlTotal);
    if (percent < 0 || percent == m_shown)
        return 0;
    m_shown = percent;
    m_worker.OnUi([this, percent] {
        if (m_bar)
            m_bar->setValue(percent);
    });
    return m_worker.IsAbandoned() ? 1 : 0;
}

} // namespace zentavo::ui
