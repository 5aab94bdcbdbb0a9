#pragma once

#include <QBitmap>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QLabel;
class QWidget;

namespace zentavo::ui {

// The colour that is transparent in the skin and the button strips.
inline constexpr QRgb kColourKey = qRgb(255, 0, 255);

// A picture built into the program by its path below resources/; null when missing.
QImage LoadPicture(const QString& path);
// The picture with every magenta pixel made transparent.
QPixmap KeyedOut(const QImage& picture);

// The main window's surface and shape.
struct Skin {
    QPixmap picture; // window-sized, magenta already transparent
    QBitmap mask;    // set where the window exists
    bool fromImage = false;
};
// The skin picture stretched to `size` and shaped by its colour key; without the picture a
// plain painted panel of the same layout.
Skin LoadSkin(QSize size);

// A button strip by its name (resources/buttons/<bitmap>_<name>.png); null when missing.
QPixmap LoadButtonStrip(const QString& name);

// The program's icon (window, tray, About).
QIcon ProgramIcon();

// The dialogs' icon control (id 1034) at its layout place `at` (pixels): drawn at the
// desktop's small icon size, which leaves the status text beside it and the list below it
// clear, as the layouts intend.
QLabel* MakeDialogIcon(QWidget* parent, QPoint at);

} // namespace zentavo::ui
