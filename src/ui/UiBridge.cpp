#include "ui/UiBridge.h"

#include <utility>

#include <QThread>

#include "ui/MessageBoxes.h"
#include "ui/UiNotifyTarget.h"

namespace zentavo::ui {

namespace {

struct BoxText {
    const std::string& text;
    const std::string& caption;
};

} // namespace

CUiBridge::CUiBridge(QObject* parent) : QObject(parent) {
    // The ports are children of the bridge: they go after its threads have been joined.
    m_window = new CUiNotifyTarget(
        [this](unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) -> std::intptr_t {
            return m_windowHandler ? m_windowHandler(msg, wParam, lParam) : 0;
        },
        this);
    // wParam points at the sender's BoxText, which lives until the sender goes on.
    m_box = new CUiNotifyTarget(
        [](unsigned, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            const auto& box = *reinterpret_cast<const BoxText*>(wParam);
            ShowMessageBox(nullptr, QMessageBox::Critical, QString::fromStdString(box.text),
                           QString::fromStdString(box.caption));
            return 1;
        },
        this);
}

CUiBridge::~CUiBridge() {
    Close();
    // Stopped, the commands end soon; their reports to the UI thread are dropped.
    for (auto& [id, thread] : m_threads)
        if (thread.joinable())
            thread.join();
    m_threads.clear();
}

void CUiBridge::SetWindowHandler(Handler handler) {
    m_windowHandler = std::move(handler);
}

std::intptr_t CUiBridge::Send(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return m_window->Send(msg, wParam, lParam);
}

void CUiBridge::Show(const std::string& text, const std::string& caption) {
    const BoxText box{text, caption};
    m_box->Send(0, reinterpret_cast<std::uintptr_t>(&box), 0);
}

CUiNotifyTarget& CUiBridge::OpenPort(Handler handler) {
    auto* port = new CUiNotifyTarget(std::move(handler), this);
    if (IsClosed())
        port->Close();
    m_ports.push_back(port);
    return *port;
}

bool CUiBridge::Launch(std::function<void()> body) {
    if (IsClosed())
        return false;
    const std::uint64_t id = ++m_nextThread;
    m_threads.emplace(id, std::thread([this, id, body = std::move(body)] {
                          body();
                          // Dropped when the bridge is being destroyed: its destructor joins.
                          QMetaObject::invokeMethod(
                              this, [this, id] { Reap(id); }, Qt::QueuedConnection);
                      }));
    return true;
}

std::size_t CUiBridge::ThreadCount() const {
    return m_threads.size();
}

void CUiBridge::Reap(std::uint64_t id) {
    const auto found = m_threads.find(id);
    if (found == m_threads.end())
        return;
    if (found->second.joinable())
        found->second.join();
    m_threads.erase(found);
}

void CUiBridge::Close() {
    m_closed.store(true);
    m_window->Close();
    m_box->Close();
    for (CUiNotifyTarget* port : m_ports)
        port->Close();
}

} // namespace zentavo::ui
