#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace zentavo::ui {

// Where a window of `size` goes so that it is centred on `centre` and lies inside `available`
// (a screen's available geometry): wholly visible when it fits; when it is larger, its
// top-left corner stays visible, so its title and buttons can be reached.
QPoint PlaceInside(const QRect& available, QSize size, QPoint centre);

// The available geometry of the screen under the mouse, else of the primary screen; null
// without any screen.
QRect AvailableUnderCursor();

// Centres `window` on `over` (its parent), or on the screen under the mouse without one, and
// keeps it inside that screen's available geometry.
void PlaceWindow(QWidget& window, const QWidget* over = nullptr);

} // namespace zentavo::ui
