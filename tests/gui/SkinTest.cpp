#include <gtest/gtest.h>

#include <QApplication>
#include <QRegion>
#include <QTest>

#include "ui/BitmapButton.h"
#include "ui/MainLayout.h"
#include "ui/Skin.h"

namespace zentavo::test {
namespace {

// The window's shape on a real display is its mask: the skin must be drawn and take clicks
// everywhere but on the key colour. (The offscreen platform ignores masks, so the region is
// asked directly.)
TEST(SkinTest, TheMaskHoldsEverySkinPixelAndNoKeyPixel) {
    const ui::Skin skin = ui::LoadSkin(ui::kMainWindowSize);
    ASSERT_FALSE(skin.mask.isNull());
    const QRegion shape(skin.mask);
    const QImage picture = skin.picture.toImage();
    int keyPixels = 0;
    int skinPixels = 0;
    for (int y = 0; y < picture.height(); y += 3) {
        for (int x = 0; x < picture.width(); x += 3) {
            const bool keyed = qAlpha(picture.pixel(x, y)) == 0;
            (keyed ? keyPixels : skinPixels) += 1;
            ASSERT_EQ(shape.contains(QPoint(x, y)), !keyed) << "at " << x << "," << y;
        }
    }
    // Rounded corners, and a body that is most of the window.
    EXPECT_GT(keyPixels, 0);
    EXPECT_GT(skinPixels, 9 * keyPixels);
}

// The skin's pictures have no focused cell: without a mark of its own, Tab moves the focus
// over the buttons and Space presses them with nothing to show which one has it.
TEST(SkinTest, AFocusedSkinnedButtonShowsItsFocus) {
    for (const bool withPicture : {true, false}) {
        const ui::ButtonSpec& spec = ui::kMainButtons[3]; // 1005, an icon button
        QWidget window;
        window.resize(200, 200);
        auto* button = new ui::CBitmapButton(
            QString::fromUtf8(spec.text), spec.cells,
            withPicture ? ui::LoadButtonStrip(spec.strip) : QPixmap(), &window);
        auto* other = new ui::CBitmapButton("x", spec.cells, QPixmap(), &window);
        other->move(100, 100);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        other->setFocus(Qt::TabFocusReason);
        const QImage plain = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->hasFocus());
        const QImage focused = button->grab().toImage();
        EXPECT_NE(plain, focused) << (withPicture ? "picture" : "painted");
    }
}

} // namespace
} // namespace zentavo::test
