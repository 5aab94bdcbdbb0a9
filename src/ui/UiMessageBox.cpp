/*
 * Shows the engine's message boxes on the UI thread for callers on any thread. Show passes the
 * address of a stack BoxText through a CUiNotifyTarget, whose handler shows a critical box from
 * it. Close releases any caller still waiting.
 */
#include "ui/UiMessageBox.h"

#include "ui/MessageBoxes.h"
#include "ui/UiNotifyTarget.h"

namespace zentavo::ui {

namespace {

struct BoxText {
    const std::string& text;
    const std::string& caption;
};

} // namespace

CUiMessageBox::CUiMessageBox(QObject* parent) : QObject(parent) {
    // wParam points at the sender's BoxText, which lives until the sender is released.
    m_ui = new CUiNotifyTarget(
        [](unsigned, std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            const auto& box = *reinterpret_cast<const BoxText*>(wParam);
            ShowMessageBox(nullptr, QMessageBox::Critical, QString::fromStdString(box.text),
                           QString::fromStdString(box.caption));
            return 1;
        },
        this);
}

CUiMessageBox::~CUiMessageBox() {
    Close();
}

void CUiMessageBox::Show(const std::string& text, const std::string& caption) {
    const BoxText box{text, caption};
    // Send returns only after a started handler has finished, so the references inside box outlive
    // every use of them.
    m_ui->Send(0, reinterpret_cast<std::uintptr_t>(&box), 0);
}

void CUiMessageBox::Close() {
    m_ui->Close();
}

} // namespace zentavo::ui
