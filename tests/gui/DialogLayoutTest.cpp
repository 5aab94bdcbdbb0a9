/*
 * Checks ui::BuildControls, which turns rows of ControlSpec into child widgets of a dialog, and
 * the main window's caption-fitting helpers. The fixture measures the dialog's font as DialogUnits
 * and builds kTable once per test. DialogControls then answers lookups either by id and class
 * (Get) or by row index and class (At). Expected places go through units.Rect, so the checks hold
 * in any font. The order test reads the dialog's children list in creation order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>

#include "ui/DialogLayout.h"
#include "ui/DialogUnits.h"
#include "ui/TransparentLabel.h"

namespace zentavo::test {
namespace {

using ui::ControlKind;
using ui::ControlSpec;

// Every kind once, at places that differ in each edge, so that a swapped coordinate shows.
constexpr ControlSpec kTable[] = {
    {-1, ControlKind::Group, "组", 7, 7, 165, 55},
    {11, ControlKind::Button, "确定", 122, 64, 50, 14, ui::kDefault},
    {12, ControlKind::Button, "取消", 60, 64, 50, 14, ui::kNotAutoDefault},
    {13, ControlKind::Button, "刷新", 10, 64, 45, 15},
    {14, ControlKind::Label, "账号：", 17, 32, 25, 8},
    {15, ControlKind::StatusLabel, "正在努力为你更新中...", 22, 4, 265, 8},
    {16, ControlKind::Link, "注册账号", 173, 33, 33, 8},
    {17, ControlKind::Edit, "", 45, 30, 124, 14},
    {18, ControlKind::Password, "", 45, 52, 124, 14},
    {19, ControlKind::TextBox, "", 7, 80, 150, 40},
    {20, ControlKind::CheckBox, "保存登录状态", 12, 81, 64, 10},
    {21, ControlKind::Radio, "全选", 9, 130, 32, 10},
    {22, ControlKind::Icon, "", 21, 27, 20, 14},
    {1034, ControlKind::SmallIcon, "", 4, 13, 20, 20},
    {23, ControlKind::Separator, "", 4, 72, 209, 1},
    {24, ControlKind::List, "", 7, 140, 150, 50},
    {25, ControlKind::Progress, "", 7, 195, 100, 12},
    {26, ControlKind::Tabs, "", 160, 140, 50, 60},
};

class DialogLayoutTest : public ::testing::Test {
protected:
    // Member declaration order matters here. dialog is declared before units and made, so it
    // exists when units reads its font and when BuildControls adds children to it.
    DialogLayoutTest() : units(dialog.font()), made(ui::BuildControls(&dialog, units, kTable)) {}

    // The control with `id` as a T; a missing one fails the test.
    template <class T> T& Control(int id) const {
        // Get returns null both for an unknown id and for a control of another class, so this one
        // throw covers both cases.
        T* control = made.Get<T>(id);
        // A throw lets a helper that returns a reference fail the test, since gtest reports the
        // uncaught exception.
        if (!control)
            throw std::runtime_error("no control " + std::to_string(id) + " of that class");
        return *control;
    }

    // Converts a row's dialog-unit box to pixels with the same units the builder used, so the
    // comparisons need no font-specific numbers.
    QRect Place(const ControlSpec& spec) const {
        return units.Rect(spec.x, spec.y, spec.w, spec.h);
    }

    QDialog dialog;
    const ui::DialogUnits units;
    const ui::DialogControls made;
};

TEST_F(DialogLayoutTest, EachControlIsOfItsKindWithItsIdTextAndPlace) {
    struct Expected {
        int id;
        const char* className;
    };
    // The group row (id -1) is left out because it has no id; it is checked through At below.
    const Expected expected[] = {
        {11, "QPushButton"},
        {12, "QPushButton"},
        {13, "QPushButton"},
        {14, "QLabel"},
        {15, "zentavo::ui::CTransparentLabel"},
        {16, "QLabel"},
        {17, "QLineEdit"},
        {18, "QLineEdit"},
        {19, "QPlainTextEdit"},
        {20, "QCheckBox"},
        {21, "QRadioButton"},
        {22, "QLabel"},
        {23, "QFrame"},
        {24, "QTreeWidget"},
        {25, "QProgressBar"},
        {26, "QTabWidget"},
    };
    for (const Expected& e : expected) {
        // Every id listed here is in kTable, so find_if never returns the end.
        const ControlSpec& spec = *std::find_if(std::begin(kTable), std::end(kTable),
                                                [&](const ControlSpec& s) { return s.id == e.id; });
        auto* control = made.Get<QWidget>(e.id);
        ASSERT_NE(control, nullptr) << e.id;
        EXPECT_STREQ(control->metaObject()->className(), e.className) << e.id;
        // The object name is the decimal id; findChild lookups by id string depend on it.
        EXPECT_EQ(control->objectName(), QString::number(e.id));
        EXPECT_EQ(control->parentWidget(), &dialog) << e.id;
        // The separator is skipped because it is one pixel taller than its place; its own test
        // checks that.
        if (spec.kind != ControlKind::Separator) {
            EXPECT_EQ(control->geometry(), Place(spec)) << e.id;
        }
    }
    EXPECT_EQ(Control<QPushButton>(11).text(), "确定");
    EXPECT_EQ(Control<QLabel>(14).text(), "账号：");
    EXPECT_EQ(Control<QLabel>(16).text(), "注册账号");
    EXPECT_EQ(Control<QCheckBox>(20).text(), "保存登录状态");
    EXPECT_EQ(Control<QRadioButton>(21).text(), "全选");
    // Row 0 of kTable is the group box.
    auto* group = made.At<QGroupBox>(0);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "组");
    EXPECT_TRUE(group->objectName().isEmpty()); // no id, no name
    EXPECT_EQ(Control<QLineEdit>(17).echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Control<QLineEdit>(18).echoMode(), QLineEdit::Password);

    auto& status = Control<ui::CTransparentLabel>(15);
    EXPECT_EQ(status.Text(), "正在努力为你更新中...");
    // The status kind gets the blue text (0, 136, 255) although its table row names no colour.
    EXPECT_EQ(status.TextColour(), QColor(0, 136, 255));

    auto& list = Control<QTreeWidget>(24);
    // A flat list: no root decoration, and one whole row selected at a time.
    EXPECT_FALSE(list.rootIsDecorated());
    EXPECT_EQ(list.selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list.selectionBehavior(), QAbstractItemView::SelectRows);

    auto& bar = Control<QProgressBar>(25);
    // A bar starts empty on a 0..100 range and shows no percentage text.
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 100);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(bar.isTextVisible());
}

TEST_F(DialogLayoutTest, IconsAreDrawnAtTheirSize) {
    // The plain icon fills its rectangle (as far as the picture's shape allows).
    auto& icon = Control<QLabel>(22);
    // kTable[12] is the Icon row, 20 by 14 units. The picture keeps its square shape, so its width
    // equals the shorter side of the place in pixels.
    const QRect place = Place(kTable[12]);
    ASSERT_FALSE(icon.pixmap().isNull());
    EXPECT_EQ(icon.pixmap().width(), std::min(place.width(), place.height()));
    // The small one keeps only the corner and takes the desktop's small icon size.
    auto& small = Control<QLabel>(1034);
    // The small icon's 20 by 20 units only give its corner; its side comes from the style's small
    // icon size.
    const int side = dialog.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &dialog);
    EXPECT_EQ(small.geometry(), QRect(Place(kTable[13]).topLeft(), QSize(side, side)));
    EXPECT_FALSE(small.pixmap().isNull());
}

TEST_F(DialogLayoutTest, TheSeparatorIsASunkenLineTwoPixelsHigh) {
    auto& line = Control<QFrame>(23);
    EXPECT_EQ(line.frameShape(), QFrame::HLine);
    EXPECT_EQ(line.frameShadow(), QFrame::Sunken);
    // One unit is one pixel in most fonts: the sunken line needs two.
    const QRect place = Place(kTable[14]);
    // kTable[14] is one unit high. adjusted(0, 0, 0, 1) adds one pixel at the bottom, so a
    // one-pixel place becomes a two-pixel line.
    EXPECT_EQ(line.geometry(), place.adjusted(0, 0, 0, 1));
    EXPECT_GE(line.height(), 2);
}

TEST_F(DialogLayoutTest, ButtonsTakeEnterAsTheirRoleSays) {
    auto& ok = Control<QPushButton>(11);
    auto& cancel = Control<QPushButton>(12);
    auto& plain = Control<QPushButton>(13);
    // Only the kDefault row is the default button. kNotAutoDefault also clears autoDefault, which
    // plain buttons keep.
    EXPECT_TRUE(ok.isDefault());
    EXPECT_FALSE(cancel.isDefault());
    EXPECT_FALSE(cancel.autoDefault());
    EXPECT_FALSE(plain.isDefault());
    EXPECT_TRUE(plain.autoDefault()); // a dialog's push buttons are auto-default by themselves
}

TEST_F(DialogLayoutTest, ControlsFollowTheTableOrder) {
    // Later rows lie above earlier ones (the group box under what it frames) and come after
    // them in the Tab order.
    std::vector<QWidget*> children;
    // Non-widget children are skipped, so the count must equal kTable's rows: one widget per row,
    // including the group that has no id.
    for (QObject* child : dialog.children())
        if (auto* widget = qobject_cast<QWidget*>(child))
            children.push_back(widget);
    ASSERT_EQ(children.size(), std::size(kTable));
    for (std::size_t i = 0; i < std::size(kTable); ++i)
        EXPECT_EQ(children[i], made.At<QWidget>(i)) << "row " << i;
}

TEST_F(DialogLayoutTest, AControlIsFoundOnlyByItsIdAndClass) {
    // A lookup matches only when both keys agree: id and class for Get, row and class for At.
    EXPECT_EQ(made.Get<QPushButton>(99), nullptr);
    EXPECT_EQ(made.Get<QCheckBox>(11), nullptr); // 11 is a push button
    EXPECT_EQ(made.At<QPushButton>(0), nullptr); // row 0 is the group box
}

// fit::MainCaption widens a caption's place to hold its text and keeps the centre. For example, a
// 70-pixel text on a 58-pixel place (50 of layout plus 8) gives a place 72 wide from x 92. Texts
// up to the 50-pixel layout width stay at 50 wide from x 103.
TEST(MainWindowFitTest, CaptionsGrowAboutTheirCentreToHoldTheirText) {
    struct Case {
        const char* what;
        QRect place;
        int textWidth;
        QRect expected;
    };
    // The labels' places as fit::MainLabel gives them: 8 pixels wider than the layout.
    const Case cases[] = {
        {"a short text keeps the layout width", QRect(100, 50, 58, 16), 20, QRect(103, 50, 50, 16)},
        {"a text as wide as the layout", QRect(100, 50, 58, 16), 48, QRect(103, 50, 50, 16)},
        {"a wider text grows on both sides", QRect(100, 50, 58, 16), 70, QRect(92, 50, 72, 16)},
    };
    for (const Case& c : cases) {
        const QRect got = ui::fit::MainCaption(c.place, c.textWidth);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_LE(std::abs(got.center().x() - c.place.center().x()), 1) << c.what;
    }
    // MainLabel adds 8 pixels of width, one pixel on top and four at the bottom: 30x12 at (10, 20)
    // becomes 38x17 at (10, 19).
    EXPECT_EQ(ui::fit::MainLabel(QRect(10, 20, 30, 12)), QRect(10, 19, 38, 17));
}

} // namespace
} // namespace zentavo::test
