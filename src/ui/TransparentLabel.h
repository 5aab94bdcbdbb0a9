#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace zentavo::ui {

// A text drawn straight onto the window's skin: no background of its own, so the skin shows
// between the letters. Its layout text stays as it was; a text set later is kept beside it
// and an empty one brings the layout text back. A label that reacts to clicks (the
// pseudo-menus) says so with clicked(); any other label lets the press through to the window,
// so the window can be dragged by it.
class CTransparentLabel : public QWidget {
    Q_OBJECT
public:
    CTransparentLabel(const QString& layoutText, QWidget* parent = nullptr);

    void SetTextColour(const QColor& colour);
    // Clickable, with the hand cursor over it.
    void SetLinkMode(bool on);
    void SetRightAligned(bool on);
    void SetCentredVertically(bool on);
    void SetCentred(bool on) { m_centred = on; }

    void SetText(const QString& text);
    // The text last set, or the layout text when that is empty.
    QString Text() const { return m_text.isEmpty() ? m_layoutText : m_text; }
    QColor TextColour() const { return m_colour; }
    bool LinkMode() const { return m_linkMode; }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_layoutText;
    QString m_text;
    QColor m_colour = Qt::black;
    bool m_linkMode = false;
    bool m_rightAligned = false;
    bool m_centredVertically = false;
    bool m_centred = false;
};

} // namespace zentavo::ui
