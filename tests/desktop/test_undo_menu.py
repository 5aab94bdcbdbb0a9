"""Undoing a restore from the download dialog's row menu, as a player does it on a display.

The player is logged in (a token stored by zentavo-cli). One character of the throw-away game
is backed up, its settings file is then changed by hand, and the backup is restored over it
with zentavo-cli, which keeps what it replaced for an undo. In the window the download dialog
"配置下载" lists the backup; a right click on its row must put the row menu on the screen,
painted, with "撤销上次还原" as its first item. Down and Return take that item, and the
settings file must then hold the bytes the player had written, byte for byte.
"""

import os

import desktop
from desktop import Failure

# A character of the throw-away game, as `backup upload` takes it.
BACKUP = ["player01", "电信一区", "梦江南", "叶小叶"]
SETTINGS_NAME = "梦江南_叶小叶.dat.addon"
PLAYERS_BYTES = "the player's own settings, written after the backup\r\n".encode()

# The download dialog's layout, in dialog units: its size and its list's top-left corner.
DIALOG_UNITS = (313, 183)
LIST_AT = (7, 31)


def settings_file(session):
    """The character's settings file below the game's userdata folder."""
    found = []
    for folder, _, files in os.walk(session.env["WINEPREFIX"]):
        if SETTINGS_NAME in files and os.sep + "userdata" + os.sep in folder + os.sep:
            found.append(os.path.join(folder, SETTINGS_NAME))
    if len(found) != 1:
        raise Failure("expected one %s in the throw-away game, found %s" % (SETTINGS_NAME,
                                                                             found))
    return found[0]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def test():
    with desktop.Session("undo-menu", login=True) as session:
        name = session.run([session.cli_program(), "backup", "upload", *BACKUP],
                           "uploading a backup").split()[-1]
        path = settings_file(session)
        backed_up = read(path)
        with open(path, "wb") as f:
            f.write(PLAYERS_BYTES)
        session.run([session.cli_program(), "backup", "restore", name], "restoring the backup")
        if read(path) != backed_up:
            raise Failure("the restore did not put the backed-up bytes back")
        desktop.step("restored %s over the player's file" % name)

        session.start_program()
        window = session.main_window()
        dialog = desktop.open_download_dialog(session, window)
        desktop.wait_until("the backup list", lambda: "api GET /1/metadata" in
                           session.request_log(), limit=20, detail=session.request_log)

        point = desktop.first_row_point(dialog, DIALOG_UNITS, LIST_AT)
        menu = desktop.open_row_menu(session, dialog, point, "the backup's row")

        session.key("Down", "Return")  # its first item: 撤销上次还原
        session.wait_window_gone(menu.id, "the row menu to close")
        desktop.wait_until("the settings file to hold the player's bytes again",
                           lambda: read(path) == PLAYERS_BYTES, limit=20,
                           detail=lambda: "the file holds %r" % read(path)[:80])
        session.check_running()
        if not session.viewable(dialog.id):
            raise Failure("the download dialog closed after the undo")


if __name__ == "__main__":
    desktop.main(test)
