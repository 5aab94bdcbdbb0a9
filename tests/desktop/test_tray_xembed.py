"""The tray icon in an XEmbed tray host (trayer), used with the mouse.

A right click on the icon opens the tray menu (显示窗口, 启动剑叁, 剑叁专区, 剑叁论坛, 退出): a new
override-redirect window that is painted (more than a few colours). After "-" has hidden
the window, one left click on the icon shows it again. Finally the menu's last item, 退出,
chosen with the keyboard, ends the program with 32801.
"""

import desktop
from desktop import Failure

# The menu has five items and two separators: it is taller than this.
LEAST_MENU_HEIGHT = 5 * 16


def tray_icon(session):
    """The program's icon window inside the tray host: a small viewable window of the
    program's class (the main window is 620 x 540)."""

    def look():
        session.check_running()
        for window in session.find_windows(cls="zentavo", visible=True):
            if window.width <= 64 and window.height <= 64:
                return window
        return None

    return desktop.wait_until("the program's icon in the tray host", look, limit=20,
                              detail=session.describe_windows)


def open_menu(session, icon):
    before = set(session.top_level())
    session.click(icon.x + icon.width // 2, icon.y + icon.height // 2, button=3)

    def menu():
        session.check_running()
        for window in session.popups(before):
            if window.height >= LEAST_MENU_HEIGHT:
                return window
        return None

    return desktop.wait_until("a popup menu after a right click on the tray icon", menu,
                              limit=10, detail=lambda: "new popups: %s" % session.popups(before))


def overlaps(a, b):
    return a.x < b.x + b.width and b.x < a.x + a.width and a.y < b.y + b.height \
        and b.y < a.y + a.height


def menu_painted(session, menu):
    def painted():
        return len(session.screenshot().colours(menu.x, menu.y, menu.width, menu.height)) >= 4

    desktop.wait_until("the tray menu to be painted (its items' text)", painted, limit=10)


def test():
    with desktop.Session("tray-xembed", tray="xembed") as session:
        session.start_program()
        window = session.main_window()
        icon = tray_icon(session)

        menu = open_menu(session, icon)
        menu_painted(session, menu)
        session.key("Escape")
        session.wait_window_gone(menu.id, "the tray menu to close on Escape")

        # Hidden with "-", shown again by one left click on the icon.
        before = set(session.top_level())
        session.click_in(window, desktop.button_centre(1000))
        desktop.wait_until('the window to be hidden after "-"',
                           lambda: session.main_window_state(window.id) == "IsUnMapped",
                           limit=10)
        # The first hide shows a balloon beside the icon for a few seconds; the click must
        # reach the icon, not the balloon.
        desktop.wait_until("the tray balloon to go", lambda: not any(
            overlaps(popup, icon) for popup in session.popups(before)), limit=15)
        icon = tray_icon(session)
        session.click(icon.x + icon.width // 2, icon.y + icon.height // 2, button=1)
        desktop.wait_until("the window to be shown after one left click on the tray icon",
                           lambda: session.main_window_state(window.id) == "IsViewable",
                           limit=10, detail=lambda: session.main_window_state(window.id))

        # 退出 is the menu's last item: Up from the top wraps to it.
        menu = open_menu(session, icon)
        menu_painted(session, menu)
        session.key("Up")
        session.key("Return")
        session.expect_exit(desktop.EXIT_MENU, "the tray menu's 退出")


if __name__ == "__main__":
    desktop.main(test)
