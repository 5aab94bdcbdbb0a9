#pragma once

#include <array>
#include <optional>

#include <QColor>
#include <QProgressBar>
#include <QString>

#include "addons/RunDisplay.h"

namespace zentavo::ui {

// The main window's progress bar: two-tone gradients for the bar and the filled part, a
// rounded frame and an outlined text centred on it, all painted on one off-screen image so
// that frequent position changes do not flicker. The position and range are the progress
// bar's own (setValue, setRange).
class CColorProgress : public QProgressBar {
    Q_OBJECT
public:
    using Mode = addons::RunDisplay::Mode;
    static constexpr int kCornerRadius = 5; // width and height of the corners' ellipse

    explicit CColorProgress(QWidget* parent = nullptr);

    // Background over the whole bar and the filled part: top half start, top half end,
    // bottom half start, bottom half end. Nothing is drawn until both are set.
    void SetColours(const std::array<QColor, 4>& background, const std::array<QColor, 4>& bar);
    void SetFrameColour(const QColor& frame);
    // An invalid outline colour draws the text without an outline.
    void SetTextColours(const QColor& text, const QColor& outline);
    void SetText(Mode mode, const QString& text);

    Mode TextMode() const { return m_mode; }
    const QString& Text() const { return m_text; }
    // What the bar shows: the text, and in mode 2 the percentage after it.
    QString DisplayedText() const;
    // The width of the filled part for the current position.
    int FilledWidth() const;

signals:
    // The text or its mode changed (the position is the progress bar's valueChanged).
    void textChanged(const QString& displayed);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PaintBar(QPainter& painter) const;

    Mode m_mode = Mode::Text;
    QString m_text;
    std::optional<std::array<QColor, 4>> m_background;
    std::optional<std::array<QColor, 4>> m_bar;
    QColor m_frame;
    QColor m_textColour = Qt::black;
    QColor m_outline;
};

} // namespace zentavo::ui
