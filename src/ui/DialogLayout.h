#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <QRect>
#include <QWidget>

class QTreeWidget;

namespace zentavo::ui {

class DialogUnits;

// What a control of a dialog's layout table is made as.
enum class ControlKind {
    Button,      // push button
    Label,       // plain static text
    StatusLabel, // the dialogs' status line: a transparent label in blue
    Link,        // static text that shows a link (the dialog gives it its address)
    Edit,        // one-line edit field
    Password,    // one-line edit field that hides what is typed
    TextBox,     // multi-line text
    CheckBox,
    Radio,
    Group,     // group box; it comes before the controls it frames, which lie above it
    Icon,      // the program's icon drawn to fill the rectangle
    SmallIcon, // the program's icon at the desktop's small icon size, at the rectangle's corner
    Separator, // sunken horizontal line
    List,      // report list: one row selected at a time, whole rows
    Progress,  // bar from 0 to 100 without text
    Tabs,
};

// How a push button takes Enter.
enum ButtonRole : unsigned {
    kPlain = 0,
    kDefault = 1,        // the dialog's default button
    kNotAutoDefault = 2, // never becomes the default when it has the focus
};

// One control of a layout table: its place in dialog units, its id (its object name; -1 for
// none), what it is and its text.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* text;
    int x, y, w, h;
    unsigned role = kPlain; // push buttons only
};

// The controls a table made, in the table's order.
class DialogControls {
public:
    // The control with `id`, as T; nullptr when there is none or it is not a T.
    template <class T> T* Get(int id) const {
        for (const auto& [controlId, widget] : m_controls)
            if (controlId == id)
                return qobject_cast<T*>(widget);
        return nullptr;
    }
    // The control of the table's row `index`, as T.
    template <class T> T* At(std::size_t index) const {
        return qobject_cast<T*>(m_controls.at(index).second);
    }

private:
    friend DialogControls BuildControls(QWidget*, const DialogUnits&, const ControlSpec*,
                                        std::size_t);
    std::vector<std::pair<int, QWidget*>> m_controls;
};

// Makes the controls of `table` on `parent`, in the table's order (which is their order on
// the dialog: later ones lie above earlier ones and follow them in the Tab order), placed in
// the dialog units `units`.
DialogControls BuildControls(QWidget* parent, const DialogUnits& units, const ControlSpec* table,
                             std::size_t count);
template <std::size_t N>
DialogControls BuildControls(QWidget* parent, const DialogUnits& units,
                             const ControlSpec (&table)[N]) {
    return BuildControls(parent, units, table, N);
}

// The corrections of the layouts' places for the desktop's fonts, which draw the Chinese texts
// wider and reach lower than the fonts the layouts were made for, all of them (the fonts
// themselves are chosen in DialogUnits.h).
namespace fit {
// The pixel rectangle of a dialog control of `kind` whose layout place is `place` (pixels).
QRect DialogControl(ControlKind kind, const QRect& place);
// The main window's transparent labels: a little taller and wider than the layout.
QRect MainLabel(const QRect& place);
// The main window's captions under the buttons: centred on `place` (as MainLabel gives it),
// as wide as the layout or as the text's `textWidth` needs, whichever is wider.
QRect MainCaption(const QRect& place, int textWidth);
// A list whose last column shows the service's times ("2026-12-14 12:55:00"): they need more
// than the column's layout width in the desktop's fonts, so that column takes the list's rest.
void TimeColumnLast(QTreeWidget& list);
} // namespace fit

} // namespace zentavo::ui
