#pragma once

#include <QRect>
#include <QString>

#include "ui/BitmapButton.h"

namespace zentavo::ui {

// The main window's layout is given in dialog units of its font; at 96 dots per inch
// the 411 x 359 units are the skin's 620 x 540 pixels.
inline constexpr QSize kMainWindowSize(620, 540);
inline constexpr QSize kMainLayoutUnits(411, 359);
QRect MainDluRect(int x, int y, int w, int h);

struct ButtonSpec {
    int id;
    const char* text;
    int x, y;          // dialog units; the size is the cell's
    const char* strip; // resources/buttons/<strip>.png
    ButtonCells cells;
    const char* tooltip;
};
struct LabelSpec {
    int id; // -1: a caption under a button
    const char* text;
    int x, y, w, h;
};

// The title label's text: "Zentavo V3.04 " logged out, "Zentavo V3.04 [name]" logged in; the
// version is the build's (platform::ProgramVersion).
QString MainTitleText(const QString& userName = {});

extern const ButtonSpec kMainButtons[12];
extern const LabelSpec kMainLabels[12];

} // namespace zentavo::ui
