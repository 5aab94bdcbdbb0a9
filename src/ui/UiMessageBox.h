#pragma once

#include <string>

#include <QObject>

#include "addons/MessageBox.h"

namespace zentavo::ui {

class CUiNotifyTarget;

// The engine's message boxes in the window: Show, from any thread, shows a box on the UI
// thread (through ShowMessageBox, without an owner window) and returns once the player has
// closed it. After Close nothing more is shown and a worker waiting for its box is let go.
class CUiMessageBox final : public QObject, public IMessageBox {
public:
    explicit CUiMessageBox(QObject* parent = nullptr);
    ~CUiMessageBox() override;

    void Show(const std::string& text, const std::string& caption) override;
    // UI thread.
    void Close();

private:
    CUiNotifyTarget* m_ui = nullptr;
};

} // namespace zentavo::ui
