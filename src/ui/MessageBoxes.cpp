#include "ui/MessageBoxes.h"

#include <utility>

namespace zentavo::ui {

namespace {

MessageBoxAnswerer& Answerer() {
    static MessageBoxAnswerer answerer;
    return answerer;
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons) {
    if (const MessageBoxAnswerer& answerer = Answerer())
        return answerer(parent, icon, text, caption, buttons);
    QMessageBox box(icon, caption, text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

MessageBoxAnswerer SetMessageBoxAnswererForTesting(MessageBoxAnswerer answerer) {
    return std::exchange(Answerer(), std::move(answerer));
}

} // namespace zentavo::ui
