"""The quick update at start-up cannot fetch the server list: the player is told.

The stand-in answers the maker's ServerList.xml with 500, the settings ask for an update at
every start and the throw-away game is installed, so the window's first run fails at its
first step. A message box titled "Zentavo 错误" (its text: "下载服务器配置失败。" and the
transfer's error, which this test does not read off the screen) must appear, and once it is
answered the window goes on.
"""

import desktop
from desktop import Failure


def test():
    with desktop.Session("serverlist-error", update_on_start=True,
                         standin_args=["--fault", "maker:/ServerList.xml=500"]) as session:
        session.start_program()
        window = session.main_window()
        desktop.wait_until("the server list request to be refused",
                           lambda: "maker GET /ServerList.xml 500" in session.request_log(),
                           limit=30, detail=session.request_log)
        box = session.window_titled(desktop.TITLE_ERROR, limit=20)
        if box.id == window.id:
            raise Failure("the error was shown in the main window's title")
        # Its only button (确定) is the default one.
        session.activate(box)
        session.key("Return")
        session.wait_window_gone(box.id, "the error box to close on Return")
        session.check_running()
        if session.main_window_state(window.id) != "IsViewable":
            raise Failure("the main window is no longer shown after the error box")


if __name__ == "__main__":
    desktop.main(test)
