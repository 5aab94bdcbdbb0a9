/*
 * Checks that ui::PlaceInside turns an available area, a window size and a wanted centre into a
 * top-left corner. Each case in the table must give exactly its expected corner. The placed window
 * must then lie inside the area, or only its top-left corner must when the window is larger than
 * the area.
 */
#include <gtest/gtest.h>

#include "ui/Placement.h"

namespace zentavo::test {
namespace {

struct PlacementCase {
    const char* what;
    QRect available;
    QSize size;
    QPoint centre;
    QPoint expected;
};

TEST(PlacementTest, AWindowStaysWhereItsTitleAndButtonsCanBeReached) {
    // Worked: for "over a parent at the right edge", centring gives x = 1250 - 200 = 1050, which
    // is pulled back to 1280 - 400 = 880. For "taller than the screen", y = 225 - 270 = -45, which
    // is raised to the area's top, 0.
    const PlacementCase cases[] = {
        {"fits, centred", QRect(0, 0, 1280, 900), QSize(620, 540), QPoint(640, 450),
         QPoint(330, 180)},
        // 1280 x 900 at a scale of 2: 640 x 450 units, smaller than the window.
        {"taller than the screen", QRect(0, 0, 640, 450), QSize(620, 540), QPoint(320, 225),
         QPoint(10, 0)},
        {"wider and taller", QRect(0, 0, 400, 300), QSize(620, 540), QPoint(200, 150),
         QPoint(0, 0)},
        {"a panel on top", QRect(0, 32, 1024, 736), QSize(620, 540), QPoint(512, 32),
         QPoint(202, 32)},
        {"over a parent at the right edge", QRect(0, 0, 1280, 900), QSize(400, 300),
         QPoint(1250, 450), QPoint(880, 300)},
        {"over a parent at the bottom edge", QRect(0, 0, 1280, 900), QSize(400, 300),
         QPoint(640, 890), QPoint(440, 600)},
        {"a second screen", QRect(1280, 0, 1920, 1050), QSize(620, 540), QPoint(100, 100),
         QPoint(1280, 0)},
    };
    for (const PlacementCase& c : cases) {
        const QPoint at = ui::PlaceInside(c.available, c.size, c.centre);
        EXPECT_EQ(at, c.expected) << c.what << ": got " << at.x() << "," << at.y();
        const QRect placed(at, c.size);
        if (c.size.width() <= c.available.width() && c.size.height() <= c.available.height())
            EXPECT_TRUE(c.available.contains(placed)) << c.what;
        else
            EXPECT_TRUE(c.available.contains(placed.topLeft())) << c.what;
    }
}

} // namespace
} // namespace zentavo::test
