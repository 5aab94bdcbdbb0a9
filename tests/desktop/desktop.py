"""The real `zentavo` window on a real X server, seen and driven as a player would.

Every desktop test builds a Session: its own Xvfb with the openbox window manager (and, when
asked, the trayer tray host or a private session bus with a tray watcher), the stand-in maker
and cloud servers, a throw-away game installation, and the program itself with a temporary
HOME, XDG_* folders, TMPDIR and WINEPREFIX. The screen is read back from the X server
(ImageMagick's `import -window root`), windows are found and measured with xdotool and
xwininfo, and the mouse and keyboard are driven with xdotool's XTEST events, so a window that
is not drawn or does not take clicks fails here even where Qt's offscreen pictures look fine.

Leaving the `with Session(...)` block stops every process the session started, whatever
happened; a failing check leaves the screen and the logs in the artifacts folder.
"""

import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests

# The window's skin is 620 x 540 pixels; its controls are placed in dialog units of its
# layout (411 x 359 units for the whole skin), see src/ui/MainLayout.cpp.
WINDOW_SIZE = (620, 540)
DLU_X = 620.0 / 411.0
DLU_Y = 540.0 / 359.0

# The pixel sizes of the button strips' cells (kSmall and kIcon in MainLayout.cpp).
SMALL_CELL = 19
ICON_CELL = 31

# The top-row controls: layout position in dialog units and cell size, as MainLayout.cpp's
# table has them. Each is clicked in the middle of its cell.
BUTTONS = {
    1000: ((367, 7), SMALL_CELL),  # "-": hide to the tray
    1001: ((382, 7), SMALL_CELL),  # "x": end the program (exit code 1001)
    1005: ((73, 47), ICON_CELL),  # 上传
    1006: ((118, 47), ICON_CELL),  # 下载
    1007: ((159, 47), ICON_CELL),  # 管理: the add-on manager
    1008: ((200, 47), ICON_CELL),  # 日志 / 主页: switches the page
}
# The pseudo-menu labels: layout rectangle in dialog units (x, y, w, h).
LABELS = {
    1013: (24, 31, 30, 8),  # 文件(&F)
    1014: (68, 31, 33, 8),  # 设置(&S): the settings dialog
    1015: (114, 31, 35, 8),  # 帮助(&H)
    1024: (195, 70, 33, 8),  # 更新日志 / Zentavo主页: the caption under 1008
}

TITLE_MAIN = "Zentavo"
TITLE_ADDONS = "插件管理"  # src/ui/AddonDlg.cpp
TITLE_SETTINGS = "设置"  # src/ui/SettingDlg.cpp
TITLE_DOWNLOAD = "配置下载"  # src/ui/DownloadDlg.cpp
TITLE_ERROR = "Zentavo 错误"  # the server list's error box
TRAY_MENU = ["显示窗口", "启动剑叁", "剑叁专区", "剑叁论坛", "退出"]
EXIT_CLOSE_BUTTON = 1001
EXIT_MENU = 32801


def exit_status(code):
    """What a parent sees of the program's exit code: its low eight bits (1001 -> 233,
    32801 -> 33)."""
    return code & 0xFF

HERE = os.path.dirname(os.path.abspath(__file__))


def _round(value):
    # As std::lround does for the positive numbers here.
    return int(value + 0.5)


def dlu_rect(x, y, w, h):
    """MainDluRect: a layout rectangle in the window's pixels (left, top, width, height)."""
    left, top = _round(x * DLU_X), _round(y * DLU_Y)
    return left, top, _round((x + w) * DLU_X) - left, _round((y + h) * DLU_Y) - top


def button_centre(button_id):
    (x, y), cell = BUTTONS[button_id]
    left, top, _, _ = dlu_rect(x, y, 1, 1)
    return left + cell // 2, top + cell // 2


def label_rect(label_id):
    # The window makes its labels a little larger than the layout: adjusted(0, -1, 8, 4).
    left, top, w, h = dlu_rect(*LABELS[label_id])
    return left, top - 1, w + 8, h + 5


