#!/usr/bin/python3
"""End-to-end run of the real program in a private desktop session (X, window manager, tray
host, keyring): recording switched on from the tray menu, real clipboard clients, the global
shortcut, a second start, SIGTERM, and the sealed history read back with the key-store key.

Usage: app_e2e.py PROGRAM HISTORY_DUMP CLIPBOARD_OWNER
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

TITLE = "存芥 · 剪贴板历史"
DEVNULL = subprocess.DEVNULL


class Failure(Exception):
    pass


# Qt's popup menus are not children of the application object: they are announced with a
# "showing" event, caught here.
popups = []


def on_showing(event):
    try:
        if event.detail1 and event.source.getRoleName() == "popup menu":
            popups.append(event.source)
    except Exception:
        pass


def pump():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, probe, timeout=10.0):
    """Polls probe() until it answers something true; bounded."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = probe()
        except (Failure, RuntimeError, OSError, subprocess.SubprocessError, GLib.Error):
            value = None  # e.g. an accessible object that went away in the meantime
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def run(*args, **kwargs):
    return subprocess.run(list(args), stdin=DEVNULL, capture_output=True, text=True,
                          timeout=20, **kwargs)


# --- AT-SPI -----------------------------------------------------------------------------

def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "Pocketwell":
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 25:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name=None, prefix=None, only_showing=False):
    for node in walk(root):
        if node.getRoleName() != role:
            continue
        if name is not None and node.name != name:
            continue
        if prefix is not None and not node.name.startswith(prefix):
            continue
        if only_showing and not showing(node):
            continue
        return node
    return None


def frame():
    app = application()
    return app and find(app, "frame", TITLE)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def entry_count():
    label = find(frame(), "label", prefix="本机加密保存 · ")
    match = label and re.fullmatch(r"本机加密保存 · (\d+) 条", label.name)
    return int(match.group(1)) if match else None


def list_items():
    history = find(frame(), "list", "历史列表")
    return [item.name for item in history] if history else []


# --- X ----------------------------------------------------------------------------------

def active_window():
    result = run("xdotool", "getactivewindow")
    return int(result.stdout.strip()) if result.returncode == 0 and result.stdout.strip() else None


def window_name(window):
    return run("xdotool", "getwindowname", str(window)).stdout.rstrip("\n")


def main_window():
    result = run("xdotool", "search", "--onlyvisible", "--name", "^" + TITLE)
    ids = [int(x) for x in result.stdout.split()]
    return ids[0] if ids else None


def viewable(window):
    return "IsViewable" in run("xwininfo", "-id", str(window)).stdout


def tray_icon_window():
    """The program's icon inside the tray host's panel (a small child window)."""
    tree = run("xwininfo", "-root", "-tree").stdout.splitlines()
    inside_panel = None
    for line in tree:
        indent = len(line) - len(line.lstrip())
        if '("panel" "trayer")' in line:
            inside_panel = indent
            continue
        if inside_panel is not None and indent <= inside_panel and line.strip():
            inside_panel = None
        match = re.match(r'\s*(0x[0-9a-f]+) .*\("pocketwell" "Pocketwell"\)\s+(\d+)x(\d+)', line)
        if inside_panel is not None and match and int(match.group(2)) <= 64:
            return int(match.group(1), 16)
    return None


def copy_text(text):
    subprocess.run(["xclip", "-selection", "clipboard"], input=text.encode(), stdout=DEVNULL,
                   stderr=DEVNULL, timeout=10, check=True)


def copy_png(path):
    subprocess.run(["xclip", "-selection", "clipboard", "-t", "image/png", "-i", path],
                   stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, timeout=10, check=True)


def clipboard_text():
    return run("xclip", "-selection", "clipboard", "-o").stdout


# --- the run ----------------------------------------------------------------------------

