"""Closing a backup dialog while its transfer runs: the player is asked, 是 stops it.

The player is logged in (a token stored by zentavo-cli) and the stand-in stalls the cloud's
folder listing (api host, /1/metadata), so the download dialog "配置下载" is busy from the
moment it opens. The window manager's close (openbox's Alt+F4, a WM_DELETE_WINDOW) must
bring up a question box; Return takes its default button, 是. Then the dialog closes, the
stalled request's connection is closed by the program (the stand-in's side of it leaves
ESTABLISHED while its handler is still held), and the main window is in use again.

The dialog is opened from the keyboard (Alt+F, then D for 配置下载(&D) in the File menu).
"""

import desktop
from desktop import Failure


def one_connection(port):
    open_now = desktop.established(port)
    return open_now if len(open_now) == 1 else None


def open_download_dialog(session, window):
    """File menu, 配置下载(&D); retried until the login has enabled the item."""
    found = {}

    def opened():
        session.activate(window)
        before = set(session.top_level())
        session.key("alt+f")
        menu = desktop.wait_until("the File menu after Alt+F",
                                  lambda: session.popups(before), limit=5)[0]
        session.key("d")
        dialogs = session.find_windows(name="^%s$" % desktop.TITLE_DOWNLOAD, visible=True)
        if not dialogs:
            try:
                desktop.wait_until("the download dialog", lambda: session.find_windows(
                    name="^%s$" % desktop.TITLE_DOWNLOAD, visible=True), limit=2)
            except Failure:
                # The item is still disabled: the menu stays open.
                if session.viewable(menu.id):
                    session.key("Escape")
                return False
            dialogs = session.find_windows(name="^%s$" % desktop.TITLE_DOWNLOAD, visible=True)
        found["dialog"] = dialogs[0]
        return True

    desktop.wait_until('the File menu\'s 配置下载 to open "%s" once logged in'
                       % desktop.TITLE_DOWNLOAD, opened, limit=40, every=0.5)
    return found["dialog"]


def test():
    with desktop.Session("busy-dialog", login=True,
                         standin_args=["--fault", "api:/1/metadata=stall"]) as session:
        session.start_program()
        window = session.main_window()
        desktop.wait_until("the start-up login check",
                           lambda: "api GET /1/account_info" in session.request_log(),
                           limit=30, detail=session.request_log)
        port = int(session.standin_urls["api"].rsplit(":", 1)[1])
        dialog = open_download_dialog(session, window)

        # The listing is stalled: once the earlier, idle connections have been let go by the
        # stand-in, the one left open is the dialog's.
        stalled = desktop.wait_until(
            "exactly one open connection to the api host (the stalled listing)",
            lambda: one_connection(port), limit=20,
            detail=lambda: "open: %s" % sorted(desktop.established(port)))
        remote = next(iter(stalled))

        windows_before = {w.id for w in session.find_windows(cls="zentavo", visible=True)}
        session.close_request(dialog)

        def question():
            session.check_running()
            for w in session.find_windows(cls="zentavo", visible=True):
                if w.id not in windows_before and w.width > 64 and w.height > 32:
                    return w
            return None

        box = desktop.wait_until(
            "a question box after the window manager's close of the busy dialog", question,
            limit=10, detail=lambda: "the dialog is %s" % session.main_window_state(dialog.id))
        session.activate(box)
        session.key("Return")  # the default button: 是
        session.wait_window_gone(box.id, "the question box to close on Return")
        session.wait_window_gone(dialog.id, "the dialog to close after 是")
        desktop.wait_until("the program to close the stalled listing's connection",
                           lambda: remote not in desktop.established(port), limit=10)
        session.check_running()

        # The main window takes input again: the File menu opens and closes.
        session.activate(window)
        before = set(session.top_level())
        session.key("alt+f")
        menu = desktop.wait_until("the File menu after the dialog", lambda: session.popups(
            before), limit=5)[0]
        session.key("Escape")
        session.wait_window_gone(menu.id, "the File menu to close on Escape")
        if session.main_window_state(window.id) != "IsViewable":
            raise Failure("the main window is not shown after the dialog closed")


if __name__ == "__main__":
    desktop.main(test)
