#include "ui/TransparentLabel.h"

#include <QMouseEvent>
#include <QPainter>

namespace zentavo::ui {

CTransparentLabel::CTransparentLabel(const QString& layoutText, QWidget* parent)
    : QWidget(parent), m_layoutText(layoutText) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void CTransparentLabel::SetTextColour(const QColor& colour) {
    m_colour = colour;
}

void CTransparentLabel::SetLinkMode(bool on) {
    m_linkMode = on;
    if (on)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void CTransparentLabel::SetRightAligned(bool on) {
    m_rightAligned = on;
}

void CTransparentLabel::SetCentredVertically(bool on) {
    m_centredVertically = on;
}

void CTransparentLabel::SetText(const QString& text) {
    m_text = text;
    if (m_centred) {
        // A centred caption grows about its centre to hold a longer text.
        const int wanted = fontMetrics().horizontalAdvance(Text()) + 2;
        if (wanted > width()) {
            const int centre = geometry().center().x();
            setGeometry(centre - wanted / 2, y(), wanted, height());
        }
    }
    // The parent repaints the skin under the whole label, so a longer old text leaves no trace.
    update();
}

void CTransparentLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(m_colour);
    int flags = Qt::TextShowMnemonic;
    flags |= m_centred ? Qt::AlignHCenter : m_rightAligned ? Qt::AlignRight : Qt::AlignLeft;
    flags |= m_centredVertically ? (Qt::AlignVCenter | Qt::TextSingleLine) : Qt::AlignTop;
    painter.drawText(rect(), flags, Text());
}

void CTransparentLabel::mousePressEvent(QMouseEvent* event) {
    if (m_linkMode)
        event->accept();
    else
        event->ignore(); // on to the window: drag
}

void CTransparentLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (m_linkMode && event->button() == Qt::LeftButton && rect().contains(event->pos()))
        emit clicked();
    else
        event->ignore();
}

} // namespace zentavo::ui
