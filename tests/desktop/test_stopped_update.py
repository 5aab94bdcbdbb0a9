"""An update of the program whose swap was stopped halfway is finished when the program starts.

The updater replaces the files of the program's folder, with a journal in its update/ folder.
Here a copy of the program lies in a folder that holds a swap stopped right after its first
file was replaced (its begun mark, the old file kept, the new one moved in, the second still
staged), as a kill or a power cut leaves it. Started, the program must finish the swap before
its window shows: both files new, update/ gone, and the window on the screen.
"""

import os
import shutil

import desktop
from desktop import Failure


def make_stopped_swap(folder):
    def write(name, text):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as out:
            out.write(text)

    write("share/a.txt", "new a\n")
    write("share/b.txt", "old b\n")
    write("player.ini", "mine\n")
    write("update/+plan", "share/a.txt\nshare/b.txt\n")
    write("update/+begun", "")
    write("update/+old/share/a.txt", "old a\n")
    write("update/share/b.txt.updatetmp", "new b\n")


def read(folder, name):
    with open(os.path.join(folder, name)) as source:
        return source.read()


def test():
    with desktop.Session("stopped-update") as session:
        folder = session.path("program folder")
        make_stopped_swap(folder)
        program = os.path.join(folder, "zentavo")
        shutil.copy2(session.program(), program)
        session.start_program(program=program)
        window = session.main_window()
        found = {name: read(folder, name) for name in ("share/a.txt", "share/b.txt",
                                                       "player.ini")}
        wanted = {"share/a.txt": "new a\n", "share/b.txt": "new b\n", "player.ini": "mine\n"}
        if found != wanted:
            raise Failure("the stopped swap was not finished: %r" % found)
        if os.path.exists(os.path.join(folder, "update")):
            raise Failure("update/ is left: %r" % sorted(os.listdir(os.path.join(folder,
                                                                                 "update"))))
        session.check_running()
        if session.main_window_state(window.id) != "IsViewable":
            raise Failure("the main window is not shown")


if __name__ == "__main__":
    desktop.main(test)
