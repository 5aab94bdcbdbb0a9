/*
 * Sends every message box through one function. When a test has set an answerer, it replies in
 * place of the box; otherwise a modal QMessageBox is built with Chinese button texts and run. The
 * answerer lives in a function-local static shared by all calls, and setting it hands back the one
 * it replaces, so a test can restore it.
 */
#include "ui/MessageBoxes.h"

#include <utility>

#include <QAbstractButton>

namespace zentavo::ui {

namespace {

MessageBoxAnswerer& Answerer() {
    static MessageBoxAnswerer answerer;
    return answerer;
}

} // namespace

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons) {
    auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, parent);
    // The program speaks Chinese on every desktop, also where Qt's texts are English.
    const std::pair<QMessageBox::StandardButton, const char*> names[] = {
        {QMessageBox::Yes, "是"},
        {QMessageBox::No, "否"},
        {QMessageBox::Ok, "确定"},
        {QMessageBox::Cancel, "取消"},
    };
    // box->button gives null for a button that was not asked for, so with Yes | No only those two
    // are renamed.
    for (const auto& [which, name] : names)
        if (QAbstractButton* button = box->button(which))
            button->setText(QString::fromUtf8(name));
    return box;
}

QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons) {
    // An empty answerer converts to false, which leads to the real box.
    if (const MessageBoxAnswerer& answerer = Answerer())
        return answerer(parent, icon, text, caption, buttons);
    const std::unique_ptr<QMessageBox> box = MakeMessageBox(parent, icon, text, caption, buttons);
    return static_cast<QMessageBox::StandardButton>(box->exec());
}

MessageBoxAnswerer SetMessageBoxAnswererForTesting(MessageBoxAnswerer answerer) {
    return std::exchange(Answerer(), std::move(answerer));
}

} // namespace zentavo::ui
