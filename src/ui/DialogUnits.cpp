/*
 * Converts dialog units to pixels, with the scale taken either from a font's measurements or from
 * a layout drawn to a fixed pixel size, and chooses the dialogs' font.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QString>
#include <QStringList>

#include <cmath>

namespace zentavo::ui {

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the average letter width, and +1 then /2 rounds it. For an
    // advance of 312, 312 / 26 = 12, (12 + 1) / 2 = 6, and m_x = 1.5.
    const int baseX = (letters / 26 + 1) / 2;
    m_x = baseX / 4.0;
    m_y = metrics.height() / 8.0;
}

DialogUnits::DialogUnits(QSize units, QSize pixels)
    : m_x(double(pixels.width()) / units.width()), m_y(double(pixels.height()) / units.height()) {}

int DialogUnits::X(int units) const {
    return static_cast<int>(std::lround(units * m_x));
}

int DialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * m_y));
}

QRect DialogUnits::Rect(int x, int y, int w, int h) const {
    const int left = X(x);
    const int top = Y(y);
    // Width and height are differences of rounded edges. With m_x 1.5, x 1 and w 1, this gives
    // left 2 and width X(2) - 2 = 1.
    return QRect(left, top, X(x + w) - left, Y(y + h) - top);
}

QFont DialogFont() {
    QFont font;
    font.setFamilies(QStringList{"MS Shell Dlg", "Tahoma", "SimSun", "WenQuanYi Micro Hei",
                                 "Noto Sans CJK SC", "Noto Sans SC", "Droid Sans Fallback"});
    font.setPointSize(8);
    return font;
}

} // namespace zentavo::ui
