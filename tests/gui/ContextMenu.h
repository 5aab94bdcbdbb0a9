#pragma once

#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

namespace zentavo::test {

struct MenuSeen {
    std::vector<std::string> texts; // every action of the menu, in order
    bool chosenEnabled = false;     // the chosen action was there and could be chosen
};

// Opens `list`'s context menu over `row` (or an empty spot) as a right click does, through
// its customContextMenuRequested, notes what the menu offers and chooses the action reading
// `choose` when it is enabled; the menu is closed either way.
inline MenuSeen ChooseFromContextMenu(QTreeWidget* list, QTreeWidgetItem* row,
                                      const std::string& choose) {
    MenuSeen seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QMenu* menu = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* m = qobject_cast<QMenu*>(top); m && m->isVisible())
                menu = m;
        }
        if (!menu)
            return;
        poll.stop();
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            seen.texts.push_back(action->text().toStdString());
            if (action->text().toStdString() == choose) {
                chosen = action;
                seen.chosenEnabled = action->isEnabled();
            }
        }
        menu->close();
        if (chosen && chosen->isEnabled())
            chosen->trigger();
    });
    poll.start();
    const QPoint at = row ? list->visualItemRect(row).center() : QPoint(2, 2);
    emit list->customContextMenuRequested(at);
    poll.stop();
    return seen;
}

} // namespace zentavo::test
