/*
 * Draws a progress bar whose background and filled part are each two vertical gradients, one for
 * the top half and one for the bottom half, with a rounded frame and centred text that can be
 * outlined. The setters store colours and text and ask for a repaint. paintEvent renders PaintBar
 * into an off-screen image and copies it to the widget in one step. resizeEvent rebuilds the mask
 * that cuts the corners. The filled width and the shown text come from QProgressBar's own range
 * and value, and nothing is drawn until SetColours has been called once.
 */
#include "ui/ColorProgress.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace zentavo::ui {

namespace {

// The gradient runs from the rectangle's top edge to its bottom edge, so each half gets its own
// vertical blend.
void FillGradient(QPainter& painter, const QRect& rect, const QColor& top, const QColor& bottom) {
    // An empty rectangle draws nothing, as with a filled width of 0 at the start.
    if (rect.isEmpty())
        return;
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(rect, gradient);
}

// The region the bar occupies: its rectangle with corners rounded like its frame.
QBitmap RoundedShape(QSize size, int radius) {
    // In the bitmap, color0 lies outside the widget's shape and color1 inside it. Antialiasing
    // stays off because a mask pixel can only be in or out.
    QBitmap shape(size);
    shape.fill(Qt::color0);
    QPainter painter(&shape);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::color1);
    // kCornerRadius 5 gives 2.5-pixel corner radii, the same as the frame drawn in PaintBar.
    painter.drawRoundedRect(QRect(QPoint(0, 0), size), radius / 2.0, radius / 2.0);
    return shape;
}

} // namespace

CColorProgress::CColorProgress(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    // The widget is not marked opaque, so whatever lies behind it shows through the transparent
    // pixels of the painted image.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void CColorProgress::SetColours(const std::array<QColor, 4>& background,
                                const std::array<QColor, 4>& bar) {
    m_background = background;
    m_bar = bar;
    update();
}

void CColorProgress::SetFrameColour(const QColor& frame) {
    m_frame = frame;
    update();
}

void CColorProgress::SetTextColours(const QColor& text, const QColor& outline) {
    m_textColour = text;
    m_outline = outline;
}

void CColorProgress::SetText(Mode mode, const QString& text) {
    m_mode = mode;
    m_text = text;
    // repaint paints at once rather than scheduling it, and textChanged reports the same text the
    // bar now shows.
    repaint();
    emit textChanged(DisplayedText());
}

QString CColorProgress::DisplayedText() const {
    // For a range 0..0 the span is 0, so the position becomes 0 and a span of 1 is passed, which
    // avoids dividing by zero.
    const int span = maximum() - minimum();
    // A range of no width has no percentage to speak of: it shows 0%.
    const int position = span > 0 ? value() - minimum() : 0;
    return QString::fromStdString(
        addons::ProgressBarText(m_mode, m_text.toStdString(), position, span > 0 ? span : 1));
}

int CColorProgress::FilledWidth() const {
    const int span = maximum() - minimum();
    if (span <= 0)
        return 0;
    // The result is truncated. For range 0..200, value 50 and width 300, it is 50 / 200 * 300 = 75
    // pixels.
    return static_cast<int>(static_cast<double>(value() - minimum()) / span * width());
}

void CColorProgress::resizeEvent(QResizeEvent* event) {
    QProgressBar::resizeEvent(event);
    // The mask is sized to the widget, so it has to be rebuilt whenever the size changes.
    setMask(RoundedShape(size(), kCornerRadius));
}

void CColorProgress::paintEvent(QPaintEvent*) {
    // Until both colour sets exist, the widget paints nothing at all.
    if (!m_background || !m_bar)
        return;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter must end, which it does when this scope closes, before the image is drawn
        // onto the widget.
        QPainter painter(&image);
        PaintBar(painter);
    }
    QPainter(this).drawImage(0, 0, image);
}

void CColorProgress::PaintBar(QPainter& painter) const {
    const int w = width();
    const int h = height();
    // For a height of 15, the top half gets 7 rows and the bottom half gets 15 - 7 = 8.
    const int half = h / 2;
    const auto& back = *m_background;
    const auto& bar = *m_bar;
    FillGradient(painter, QRect(0, 0, w, half), back[0], back[1]);
    FillGradient(painter, QRect(0, half, w, h - half), back[2], back[3]);
    const int filled = FilledWidth();
    FillGradient(painter, QRect(0, 0, filled, half), bar[0], bar[1]);
    FillGradient(painter, QRect(0, half, filled, h - half), bar[2], bar[3]);

    if (m_frame.isValid()) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(m_frame, 1));
        painter.setBrush(Qt::NoBrush);
        // The rectangle is one pixel short on each side so that the 1-pixel pen stays inside the
        // widget.
        painter.drawRoundedRect(QRect(0, 0, w - 1, h - 1), kCornerRadius / 2.0,
                                kCornerRadius / 2.0);
    }

    // The text uses the parent's font when there is a parent, and otherwise the bar's own font.
    const QWidget* owner = parentWidget() ? parentWidget() : this;
    painter.setFont(owner->font());
    const QRect area(0, 0, w, h);
    // Text too wide for the bar is cut at the right with an ellipsis.
    const QString text = painter.fontMetrics().elidedText(DisplayedText(), Qt::ElideRight, w);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine;
    if (m_outline.isValid()) {
        painter.setPen(m_outline);
        // The outline comes from drawing the text four times in the outline colour, shifted one
        // pixel left, right, up and down, before the real text is drawn on top.
        for (const QPoint offset : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
            painter.drawText(area.translated(offset), flags, text);
    }
    painter.setPen(m_textColour);
    painter.drawText(area, flags, text);
}

} // namespace zentavo::ui
