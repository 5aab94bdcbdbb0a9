#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

namespace zentavo::ui {

// The one conversion from a layout's dialog units to pixels, used by every dialog and the main
// window. A dialog's units come from its font: a quarter of the average Latin letter width
// across (rounded as the dialog manager measures it), an eighth of the line height down. The
// main window's layout is instead drawn to its skin, a picture of a fixed size.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font);
    // A layout `units` across and down shown at exactly `pixels`.
    DialogUnits(QSize units, QSize pixels);

    int X(int units) const;
    int Y(int units) const;
    // Each edge is rounded on its own, so that controls that meet in units meet in pixels.
    QRect Rect(int x, int y, int w, int h) const;
    QSize Size(int w, int h) const { return QSize(X(w), Y(h)); }

private:
    double m_x; // pixels per unit
    double m_y;
};

// The dialogs' font, "MS Shell Dlg" 8 pt; where it is missing, what the desktop has for the
// Chinese texts. The places' corrections for those fonts are in DialogLayout.h (fit).
QFont DialogFont();

} // namespace zentavo::ui
