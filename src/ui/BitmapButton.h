#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace zentavo::ui {

// Which cell of a button's image strip shows in each state; -1: none (the normal cell).
struct ButtonCells {
    QSize cellSize;
    int count = 0;
    int normal = 0;
    int pushed = 0;
    int hover = 0;
    int disabled = -1;
};

// A button drawn from a strip of equal cells (normal, pushed, hover, disabled), magenta
// being transparent, and sized to one cell. Without a strip it paints a plain rounded button
// with its text, so a missing picture never leaves a hole in the window.
class CBitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    CBitmapButton(const QString& text, const ButtonCells& cells, const QPixmap& strip,
                  QWidget* parent = nullptr);

    bool HasImage() const { return !m_strip.isNull(); }
    // The cell shown now (-1 for the painted fallback).
    int CurrentCell() const;
    QSize sizeHint() const override { return m_cells.cellSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void PaintFallback(QPainter& painter) const;
    void PaintFocusMark(QPainter& painter) const;

    ButtonCells m_cells;
    QPixmap m_strip;
    bool m_hover = false;
    bool m_focusShown = false; // the focus came from the keyboard
};

} // namespace zentavo::ui
