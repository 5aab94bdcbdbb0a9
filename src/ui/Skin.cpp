#include "ui/Skin.h"

#include <QFile>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>

#include "ui/ResourceIds.h"

namespace zentavo::ui {

namespace {

// The plain panel used when the skin picture is missing: a framed dark-green body with a
// header band, where the window's controls sit as on the real skin.
QImage PaintedSkin(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kColourKey);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QRect body(0, 0, size.width() - 1, size.height() - 1);
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, QColor(40, 62, 52));
    gradient.setColorAt(0.2, QColor(26, 44, 37));
    gradient.setColorAt(1, QColor(16, 28, 24));
    painter.setBrush(gradient);
    painter.setPen(QColor(178, 174, 101));
    painter.drawRoundedRect(body, 12, 12);
    painter.setPen(QColor(98, 65, 81));
    painter.drawLine(16, 42, size.width() - 16, 42);
    painter.drawLine(16, 124, size.width() - 16, 124);
    return image;
}

// Set on every pixel that is not the key colour: the window is drawn and hit there only.
// (createMaskFromColor's MaskInColor sets the pixels that differ from the colour once the
// bitmap is taken as a widget mask; MaskOutColor would keep the key pixels alone.)
QBitmap MaskOf(const QImage& picture) {
    return QBitmap::fromImage(picture.createMaskFromColor(kColourKey, Qt::MaskInColor));
}

} // namespace

QImage LoadPicture(const QString& path) {
    return QImage(":/" + path);
}

QPixmap KeyedOut(const QImage& picture) {
    QImage keyed = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < keyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
        for (int x = 0; x < keyed.width(); ++x)
            if ((line[x] & 0xffffff) == (kColourKey & 0xffffff))
                line[x] = qRgba(0, 0, 0, 0);
    }
    return QPixmap::fromImage(keyed);
}

Skin LoadSkin(QSize size) {
    Skin skin;
    QImage picture = LoadPicture("skin.png");
    skin.fromImage = !picture.isNull();
    if (picture.isNull())
        picture = PaintedSkin(size);
    else if (picture.size() != size)
        // Nearest pixels keep the key colour exact at the edges.
        picture = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture = picture.convertToFormat(QImage::Format_RGB32);
    skin.mask = MaskOf(picture);
    skin.picture = KeyedOut(picture);
    return skin;
}

QPixmap LoadButtonStrip(const QString& name) {
    const QImage strip = LoadPicture("buttons/" + name + ".png");
    return strip.isNull() ? QPixmap() : KeyedOut(strip);
}

QIcon ProgramIcon() {
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QString(":/icons/zentavo-%1.png").arg(size);
        if (QFile::exists(path))
            icon.addFile(path, QSize(size, size));
    }
    if (QFile::exists(":/icons/zentavo.svg"))
        icon.addFile(":/icons/zentavo.svg");
    if (icon.isNull()) {
        QPixmap plain(32, 32);
        plain.fill(Qt::transparent);
        QPainter painter(&plain);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(38, 70, 56));
        painter.setPen(QPen(QColor(178, 174, 101), 2));
        painter.drawEllipse(QRectF(1, 1, 30, 30));
        painter.setPen(QColor(255, 255, 0));
        QFont bold;
        bold.setBold(true);
        bold.setPixelSize(18);
        painter.setFont(bold);
        painter.drawText(plain.rect(), Qt::AlignCenter, "Z");
        icon.addPixmap(plain);
    }
    return icon;
}

QLabel* MakeDialogIcon(QWidget* parent, QPoint at) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(ids::ObjectName(ids::kDialogIcon));
    const int size = parent->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, parent);
    icon->setGeometry(QRect(at, QSize(size, size)));
    icon->setPixmap(ProgramIcon().pixmap(QSize(size, size)));
    return icon;
}

} // namespace zentavo::ui
