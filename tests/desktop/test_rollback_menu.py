"""Rolling an add-on back from the add-on manager's row menu, as a player does it on a display.

zentavo-cli installs the stand-in's formal add-ons; then the first add-on of the catalog gets
a newer version on the mirror (its info.ini and one file changed, one file added) and a
second `addons update` installs it, which keeps the version it replaced. In the window the
add-on manager "插件管理" lists the catalog; a right click on the first row must put the row
menu on the screen, painted, with "回滚到上一版本" enabled. Down and Return take it, and the
add-on's folder must then be the one the first update installed, byte for byte.
"""

import json
import os
import re
import subprocess

import desktop
from desktop import Failure

# The add-on manager's layout, in dialog units: its size and its list's top-left corner.
DIALOG_UNITS = (397, 324)
LIST_AT = (7, 16)


def cli_json(session, *args):
    """Standard output of a zentavo-cli command, parsed (its progress goes to stderr)."""
    result = subprocess.run([session.cli_program(), *args], env=session.program_env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=60)
    if result.returncode != 0:
        raise Failure("zentavo-cli %s failed (%d): %s" % (" ".join(args), result.returncode,
                                                           result.stderr.decode(errors="replace")))
    return json.loads(result.stdout)


def tree(folder):
    """Every file below `folder`: relative path -> bytes."""
    files = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def publish_newer_version(session, name):
    """The mirror's copy of `name` gets a higher Zivu_version, a changed file and a new one."""
    folder = session.path("standin", "addons", "formal", name)
    info = os.path.join(folder, "info.ini")
    with open(info, "rb") as f:
        text = f.read()
    found = re.search(rb"Zivu_version=([0-9.]+)", text)
    if not found:
        raise Failure("no Zivu_version in the mirror's %s" % info)
    newer = b"%.1f" % (float(found.group(1)) + 1)
    with open(info, "wb") as f:
        f.write(text[:found.start(1)] + newer + text[found.end(1):])
    for changed in sorted(os.listdir(folder)):
        path = os.path.join(folder, changed)
        if changed != "info.ini" and os.path.isfile(path):
            with open(path, "ab") as f:
                f.write(b"\n-- changed by the newer version\n")
            break
    with open(os.path.join(folder, "NewInNewer.lua"), "wb") as f:
        f.write(b"-- a file only the newer version has\n")
    session.admin("/_admin/reload")
    return newer.decode()


def test():
    with desktop.Session("rollback-menu") as session:
        cli = session.cli_program()
        session.run([cli, "addons", "update"], "the first update")
        catalog = cli_json(session, "addons", "list", "--json")
        name = catalog[0]["name"]
        installed = None
        for root, folders, _ in os.walk(session.env["WINEPREFIX"]):
            if os.path.basename(root) == "Interface" and name in folders:
                installed = os.path.join(root, name)
                break
        if not installed:
            raise Failure("the first update did not install %s" % name)
        first = tree(installed)

        newer = publish_newer_version(session, name)
        session.run([cli, "addons", "update"], "the update to %s %s" % (name, newer))
        if tree(installed) == first:
            raise Failure("the second update did not change %s" % name)
        kept = [row for row in cli_json(session, "addons", "list", "--json")
                if row["name"] == name and "rollback" in row]
        if not kept:
            raise Failure("no earlier version of %s is kept after its update" % name)
        desktop.step("%s %s installed, %s kept" % (name, newer, kept[0]["rollback"]))

        session.start_program()
        window = session.main_window()
        session.click_in(window, desktop.button_centre(1007))  # 管理
        dialog = session.window_titled(desktop.TITLE_ADDONS)
        point = desktop.first_row_point(dialog, DIALOG_UNITS, LIST_AT)
        menu = desktop.open_row_menu(session, dialog, point, "the first row")

        session.key("Down", "Return")  # its only item: 回滚到上一版本
        session.wait_window_gone(menu.id, "the row menu to close")
        desktop.wait_until("%s to be the version the first update installed" % name,
                           lambda: tree(installed) == first, limit=20,
                           detail=lambda: "files now: %s" % sorted(tree(installed)))
        session.check_running()
        if not session.viewable(dialog.id):
            raise Failure("the add-on manager closed after the rollback")


if __name__ == "__main__":
    desktop.main(test)