def label_point(label_id):
    """A point on the label's text (its text starts at the left edge)."""
    left, top, w, h = label_rect(label_id)
    return left + min(w // 2, 20), top + h // 2


_START = time.monotonic()


def step(text):
    """A line of the test's progress, with the seconds since it began."""
    print("[%6.2f] %s" % (time.monotonic() - _START, text), flush=True)


class Failure(Exception):
    """A check that did not hold: the test fails with this message."""


class Skip(Exception):
    """A tool the test needs is missing: the test is skipped."""


# Sanitized builds run the program several times slower; every time limit grows with them.
TIME_FACTOR = float(os.environ.get("ZENTAVO_DESKTOP_TIME_FACTOR") or 1)


def wait_until(what, check, limit=20.0, every=0.1, detail=None):
    """Polls `check` until it returns something true and returns that; fails after `limit`
    seconds (times TIME_FACTOR) with `what` (and `detail()`, when given, for what was seen
    last)."""
    limit *= TIME_FACTOR
    deadline = time.monotonic() + limit
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = "timed out after %g s waiting for %s" % (limit, what)
            if detail:
                message += ": " + str(detail())
            raise Failure(message)
        time.sleep(every)


def require_tools(*names):
    missing = [n for n in names if not shutil.which(n)]
    if missing:
        raise Skip("missing tools (scripts/install-deps installs them): " + " ".join(missing))


class Image:
    """A screenshot: width, height and packed RGB bytes."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(blob):
        # Binary PPM: "P6", width, height, maximum value, then one whitespace byte.
        fields = []
        pos = 0
        while len(fields) < 4:
            while blob[pos:pos + 1].isspace():
                pos += 1
            if blob[pos:pos + 1] == b"#":
                pos = blob.index(b"\n", pos)
                continue
            end = pos
            while not blob[end:end + 1].isspace():
                end += 1
            fields.append(blob[pos:end])
            pos = end
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise Failure("unexpected screenshot format %r" % fields)
        width, height = int(fields[1]), int(fields[2])
        data = blob[pos + 1:pos + 1 + width * height * 3]
        if len(data) != width * height * 3:
            raise Failure("short screenshot")
        return Image(width, height, data)

    def pixel(self, x, y):
        at = (y * self.width + x) * 3
        return self.data[at], self.data[at + 1], self.data[at + 2]

    def region(self, left, top, width, height):
        """The rows of a rectangle, each as bytes."""
        rows = []
        for y in range(max(top, 0), min(top + height, self.height)):
            start = (y * self.width + max(left, 0)) * 3
            end = (y * self.width + min(left + width, self.width)) * 3
            rows.append(self.data[start:end])
        return rows

    def colours(self, left, top, width, height, most=64):
        """The distinct colours of a rectangle (counting stops at `most`)."""
        seen = set()
        for row in self.region(left, top, width, height):
            for i in range(0, len(row), 3):
                seen.add(row[i:i + 3])
                if len(seen) >= most:
                    return seen
        return seen


def parse_hex_colour(text):
    text = text.lstrip("#")
    return bytes(int(text[i:i + 2], 16) for i in (0, 2, 4))


class WindowInfo:
    def __init__(self, wid, text):
        self.id = wid
        self.text = text

        def number(label):
            found = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(label), text, re.M)
            return int(found.group(1)) if found else 0

        self.x = number("Absolute upper-left X")
        self.y = number("Absolute upper-left Y")
        self.width = number("Width")
        self.height = number("Height")
        found = re.search(r"Map State:\s*(\w+)", text)
        self.map_state = found.group(1) if found else "?"
        self.override = "Override Redirect State: yes" in text
        found = re.search(r'xwininfo: Window id: \S+ (.*)$', text, re.M)
        self.name = found.group(1) if found else ""

    @property
    def viewable(self):
        return self.map_state == "IsViewable"

    def __repr__(self):
        return "window %#x %s %dx%d+%d+%d %s%s" % (
            self.id, self.name, self.width, self.height, self.x, self.y, self.map_state,
            " override-redirect" if self.override else "")


OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <margins><top>0</top><bottom>0</bottom><left>0</left><right>0</right></margins>
  <keyboard>
    <keybind key="A-F4"><action name="Close"/></keybind>
  </keyboard>
  <mouse><context name="Root"></context></mouse>
</openbox_config>
"""


class Session:
    """One X server, the helpers asked for, the stand-in and the program; see the module."""

    def __init__(self, name, root_colour="#00ff00", tray=None, standin_args=(), login=False,
                 update_on_start=False):
        self.name = name
        self.build = os.environ.get("ZENTAVO_BUILD_DIR") or os.path.abspath(
            os.path.join(HERE, "..", "..", "build"))
        self.artifacts = os.environ.get("ZENTAVO_DESKTOP_ARTIFACTS") or os.path.join(
            self.build, "tests", "desktop", "artifacts")
        self.root_colour = root_colour
        self.tray = tray  # None, "xembed" (trayer) or "sni" (a watcher on a private bus)
        self.standin_args = list(standin_args)
        self.login = login
        self.update_on_start = update_on_start
        self.processes = []  # (name, Popen), stopped in reverse order
        self.work = None
        self.display = None
        self.env = {}
        self.zentavo = None
        self.standin_urls = {}
        self.bus_address = None
        self.watcher_log = None

    # -- the set-up ---------------------------------------------------------------------

    def __enter__(self):
        tools = ["Xvfb", "openbox", "xdotool", "import", "xwininfo", "xprop", "xsetroot"]
        if self.tray == "xembed":
            tools.append("trayer")
        if self.tray == "sni":
            tools.append("dbus-daemon")
        require_tools(*tools)
        if self.tray == "sni":
            missing = [m for m in ("dbus", "gi") if importlib.util.find_spec(m) is None]
            if missing:
                raise Skip("python3-dbus and python3-gi are needed (missing %s)" % missing)
        for program in (self.program(), self.standin_program()):
            if not os.access(program, os.X_OK):
                raise Skip("not built: " + program)
        self.work = tempfile.mkdtemp(prefix="zentavo-desktop-%s." % self.name)
        try:
            self._start_all()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None and kind is not Skip and self.work:
            self.keep_artifacts()
        self.stop_all()
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        return False

    def program(self):
        # ZENTAVO_DESKTOP_PROGRAM: another build of the window, with this build's stand-in.
        return os.environ.get("ZENTAVO_DESKTOP_PROGRAM") or os.path.join(
            self.build, "src", "ui", "zentavo")

    def standin_program(self):
        return os.path.join(self.build, "tools", "standin", "zentavo-standin")

    def cli_program(self):
        return os.path.join(self.build, "src", "cli", "zentavo-cli")

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def log(self, name):
        return open(self.path("logs", name), "wb")

    def _start_all(self):
        os.makedirs(self.path("logs"))
        self._start_x()
        if self.tray == "xembed":
            self._start_trayer()
        if self.tray == "sni":
            self._start_bus()
        self._make_home()
        self._start_standin()
        self._make_game()
        self._write_ini()
        if self.login:
            self._log_in()

    def spawn(self, name, argv, env=None, **kwargs):
        process = subprocess.Popen(argv, env=env if env is not None else self.x_env(),
                                   stdin=subprocess.DEVNULL, start_new_session=True, **kwargs)
        self.processes.append((name, process))
        return process

    def x_env(self):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def _start_x(self):
        read_end, write_end = os.pipe()
        try:
            self.spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                "1280x900x24", "-nolisten", "tcp", "-noreset"],
                       stdout=self.log("xvfb.log"), stderr=subprocess.STDOUT,
                       pass_fds=(write_end,))
        finally:
            os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip().isdigit():
            raise Failure("Xvfb did not start: " + self.read_log("xvfb.log"))
        self.display = ":" + number.strip().decode()
        rc = self.path("openbox-rc.xml")
        with open(rc, "w") as out:
            out.write(OPENBOX_RC)
        self.spawn("openbox", ["openbox", "--config-file", rc], stdout=self.log("openbox.log"),
                   stderr=subprocess.STDOUT)
        wait_until("openbox to manage the screen",
                   lambda: "window id" in self.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                 check=False), limit=15)
        self.x("xsetroot", "-solid", self.root_colour)

    def _start_trayer(self):
        self.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                              "request", "--height", "32", "--SetDockType", "true",
                              "--transparent", "false", "--tint", "0x303030"],
                   stdout=self.log("trayer.log"), stderr=subprocess.STDOUT)
        wait_until("the trayer panel", lambda: self.find_windows(cls="trayer", visible=True),
                   limit=15)

    def _start_bus(self):
        bus = self.spawn("dbus-daemon", ["dbus-daemon", "--session", "--nofork",
                                         "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=self.log("dbus.log"))
        self.bus_address = bus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise Failure("the session bus did not start: " + self.read_log("dbus.log"))
        self.watcher_log = self.path("watcher.items")
        env = self.x_env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        self.spawn("sni-watcher", [sys.executable, os.path.join(HERE, "sni_watcher.py"),
                                   self.watcher_log], env=env,
                   stdout=self.log("watcher.out"), stderr=subprocess.STDOUT)
        wait_until("the tray watcher on the session bus",
                   lambda: os.path.exists(self.watcher_log), limit=15,
                   detail=lambda: self.read_log("watcher.out"))

    def _make_home(self):
        home = self.path("home")
        self.env = {
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DOCUMENTS_DIR": os.path.join(home, "Documents"),
            "XDG_RUNTIME_DIR": self.path("runtime"),
            "TMPDIR": self.path("tmp"),
            "WINEPREFIX": os.path.join(home, ".wine"),
            "ZENTAVO_KEYRING": "0",
        }
        for key in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_DOCUMENTS_DIR",
                    "TMPDIR"):
            os.makedirs(self.env[key], exist_ok=True)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.chmod(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env["ZENTAVO_WINE"] = os.path.join(self.env["WINEPREFIX"], "fake-wine")
        if os.getuid() == 0:
            self.env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"

    def _start_standin(self):
        data = self.path("standin")
        argv = [self.standin_program(), "--data", data, "--update-version", "3.04"]
        argv += self.standin_args
        out_path = self.path("logs", "standin.out")
        self.spawn("standin", argv, env=dict(os.environ), stdout=open(out_path, "wb"),
                   stderr=self.log("standin.log"))
        process = self.processes[-1][1]

        def ready():
            if process.poll() is not None:
                raise Failure("the stand-in ended (%s): %s" % (process.returncode,
                                                              self.read_log("standin.log")))
            with open(out_path) as out:
                return "ready\n" in out.read()

        wait_until("the stand-in servers", ready, limit=30)
        with open(out_path) as out:
            for line in out:
                parts = line.split()
                if len(parts) == 2 and parts[1].startswith("http"):
                    self.standin_urls[parts[0]] = parts[1]
        with open(os.path.join(data, "standin.env")) as env_file:
            for line in env_file:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep and key.startswith("ZENTAVO_"):
                    self.env[key] = value

    def program_env(self):
        env = self.x_env()
        for key in list(env):
            if key.startswith(("ZENTAVO_", "XDG_", "QT_", "DBUS_SESSION")):
                del env[key]
        env.update(self.env)
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        else:
            # No session bus of ours: the program must not find the desktop's own.
            env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + self.path("no-bus")
        return env

    def run(self, argv, what, limit=60, extra_env=None):
        env = self.program_env()
        env.update(extra_env or {})
        result = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=limit)
        if result.returncode != 0:
            raise Failure("%s failed (%d): %s" % (what, result.returncode,
                                                  result.stdout.decode(errors="replace")))
        return result.stdout.decode(errors="replace")

    def _make_game(self):
        self.run([self.standin_program(), "make-game", self.env["WINEPREFIX"]],
                 "making the throw-away game")

    def _write_ini(self):
        folder = os.path.join(self.env["XDG_DOCUMENTS_DIR"], "Zentavo")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "Zentavo.ini"), "wb") as out:
            out.write(("[setting]\r\nEULA2 = True\r\nifUpDataOnStart = %s\r\n" % (
                "true" if self.update_on_start else "false")).encode())

    def _log_in(self):
        # The command-line program stores the stand-in sample player's token where the
        # window finds it at its start-up login check.
        self.run([self.cli_program(), "account", "login", "player"], "logging in",
                 extra_env={"ZENTAVO_PASSWORD": "zentavo-demo"})

    def start_program(self, *args, extra_env=None, log="zentavo", program=None):
        env = self.program_env()
        env.update(extra_env or {})
        process = self.spawn("zentavo", [program or self.program(), *args], env=env,
                             stdout=self.log(log + ".out"), stderr=self.log(log + ".log"))
        if not self.zentavo:
            self.zentavo = process
        return process

    def stop_all(self):
        for name, process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(process.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    process.wait(timeout=5)
            else:
                # The program's helper processes share its group and may outlive it.
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except (ProcessLookupError, PermissionError):
                    pass
            for stream in (process.stdout, process.stderr):
                if stream:
                    stream.close()
        self.processes = []

    def read_log(self, name, tail=4000):
        try:
            with open(self.path("logs", name), "rb") as log:
                return log.read()[-tail:].decode(errors="replace")
        except OSError:
            return "(no %s)" % name

    def keep_artifacts(self):
        target = os.path.join(self.artifacts, self.name)
        shutil.rmtree(target, ignore_errors=True)
        try:
            os.makedirs(target, exist_ok=True)
            if self.display:
                self.x("import", "-window", "root", os.path.join(target, "screen.png"),
                       check=False)
            shutil.copytree(self.path("logs"), os.path.join(target, "logs"),
                            dirs_exist_ok=True)
            print("desktop: the screen and logs are kept in " + target, file=sys.stderr)
        except OSError as error:
            print("desktop: could not keep the artifacts: %s" % error, file=sys.stderr)

    # -- the X server -------------------------------------------------------------------

    def x(self, *argv, check=True, limit=20):
        result = subprocess.run(list(argv), env=self.x_env(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=limit)
        if check and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(argv), result.stderr.decode().strip()))
        return result.stdout.decode(errors="replace")

    def screenshot(self):
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                                env=self.x_env(), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=30)
        if result.returncode != 0:
            raise Failure("import failed: " + result.stderr.decode())
        return Image.from_ppm(result.stdout)

    def info(self, wid):
        """xwininfo of a window, None once it is gone."""
        text = self.x("xwininfo", "-id", str(wid), check=False)
        if "Absolute upper-left" not in text:
            return None
        return WindowInfo(wid, text)

    def find_windows(self, name=None, cls=None, visible=False):
        """The windows whose name (or class) matches the regular expression, with their
        geometry; only the viewable ones when `visible`."""
        argv = ["xdotool", "search"]
        if visible:
            argv.append("--onlyvisible")
        argv += ["--class", cls] if cls else ["--name", name]
        found = []
        for line in self.x(*argv, check=False).split():
            if line.isdigit():
                window = self.info(int(line))
                if window and (window.viewable or not visible):
                    found.append(window)
        return found

    def top_level(self):
        """The root's children (window manager frames and override-redirect windows)."""
        text = self.x("xwininfo", "-root", "-children")
        ids = []
        for line in text.splitlines():
            found = re.match(r"\s+(0x[0-9a-f]+)\s", line)
            if found:
                ids.append(int(found.group(1), 16))
        return ids

    def popups(self, before=()):
        """Viewable override-redirect windows (menus, tooltips) that are not in `before`,
        larger than a few pixels."""
        found = []
        for wid in self.top_level():
            if wid in before:
                continue
            window = self.info(wid)
            if window and window.override and window.viewable and window.width > 8 \
                    and window.height > 8:
                found.append(window)
        return found

    def main_window(self, limit=40):
        """Waits for the program's main window (title "Zentavo", 620 x 540) to be viewable."""

        def look():
            self.check_running()
            for window in self.find_windows(name="^%s$" % TITLE_MAIN, visible=True):
                if (window.width, window.height) == WINDOW_SIZE:
                    return window
            return None

        return wait_until("the main window to be shown", look, limit=limit)

    def main_window_state(self, wid):
        window = self.info(wid)
        return window.map_state if window else "gone"

    def window_titled(self, title, limit=20):
        def look():
            self.check_running()
            found = self.find_windows(name="^%s$" % re.escape(title), visible=True)
            return found[0] if found else None

        found = wait_until('a window titled "%s"' % title, look, limit=limit,
                           detail=lambda: "viewable windows now: %s" % self.describe_windows())
        step("found %r" % found)
        return found

    def viewable(self, wid):
        window = self.info(wid)
        return bool(window and window.viewable)

    def wait_window_gone(self, wid, what, limit=10):
        wait_until(what, lambda: not self.viewable(wid), limit=limit)

    def describe_windows(self):
        names = []
        for wid in self.top_level():
            window = self.info(wid)
            if window and window.viewable and window.width > 8:
                names.append(repr(window))
        for window in self.find_windows(cls="zentavo", visible=True):
            names.append(repr(window))
        return "; ".join(names)

    def check_running(self):
        if self.zentavo and self.zentavo.poll() is not None:
            raise Failure("zentavo ended with exit code %s; its log: %s" % (
                self.zentavo.returncode, self.read_log("zentavo.log", 1500)))

    def click(self, x, y, button=1):
        step("click %d at %d,%d" % (button, x, y))
        self.x("xdotool", "mousemove", str(x), str(y))
        wait_until("the pointer to reach %d,%d" % (x, y), lambda: self.pointer()[:2] == (x, y),
                   limit=5, every=0.05)
        self.x("xdotool", "click", str(button))

    def click_in(self, window, point, button=1):
        self.click(window.x + point[0], window.y + point[1], button)

    def pointer(self):
        """(x, y, window id) of the pointer."""
        values = dict(line.split("=", 1) for line in
                      self.x("xdotool", "getmouselocation", "--shell").split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WINDOW"])

    def ancestors(self, wid):
        """The window and its parents below the root, as ids (empty for the root)."""
        chain = [wid]
        while True:
            text = self.x("xwininfo", "-tree", "-id", str(chain[-1]), check=False)
            found = re.search(r"Parent window id: (0x[0-9a-f]+)", text)
            if not found or int(found.group(1), 16) == 0:
                return chain[:-1]  # the last one is the root
            chain.append(int(found.group(1), 16))

    def key(self, *keys):
        step("keys " + " ".join(keys))
        self.x("xdotool", "key", *keys)

    def activate(self, window):
        self.x("xdotool", "windowactivate", str(window.id), check=False)
        wait_until("%r to get the focus" % window,
                   lambda: self.x("xdotool", "getwindowfocus", check=False).strip()
                   == str(window.id), limit=5)

    def close_request(self, window):
        """The window manager's close: openbox's Alt+F4 on the focused window."""
        self.activate(window)
        self.key("alt+F4")

    def wait_exit(self, limit=20):
        limit *= TIME_FACTOR
        try:
            return self.zentavo.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            raise Failure("zentavo still runs %g s later" % limit)

    def expect_exit(self, code, what):
        """Waits for the program to end and checks that a parent sees `code` (see
        exit_status); `what` names what ended it."""
        got = self.wait_exit()
        if got != exit_status(code):
            raise Failure("%s ended the program with %d, not %d" % (what, got, exit_status(code)))

    # -- the stand-in -------------------------------------------------------------------

    def admin(self, path, get=False):
        argv = [self.standin_program(), "admin", self.standin_urls["maker"], path]
        if get:
            argv.append("--get")
        return self.run(argv, "the stand-in's " + path, limit=30)

    def request_log(self):
        return self.admin("/_admin/log", get=True)


def established(port):
    """The client ports of the loopback TCP connections whose server side is `port` and
    still ESTABLISHED. A client that closes its end leaves the server's side in CLOSE_WAIT
    while the server's handler still holds it, so a stalled request's connection leaves this
    set exactly when the client gives the request up."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    local = int(fields[1].rsplit(":", 1)[1], 16)
                    if local == port and fields[3] == "01":
                        ports.add(int(fields[2].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


# -- shared steps ---------------------------------------------------------------------


def open_file_menu(session, window):
    """Opens the main window's File menu with Alt+F; returns the menu's window."""
    session.activate(window)
    before = set(session.top_level())
    session.key("alt+f")
    return wait_until("the File menu after Alt+F", lambda: session.popups(before),
                      limit=5)[0]


def open_download_dialog(session, window):
    """File menu, 配置下载(&D); retried until the login has enabled the item."""
    found = {}

    def dialog():
        shown = session.find_windows(name="^%s$" % TITLE_DOWNLOAD, visible=True)
        return shown[0] if shown else None

    def opened():
        menu = open_file_menu(session, window)
        session.key("d")
        try:
            found["dialog"] = wait_until("the download dialog", dialog, limit=2)
            return True
        except Failure:
            # The item is still disabled: the menu stays open.
            if session.viewable(menu.id):
                session.key("Escape")
            return False

    wait_until('the File menu\'s 配置下载 to open "%s" once logged in' % TITLE_DOWNLOAD,
               opened, limit=40, every=0.5)
    return found["dialog"]


def first_row_point(dialog, dialog_units, list_at):
    """A point inside the first row of a dialog's list, in the dialog's pixels: `dialog_units`
    is the dialog's size and `list_at` the list's top-left corner in its layout's dialog units;
    the point lies below the list's header, about a row and a half high at the dialog's font."""
    scale_x = dialog.width / dialog_units[0]
    scale_y = dialog.height / dialog_units[1]
    left, top = round(list_at[0] * scale_x), round(list_at[1] * scale_y)
    return left + 40, top + round(14 * scale_y)


def open_row_menu(session, dialog, point, what):
    """Right clicks at `point` of the dialog until a menu shows (the list may still be
    filling); returns the menu's window once its pixels show it is painted on the screen."""

    def menu_shown():
        session.activate(dialog)
        before = set(session.top_level())
        session.click_in(dialog, point, button=3)
        try:
            return wait_until("the row menu", lambda: session.popups(before), limit=2)[0]
        except Failure:
            return None

    menu = wait_until("a right click on %s to open its menu" % what, menu_shown, limit=30,
                      every=0.5)
    step("row menu %r" % menu)
    colours = session.screenshot().colours(menu.x, menu.y, menu.width, menu.height)
    if len(colours) < 3:
        raise Failure("the row menu is not painted on the screen: colours %s" % colours)
    return menu


def main(test):
    """Runs `test()` and turns its end into the process's exit code: 0 passed, 1 failed,
    SKIPPED when a tool is missing. A SIGTERM or SIGINT ends it through the same clean-up."""

    def interrupted(number, frame):
        raise Failure("interrupted by signal %d" % number)

    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGINT, interrupted)
    try:
        test()
    except Skip as skip:
        print("SKIPPED: %s" % skip)
        sys.exit(SKIPPED)
    except Failure as failure:
        print("FAILED: %s" % failure)
        sys.exit(1)
    except Exception:
        traceback.print_exc()
        sys.exit(1)
    print("PASSED")
    sys.exit(0)
