/*
 * Turns a dialog's layout table into Qt widgets. For each ControlSpec in order, BuildControls
 * converts its dialog-unit rectangle to pixels with DialogUnits::Rect and corrects it through
 * fit::DialogControl. It then creates the widget with Make, or with MakeDialogIcon for a small
 * icon, names it after its id and places it. Each (id, widget) pair is recorded in DialogControls
 * in table order. The fit functions hold the pixel corrections for the fonts the desktop actually
 * supplies.
 */
#include "ui/DialogLayout.h"

#include <algorithm>

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "ui/DialogUnits.h"
#include "ui/ResourceIds.h"
#include "ui/Skin.h"
#include "ui/TransparentLabel.h"

namespace zentavo::ui {

namespace fit {

QRect DialogControl(ControlKind kind, const QRect& place) {
    switch (kind) {
    case ControlKind::Separator:
        // One unit down is often a single pixel: the sunken line needs two.
        return place.adjusted(0, 0, 0, 1);
    default:
        return place;
    }
}

// The top edge moves up by 1 and the right and bottom edges move out by 8 and 4. For example, a
// 100×15 place at (10,20) becomes 108×20 at (10,19).
QRect MainLabel(const QRect& place) {
    // The desktop's CJK fonts reach higher and lower than 宋体 and draw wider.
    return place.adjusted(0, -1, 8, 4);
}

QRect MainCaption(const QRect& place, int textWidth) {
    // The caption keeps the place's top and height. For a place 60 wide at x 0 and a text 70 wide,
    // the width is max(52, 72) = 72, centred on x 29, so the caption starts at x -7.
    const int width = std::max(place.width() - 8, textWidth + 2);
    return QRect(place.center().x() - width / 2, place.y(), width, place.height());
}

void TimeColumnLast(QTreeWidget& list) {
    // The last column stretches to whatever width the list has left after the other columns.
    list.header()->setStretchLastSection(true);
}

} // namespace fit

namespace {

QWidget* Make(QWidget* parent, const ControlSpec& spec) {
    // A null text pointer becomes an empty string.
    const QString text = QString::fromUtf8(spec.text ? spec.text : "");
    switch (spec.kind) {
    case ControlKind::Button: {
        auto* button = new QPushButton(text, parent);
        // The role bits are tested separately, so a button can be both the default and not
        // auto-default.
        if (spec.role & kNotAutoDefault)
            button->setAutoDefault(false);
        if (spec.role & kDefault)
            button->setDefault(true);
        return button;
    }
    case ControlKind::Label:
    case ControlKind::Link:
        return new QLabel(text, parent);
    case ControlKind::StatusLabel: {
        auto* label = new CTransparentLabel(text, parent);
        // The status line is blue through the label's own text colour.
        label->SetTextColour(QColor(0, 136, 255));
        return label;
    }
    case ControlKind::Edit:
        return new QLineEdit(text, parent);
    case ControlKind::Password: {
        auto* edit = new QLineEdit(text, parent);
        edit->setEchoMode(QLineEdit::Password);
        return edit;
    }
    case ControlKind::TextBox:
        return new QPlainTextEdit(text, parent);
    case ControlKind::CheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::Radio:
        return new QRadioButton(text, parent);
    case ControlKind::Group:
        return new QGroupBox(text, parent);
    case ControlKind::Icon:
        // The pixmap is added by BuildControls after the geometry is set, because it is scaled to
        // the label's size.
        return new QLabel(parent);
    case ControlKind::SmallIcon:
        return nullptr; // MakeDialogIcon places it
    case ControlKind::Separator: {
        auto* line = new QFrame(parent);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    case ControlKind::List: {
        auto* list = new QTreeWidget(parent);
        list->setRootIsDecorated(false);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        return list;
    }
    case ControlKind::Progress: {
        auto* bar = new QProgressBar(parent);
        // Progress controls always start empty on a 0–100 scale.
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setTextVisible(false);
        return bar;
    }
    case ControlKind::Tabs:
        return new QTabWidget(parent);
    }
    return nullptr;
}

} // namespace

DialogControls BuildControls(QWidget* parent, const DialogUnits& units, const ControlSpec* table,
                             std::size_t count) {
    DialogControls made;
    for (std::size_t i = 0; i < count; ++i) {
        const ControlSpec& spec = table[i];
        const QRect place =
            fit::DialogControl(spec.kind, units.Rect(spec.x, spec.y, spec.w, spec.h));
        QWidget* control = nullptr;
        if (spec.kind == ControlKind::SmallIcon) {
            // A small icon takes only the rectangle's top-left corner. Its id is not given as an
            // object name, and its width and height from the table are not used.
            control = MakeDialogIcon(parent, place.topLeft());
        } else {
            control = Make(parent, spec);
            // A negative id leaves the widget unnamed, but the widget is still recorded under that
            // id, so Get(-1) returns the first such control.
            if (spec.id >= 0)
                control->setObjectName(ids::ObjectName(spec.id));
            // The geometry must be set before the Icon case below, because the pixmap is taken at
            // icon->size().
            control->setGeometry(place);
            if (spec.kind == ControlKind::Icon) {
                auto* icon = static_cast<QLabel*>(control);
                icon->setPixmap(ProgramIcon().pixmap(icon->size()));
            }
        }
        // Every row is recorded, small icons included, so that At(index) lines up with the table's
        // row index.
        made.m_controls.emplace_back(spec.id, control);
    }
    return made;
}

} // namespace zentavo::ui
