#include "ui/BitmapButton.h"

#include <algorithm>

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>

namespace zentavo::ui {

CBitmapButton::CBitmapButton(const QString& text, const ButtonCells& cells, const QPixmap& strip,
                             QWidget* parent)
    : QAbstractButton(parent), m_cells(cells) {
    setText(text);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // A strip too small for its cells is treated as missing rather than drawn half.
    if (!strip.isNull() && strip.width() >= cells.cellSize.width() * cells.count &&
        strip.height() >= cells.cellSize.height())
        m_strip = strip;
    setFixedSize(cells.cellSize);
}

int CBitmapButton::CurrentCell() const {
    if (!isEnabled())
        return m_cells.disabled >= 0 ? m_cells.disabled : m_cells.normal;
    if (isDown())
        return m_cells.pushed;
    if (m_hover)
        return m_cells.hover;
    return m_cells.normal;
}

void CBitmapButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CBitmapButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CBitmapButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_strip.isNull()) {
        PaintFallback(painter);
    } else {
        const QSize cell = m_cells.cellSize;
        painter.drawPixmap(QPoint(0, 0), m_strip,
                           QRect(QPoint(CurrentCell() * cell.width(), 0), cell));
    }
    if (hasFocus() && m_focusShown)
        PaintFocusMark(painter);
}

void CBitmapButton::focusInEvent(QFocusEvent* event) {
    // As on Windows, the mark shows once the keyboard is in use: not for the focus that a
    // window hands its first control when it opens.
    const Qt::FocusReason why = event->reason();
    m_focusShown = why == Qt::TabFocusReason || why == Qt::BacktabFocusReason ||
                   why == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void CBitmapButton::focusOutEvent(QFocusEvent* event) {
    m_focusShown = false;
    QAbstractButton::focusOutEvent(event);
}

void CBitmapButton::keyPressEvent(QKeyEvent* event) {
    if (!m_focusShown) {
        m_focusShown = true;
        update();
    }
    QAbstractButton::keyPressEvent(event);
}

void CBitmapButton::PaintFocusMark(QPainter& painter) const {
    // The skin's pictures have no focused cell: a dotted frame in two colours, so that it
    // shows on the dark skin and on the light button faces alike.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    const QRect frame = rect().adjusted(1, 1, -2, -2);
    painter.setPen(QPen(QColor(0, 0, 0), 1, Qt::SolidLine));
    painter.drawRect(frame);
    painter.setPen(QPen(QColor(255, 255, 0), 1, Qt::DotLine));
    painter.drawRect(frame);
}

void CBitmapButton::PaintFallback(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor top(96, 140, 118), bottom(38, 70, 56);
    if (!isEnabled()) {
        top = QColor(120, 120, 120);
        bottom = QColor(80, 80, 80);
    } else if (isDown()) {
        std::swap(top, bottom);
    } else if (m_hover) {
        top = top.lighter(125);
        bottom = bottom.lighter(125);
    }
    QLinearGradient gradient(area.topLeft(), area.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.setBrush(gradient);
    painter.setPen(QColor(178, 174, 101));
    painter.drawRoundedRect(area, 4, 4);
    painter.setPen(isEnabled() ? QColor(255, 255, 210) : QColor(190, 190, 190));
    QFont small = font();
    // Sized to the cell: the wide buttons hold four characters, the round ones two.
    small.setPixelSize(std::clamp(m_cells.cellSize.height() - 14, 9, 12));
    painter.setFont(small);
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 2);
    painter.drawText(rect(), Qt::AlignCenter, shown);
}

} // namespace zentavo::ui
