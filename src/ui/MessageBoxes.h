#pragma once

#include <functional>
#include <memory>

#include <QMessageBox>
#include <QString>

class QWidget;

namespace zentavo::ui {

// Every message box of the program goes through here, so that tests can answer them without
// a modal loop of their own.
//
// Shows a message box owned by `parent` and returns the button the player chose (for an
// information box, QMessageBox::Ok).
QMessageBox::StandardButton ShowMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                           const QString& text, const QString& caption,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The box ShowMessageBox shows, not yet shown: its standard buttons read "是", "否", "确定"
// and "取消" whatever the locale and Qt's own translations say.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                            const QString& text, const QString& caption,
                                            QMessageBox::StandardButtons buttons);

// Test seam: while set, ShowMessageBox shows nothing and returns what the answerer says; it
// sees the box's parent, icon, text, caption and buttons. Returns the previous answerer.
using MessageBoxAnswerer = std::function<QMessageBox::StandardButton(
    QWidget* parent, QMessageBox::Icon icon, const QString& text, const QString& caption,
    QMessageBox::StandardButtons buttons)>;
MessageBoxAnswerer SetMessageBoxAnswererForTesting(MessageBoxAnswerer answerer);

} // namespace zentavo::ui
