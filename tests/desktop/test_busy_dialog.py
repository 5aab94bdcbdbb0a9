"""Closing a backup dialog while its transfer runs: the player is asked, 是 stops it.

The player is logged in (a token stored by zentavo-cli) and the stand-in stalls one cloud
request, so the download dialog "配置下载" is busy with it. Two cases, one a test each:
  listing   the folder listing (api host, /1/metadata) stalls: busy from the moment the
            dialog opens;
  download  a backup uploaded beforehand (zentavo-cli) is listed; Home and Space select it
            and Return takes the default button 下载; its file (content host,
            /1/fileops/download_file) stalls.
The window manager's close (openbox's Alt+F4, a WM_DELETE_WINDOW) must bring up a question
box; Return takes its default button, 是. Then the dialog closes, the stalled request's
connection is closed by the program (the stand-in's side of it leaves ESTABLISHED while its
handler is still held), and the main window is in use again.

The dialog is opened from the keyboard (Alt+F, then D for 配置下载(&D) in the File menu).

Usage: test_busy_dialog.py listing|download
"""

import sys

import desktop
from desktop import Failure

CASES = {
    # case: (stalled host, stalled path)
    "listing": ("api", "/1/metadata"),
    "download": ("content", "/1/fileops/download_file"),
}
# The backup the download case uploads first: one of the throw-away game's characters.
BACKUP = ["player01", "电信一区", "梦江南", "叶小叶"]


def one_connection(port):
    open_now = desktop.established(port)
    return open_now if len(open_now) == 1 else None


def start_download(session, dialog, port):
    """Selects the listed backup and starts its download, until its request is under way."""

    def started():
        session.activate(dialog)
        session.key("Home")  # the list has the focus: its first row
        # The focus alone makes the first row current without selecting it, and Home keeps
        # it so: Space selects it.
        session.key("space")
        session.key("Return")  # the default button, 下载
        try:
            return desktop.wait_until("the download's request", lambda: one_connection(port),
                                      limit=2)
        except Failure:
            return None  # the list was not filled yet

    return desktop.wait_until("the download of the listed backup to start", started,
                              limit=30, every=0.5,
                              detail=lambda: desktop.established(port))


def test(case):
    host, path = CASES[case]
    with desktop.Session("busy-dialog-" + case, login=True,
                         standin_args=["--fault", "%s:%s=stall" % (host, path)]) as session:
        if case == "download":
            session.run([session.cli_program(), "backup", "upload", *BACKUP],
                        "uploading a backup")
        session.start_program()
        window = session.main_window()
        desktop.wait_until("the start-up login check",
                           lambda: "api GET /1/account_info" in session.request_log(),
                           limit=30, detail=session.request_log)
        port = int(session.standin_urls[host].rsplit(":", 1)[1])
        dialog = desktop.open_download_dialog(session, window)

        if case == "download":
            desktop.wait_until("the backup list", lambda: "api GET /1/metadata" in
                               session.request_log(), limit=20, detail=session.request_log)
            stalled = start_download(session, dialog, port)
        else:
            # Once the earlier, idle connections have been let go by the stand-in, the one
            # left open is the dialog's.
            stalled = desktop.wait_until(
                "exactly one open connection to the %s host (the stalled request)" % host,
                lambda: one_connection(port), limit=20,
                detail=lambda: "open: %s" % sorted(desktop.established(port)))
        remote = next(iter(stalled))
        desktop.step("the stalled request comes from port %d" % remote)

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
        desktop.step("question %r" % box)
        session.activate(box)
        session.key("Return")  # the default button: 是
        session.wait_window_gone(box.id, "the question box to close on Return")
        session.wait_window_gone(dialog.id, "the dialog to close after 是")
        desktop.wait_until("the program to close the stalled request's connection",
                           lambda: remote not in desktop.established(port), limit=10)
        session.check_running()

        # The main window takes input again: the File menu opens and closes.
        menu = desktop.open_file_menu(session, window)
        session.key("Escape")
        session.wait_window_gone(menu.id, "the File menu to close on Escape")
        if session.main_window_state(window.id) != "IsViewable":
            raise Failure("the main window is not shown after the dialog closed")


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in CASES:
        sys.exit("usage: test_busy_dialog.py " + "|".join(CASES))
    desktop.main(lambda: test(sys.argv[1]))
