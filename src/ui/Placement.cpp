/*
 * Places windows so that they are centred on a parent, or on the screen under the mouse, and
 * clamped by PlaceInside to that screen's available geometry.
 */
#include "ui/Placement.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace zentavo::ui {

QPoint PlaceInside(const QRect& available, QSize size, QPoint centre) {
    // For available (0,0,1920,1040), size 800 x 600 and centre (1800,500), at starts as
    // (1400,200); the right-edge limit of 1120 pulls x back, giving (1120,200).
    QPoint at(centre.x() - size.width() / 2, centre.y() - size.height() / 2);
    if (available.isEmpty())
        return at;
    // Right and bottom edges first, then left and top: when the window is larger than the
    // area, the top-left corner wins.
    at.setX(std::min(at.x(), available.x() + available.width() - size.width()));
    at.setY(std::min(at.y(), available.y() + available.height() - size.height()));
    at.setX(std::max(at.x(), available.x()));
    at.setY(std::max(at.y(), available.y()));
    return at;
}

QRect AvailableUnderCursor() {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void PlaceWindow(QWidget& window, const QWidget* parent) {
    const QRect over = parent ? parent->frameGeometry() : QRect();
    QRect available;
    // A parent with empty geometry, or whose centre is on no screen, leaves the area empty, so the
    // screen under the mouse is used instead.
    if (!over.isEmpty()) {
        if (const QScreen* screen = QGuiApplication::screenAt(over.center()))
            available = screen->availableGeometry();
    }
    if (available.isEmpty())
        available = AvailableUnderCursor();
    const QPoint centre = over.isEmpty() ? available.center() : over.center();
    window.move(PlaceInside(available, window.frameGeometry().size(), centre));
}

} // namespace zentavo::ui
