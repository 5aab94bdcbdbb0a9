"""The tray icon as a StatusNotifierItem (KDE's and GNOME's AppIndicator tray).

A private session bus carries a StatusNotifierWatcher (sni_watcher.py) that says a tray host
runs, so Qt registers the program's icon there. The item must name an exported
com.canonical.dbusmenu menu whose layout holds the tray menu's items, and Activate (what
those trays send for a left click) must show the window that "-" has hidden.
"""

import desktop
from desktop import Failure

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def labels(node):
    """The labels of a GetLayout node and its children, in order."""
    _, properties, children = node
    found = []
    if "label" in properties:
        found.append(str(properties["label"]).replace("_", ""))
    for child in children:
        found += labels(child)
    return found


def test():
    with desktop.Session("tray-sni", tray="sni") as session:
        import dbus

        session.start_program()
        window = session.main_window()

        def registered():
            session.check_running()
            with open(session.watcher_log) as items:
                lines = items.read().split()
            return lines[1] if len(lines) >= 2 else None

        service = desktop.wait_until("the program's tray item to register with the watcher",
                                     registered, limit=20)
        bus = dbus.bus.BusConnection(session.bus_address)
        try:
            if service.startswith("/"):
                with open(session.watcher_log) as items:
                    owner, path = items.read().split()[:2]
            else:
                owner, path = service, "/StatusNotifierItem"
            item = bus.get_object(owner, path)
            properties = dbus.Interface(item, dbus.PROPERTIES_IFACE)
            menu_path = str(properties.Get(ITEM, "Menu"))
            try:
                menu = dbus.Interface(bus.get_object(owner, menu_path), MENU)
                layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
            except dbus.exceptions.DBusException as error:
                raise Failure("the tray item's Menu property names %s, which is no exported "
                              "menu: %s" % (menu_path, error.get_dbus_message()))
            shown = labels(layout[1])
            if [label for label in shown if label] != desktop.TRAY_MENU:
                raise Failure("the tray item's menu holds %s, not %s" % (shown,
                                                                         desktop.TRAY_MENU))

            # Hidden with "-", shown again by the tray's activation (a left click).
            session.click_in(window, desktop.button_centre(1000))
            desktop.wait_until('the window to be hidden after "-"',
                               lambda: session.main_window_state(window.id) == "IsUnMapped",
                               limit=10, detail=lambda: session.main_window_state(window.id))
            dbus.Interface(item, ITEM).Activate(dbus.Int32(640), dbus.Int32(450))
            desktop.wait_until("the window to be shown after the tray item's Activate",
                               lambda: session.main_window_state(window.id) == "IsViewable",
                               limit=10, detail=lambda: session.main_window_state(window.id))
        finally:
            bus.close()


if __name__ == "__main__":
    desktop.main(test)
