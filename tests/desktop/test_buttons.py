"""The top row of the window: each button, clicked where the screen shows it, does its job.

The click positions come from the window's layout table (src/ui/MainLayout.cpp: dialog units
times 620/411 across and 540/359 down, plus half a button cell), relative to the window's
top-left corner as xwininfo reports it:
  "管理" 1007 at (159, 47) units, a 31-pixel cell: (255, 86) -> the add-on manager "插件管理"
  "设置(&S)" 1014, a label at (68, 31, 33, 8) units: (123, 54) -> the settings "设置"
  "-" 1000 at (367, 7) units, a 19-pixel cell: (563, 20) -> hidden to the tray (trayer)
  "x" 1001 at (382, 7) units, a 19-pixel cell: (585, 20) -> the program ends with 1001
A second start of the program in the same desktop session (the same XDG_RUNTIME_DIR, another
TMPDIR) shows the hidden window again and ends itself with 0.
"""

import os
import subprocess

import desktop
from desktop import Failure


def open_and_close(session, window, point, title):
    session.click_in(window, point)
    dialog = session.window_titled(title)
    session.close_request(dialog)
    session.wait_window_gone(dialog.id, 'the "%s" dialog to close on the window manager\'s '
                             'close' % title)


def test():
    with desktop.Session("buttons", tray="xembed") as session:
        session.start_program()
        window = session.main_window()
        expected = {1007: (255, 86), 1008: (317, 86), 1000: (563, 20), 1001: (585, 20)}
        for button, point in expected.items():
            if desktop.button_centre(button) != point:
                raise Failure("the layout arithmetic changed for %d: %s" % (
                    button, desktop.button_centre(button)))

        open_and_close(session, window, desktop.button_centre(1007), desktop.TITLE_ADDONS)
        open_and_close(session, window, desktop.label_point(1014), desktop.TITLE_SETTINGS)

        # "-" hides the window into the tray.
        session.click_in(window, desktop.button_centre(1000))
        desktop.wait_until('the window to be hidden after "-"',
                           lambda: session.main_window_state(window.id) == "IsUnMapped",
                           limit=10, detail=lambda: session.main_window_state(window.id))
        session.check_running()

        # A second start in the same desktop session asks the first to show its window, and
        # ends; a temporary folder of its own (another terminal's TMPDIR) changes nothing.
        other_tmp = session.path("other-tmp")
        os.makedirs(other_tmp)
        second = session.start_program(extra_env={"TMPDIR": other_tmp}, log="second")
        try:
            code = second.wait(timeout=20 * desktop.TIME_FACTOR)
        except subprocess.TimeoutExpired:
            raise Failure("the second start still runs after 20 s: it did not find the first")
        if code != 0:
            raise Failure("the second start ended with %d, not 0" % code)
        desktop.wait_until("the hidden window to be shown by a second start",
                           lambda: session.main_window_state(window.id) == "IsViewable",
                           limit=10)
        window = session.info(window.id) or window

        # "x" ends the program with its own exit code.
        session.click_in(window, desktop.button_centre(1001))
        session.expect_exit(desktop.EXIT_CLOSE_BUTTON, '"x"')


if __name__ == "__main__":
    desktop.main(test)