class Run:
    def __init__(self, program, dump, owner):
        self.program, self.dump, self.owner = program, dump, owner
        self.work = tempfile.mkdtemp(prefix="pocket-e2e-")
        self.children = []
        self.env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.env.pop("AT_SPI_BUS_ADDRESS", None)

    def start(self, *args, name="pocketwell"):
        out = open(os.path.join(self.work, name + ".out"), "wb")
        err = open(os.path.join(self.work, name + ".err"), "wb")
        child = subprocess.Popen([self.program, *args], stdin=DEVNULL, stdout=out, stderr=err,
                                 env=self.env)
        self.children.append(child)
        return child

    def start_owner(self, *args):
        child = subprocess.Popen([self.owner, *args], stdin=DEVNULL, stdout=subprocess.PIPE,
                                 stderr=DEVNULL, text=True)
        self.children.append(child)
        lines = []
        while True:
            line = child.stdout.readline()
            if not line:
                raise Failure("clipboard owner ended early: %r" % lines)
            lines.append(line.strip())
            if line.strip() == "ready":
                return child, lines

    def stop_all(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.kill()
                child.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    def open_tray_menu(self):
        """Right-clicks the tray icon; answers the titles of the menu that opens, in order."""
        icon = wait_for("the tray icon in the tray host", tray_icon_window, 10)
        del popups[:]
        # The icon takes a moment to be embedded and to answer clicks: retry a few times.
        for attempt in range(6):
            run("xdotool", "mousemove", "--window", str(icon), "8", "8", "click", "3")
            try:
                wait_for("the tray menu", lambda: len(popups) > 0, 1.5)
                break
            except Failure:
                if attempt == 5:
                    raise
        self.menu = popups[-1]
        return [item.name if item.getRoleName() != "separator" else "" for item in self.menu]

    def tray_item(self, title):
        return wait_for("tray item " + title, lambda: find(self.menu, "menu item", title), 5)

    def bring_to_front(self, window):
        run("xdotool", "windowactivate", "--sync", str(window))
        wait_for("window %d in front" % window, lambda: active_window() == window, 5)

    def close_window(self):
        window = wait_for("the history window", main_window)
        self.bring_to_front(window)
        run("xdotool", "key", "alt+F4")  # the window manager's close
        wait_for("the window to hide", lambda: not viewable(window), 5)
        return window

    def check(self):
        # Started alone: the window comes up and its title is exactly ours.
        first = self.start()
        wait_for("the accessible window", frame, 20)
        window = wait_for("the history window on screen", main_window, 10)
        if window_name(window) != TITLE:
            raise Failure("window title is %r" % window_name(window))
        wm_class = run("xprop", "-id", str(window), "WM_CLASS").stdout
        if '"Pocketwell"' not in wm_class:  # the desktop file's StartupWMClass
            raise Failure("WM_CLASS is %r" % wm_class)
        if entry_count() != 0:
            raise Failure("a fresh history is not empty")

        # Recording on from the tray menu; the menu retitles its item when opened again.
        titles = self.open_tray_menu()
        if titles != ["显示历史  Ctrl+Alt+V", "开始记录", "设置", "", "退出存芥"]:
            raise Failure("tray menu is %r" % titles)
        press(self.tray_item("开始记录"))
        wait_for("the header to show 暂停记录",
                 lambda: find(frame(), "push button", "暂停记录"), 5)
        titles = self.open_tray_menu()
        if titles[1] != "暂停记录":
            raise Failure("the reopened tray menu shows %r" % titles)
        run("xdotool", "key", "Escape")

        # Another application is in front while the user copies (copies made while this
        # program is in front are ignored).
        front, lines = self.start_owner("--window", "e2efront,E2eFront", "--title", "e2e front")
        front_id = int(next(l.split()[1] for l in lines if l.startswith("window ")))
        self.bring_to_front(front_id)

        # Real clients copy a text and an image; both appear.
        first_text = "pocketwell e2e first text 4711"
        copy_text(first_text)
        wait_for("the text entry", lambda: entry_count() == 1, 10)
        png = os.path.join(self.work, "pixel.png")
        subprocess.run(["convert", "-size", "24x16", "xc:#3b5e85", "png:" + png], check=True,
                       stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, timeout=20)
        copy_png(png)
        wait_for("the image entry", lambda: entry_count() == 2, 10)

        # The same owner program's text is recorded without the marker, and skipped with it:
        # the next copy then arrives alone.
        plain = "pocketwell e2e owner plain text"
        owner, _ = self.start_owner("--target", "UTF8_STRING=" + plain)
        wait_for("the owner's plain text", lambda: entry_count() == 3, 10)
        secret = "hunter2 e2e secret 9932"
        owner, _ = self.start_owner("--target", "UTF8_STRING=" + secret,
                                    "--target", "x-kde-passwordManagerHint=secret")
        time.sleep(1.0)  # longer than a poll interval, so the program looks at it
        after = "pocketwell e2e after the secret"
        copy_text(after)
        wait_for("the copy after the secret", lambda: any(after in n for n in list_items()), 10)
        if entry_count() != 4 or any(secret in n for n in list_items()):
            raise Failure("the password manager's copy was recorded: %r" % list_items())
        owner.wait(timeout=10)

        # Ctrl+Alt+V with another application in front brings the window and remembers it.
        self.close_window()
        self.bring_to_front(front_id)
        run("xdotool", "key", "ctrl+alt+v")
        wait_for("the window brought by the shortcut",
                 lambda: main_window() and active_window() == main_window(), 5)
        # "复制并返回" on the first entry puts it on the clipboard and returns to that application.
        history = find(frame(), "list", "历史列表")
        first_item = wait_for("a list row", lambda: history.getChildAtIndex(0))
        if after not in first_item.name:
            raise Failure("the newest entry is not first: %r" % first_item.name)
        box = first_item.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        run("xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
            "click", "1")
        wait_for("the detail pane", lambda: find(frame(), "push button", "复制并返回",
                                                 only_showing=True), 5)
        press(find(frame(), "push button", "复制并返回", only_showing=True))
        wait_for("the remembered application back in front", lambda: active_window() == front_id, 5)
        wait_for("the entry on the clipboard", lambda: clipboard_text() == after, 5)
        time.sleep(1.0)
        if entry_count() != 4:
            raise Failure("copying back was recorded again")
        front.terminate()
        front.wait(timeout=10)

        # "复制并返回" hid the window; a second start exits 0 and shows it again.
        wait_for("the window hidden by copying back", lambda: not viewable(window), 5)
        second = self.start(name="second")
        if second.wait(timeout=15) != 0:
            raise Failure("the second start exited %d" % second.returncode)
        wait_for("the window shown for the second start", lambda: viewable(window), 5)
        if first.poll() is not None:
            raise Failure("the first instance ended")

        # SIGTERM quits in order with 0, after the final save.
        first.send_signal(signal.SIGTERM)
        if first.wait(timeout=15) != 0:
            raise Failure("SIGTERM exit status %d" % first.returncode)

        folder = os.path.join(os.environ.get("XDG_DATA_HOME",
                                             os.path.expanduser("~/.local/share")), "Pocketwell")
        dump = run(self.dump, folder)
        if dump.returncode != 0:
            raise Failure("history dump failed: " + dump.stderr)
        expected = ["text\t" + after, "text\t" + plain, "image\t", "text\t" + first_text]
        lines = dump.stdout.splitlines()
        if len(lines) != 4 or not all(l.startswith(e) if e == "image\t" else l == e
                                      for l, e in zip(lines, expected)):
            raise Failure("history holds %r" % lines)
        if not re.fullmatch(r"image\t\d+", lines[2]) or int(lines[2].split("\t")[1]) < 50:
            raise Failure("image entry is %r" % lines[2])

        # A new start reads the sealed history back with the same key, starts paused, and
        # quits in order from the tray menu's "退出存芥".
        third = self.start(name="third")
        wait_for("the reloaded history", lambda: frame() and entry_count() == 4, 20)
        if not find(frame(), "push button", "开始记录"):
            raise Failure("recording is not off after a start")
        self.open_tray_menu()
        press(self.tray_item("退出存芥"))
        if third.wait(timeout=15) != 0:
            raise Failure("quitting from the tray menu exited %d" % third.returncode)
        if run(self.dump, folder).stdout.splitlines() != lines:
            raise Failure("the history changed across a start and quit")

        for name in ("pocketwell", "second", "third"):
            for stream in ("out", "err"):
                with open(os.path.join(self.work, "%s.%s" % (name, stream)), "rb") as f:
                    content = f.read()
                if content:
                    raise Failure("%s wrote to std%s: %r" % (name, stream, content[:200]))


def run_session(usage, check, passed,
                tools=("xdotool", "xclip", "xwininfo", "convert", "dbus-send")):
    """The shared frame of an end-to-end run: arguments, tools, the accessibility bus, then
    check(session) on a Run over PROGRAM HISTORY_DUMP CLIPBOARD_OWNER; answers the exit code."""
    if len(sys.argv) != 4:
        print(usage, file=sys.stderr)
        return 64
    for tool in tools:
        if shutil.which(tool) is None:
            print("FAIL: required tool '%s' is missing (run scripts/setup.sh test)" % tool,
                  file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL: needs the private session's X server, bus and keyring", file=sys.stderr)
        return 1
    # The accessibility bus must be up before the program starts, or it stays invisible.
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"], stdout=DEVNULL, check=True,
                   timeout=20)
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    session = Run(*sys.argv[1:])
    try:
        check(session)
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        return 1
    finally:
        session.stop_all()
    print(passed)
    return 0


def main():
    return run_session(__doc__, Run.check, "end-to-end: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
