#!/usr/bin/python3
"""The real program on a headless GNOME Shell (Wayland, inside gnome-session.sh --keyring).

With the Pocketwell extension enabled: recording from the window, a text and a PNG copied by
another Wayland client while it is in front, recorded with that application as their source;
a password manager's copy and mutter's re-offered copy never read; Ctrl+Alt+V through the
shell; "复制并返回" putting the entry back and activating the remembered window.
With --without-bridge (the extension not enabled): the status line says how to enable it.

Usage: program_e2e.py PROGRAM [--without-bridge]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import app_e2e as e2e  # noqa: E402  (the AT-SPI helpers)
from app_e2e import Failure, find, frame, press, wait_for  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

ENABLE_TEXT = ("GNOME 需启用「存芥」扩展才能记录：在「扩展」应用中启用，或运行 gnome-extensions "
               "enable pocketwell@pocketwell.org，然后重新登录。")
FRONT_ID, FRONT_NAME = "org.pocketwell.TestFront", "测试前台"
OTHER_ID = "org.pocketwell.TestOther"
OWN_ID = "org.pocketwell.Pocketwell"
CONTROL_L, ALT_L, SHIFT_L, KEY_V, DOWN = 0xFFE3, 0xFFE9, 0xFFE1, 0x76, 0xFF54


def shell_test(method, signature=None, *args):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.gnome.Shell", "/org/pocketwell/ShellTest",
                          "org.pocketwell.ShellTest1", method,
                          GLib.Variant(signature, args) if signature else None, None,
                          Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack()


def press_keys(*keyvals):
    shell_test("PressKeys", "(au)", list(keyvals))


def focused_app():
    return shell_test("FocusedApp")[0]


def focus(app_id):
    shell_test("FocusApp", "(s)", app_id)
    wait_for(app_id + " in front", lambda: focused_app() == app_id, 5)


def wl_copy(*args, data):
    subprocess.run(["wl-copy", *args], input=data, check=True, timeout=10)


def rows():
    """The history rows as (text, details): the details name the source."""
    history = find(frame(), "list", "历史列表")
    return [(item.name, item.description) for item in history] if history else []


def status_label(text):
    return find(frame(), "label", text)


class Front:
    """Another application's window (GTK 4), under an installed desktop entry."""

    def __init__(self, app_id=FRONT_ID, name=FRONT_NAME, backend="wayland"):
        self.app_id = app_id
        applications = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, app_id + ".desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=%s\nExec=true\n" % name)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "front_window.py"), app_id],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env=dict(os.environ, GDK_BACKEND=backend))
        if self.process.stdout.readline().strip() != "shown":
            raise Failure("the front window did not start")

    def to_front(self):
        focus(self.app_id)
        # A Wayland client sets the clipboard with the serial of an input event, as after Ctrl+C.
        press_keys(SHIFT_L)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != "done":
            raise Failure("the front window did not obey " + line)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def png_bytes():
    result = subprocess.run(["convert", "-size", "24x16", "gradient:red-blue", "png:-"],
                            capture_output=True, check=True, timeout=20)
    return result.stdout


def start_program(program, work):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    env.pop("AT_SPI_BUS_ADDRESS", None)
    with open(os.path.join(work, "pocketwell.err"), "wb") as err:
        child = subprocess.Popen([program], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=err, env=env)
    wait_for("the accessible window", frame, 20)
    return child


def with_bridge(program, work):
    front = Front()
    child = start_program(program, work)
    try:
        wait_for("the program in front", lambda: focused_app() == OWN_ID, 5)
        if status_label(ENABLE_TEXT):
            raise Failure("the enable text shows although the extension answers")
        press(wait_for("the recording switch", lambda: find(frame(), "push button", "开始记录")))
        wait_for("recording on", lambda: find(frame(), "push button", "暂停记录"), 5)

        front.to_front()
        wl_copy(data="网页上的一句话".encode())
        wait_for("the text recorded", lambda: e2e.entry_count() == 1, 10)
        if not any("网页上的一句话" in text and FRONT_NAME in details for text, details in rows()):
            raise Failure("the text is not recorded with its source: %r" % rows())
        wl_copy("--type", "image/png", data=png_bytes())
        wait_for("the image recorded", lambda: e2e.entry_count() == 2, 10)

        # A password manager's copy is not even read; nor is mutter's copy of what a client
        # offered once its owner has gone.
        front.to_front()
        shell_test("TakeReads")
        front.send("copy-secret hunter2")
        time.sleep(0.5)
        if shell_test("TakeReads") != ([],):
            raise Failure("the password manager's copy was read")
        keeper = subprocess.Popen(["wl-copy", "--foreground"], stdin=subprocess.PIPE)
        keeper.stdin.write("留存的一句".encode())
        keeper.stdin.close()
        wait_for("the keeper's copy recorded", lambda: e2e.entry_count() == 3, 10)
        shell_test("TakeReads")
        keeper.terminate()
        keeper.wait(5)
        time.sleep(0.5)
        if shell_test("TakeReads") != ([],) or e2e.entry_count() != 3:
            raise Failure("mutter's re-offered copy was read or recorded")
        if any("hunter2" in row for row in e2e.list_items()):
            raise Failure("the password manager's copy was recorded")

        # Ctrl+Alt+V with the other application in front; the newest entry copied back.
        front.to_front()
        press_keys(CONTROL_L, ALT_L, KEY_V)
        wait_for("the window brought by the shortcut", lambda: focused_app() == OWN_ID, 5)
        # A third window used in between: the shell alone would give the focus back to it.
        other = Front(OTHER_ID, "另一个应用")
        focus(OTHER_ID)
        focus(OWN_ID)
        press_keys(DOWN)
        button = wait_for("the detail pane",
                          lambda: find(frame(), "push button", "复制并返回", only_showing=True), 5)
        press(button)
        wait_for("the remembered application back in front", lambda: focused_app() == FRONT_ID, 5)
        pasted = subprocess.run(["wl-paste", "--no-newline"], capture_output=True, timeout=10)
        if pasted.stdout.decode() != "留存的一句":
            raise Failure("the clipboard holds %r" % pasted.stdout)
        time.sleep(0.5)
        if e2e.entry_count() != 3:
            raise Failure("copying back was recorded again")
        other.close()
    finally:
        child.kill()
        child.wait()
        front.close()


def without_bridge(program, work):
    child = start_program(program, work)
    try:
        wait_for("the enable text in the status line", lambda: status_label(ENABLE_TEXT), 10)
    finally:
        child.kill()
        child.wait()


def run_checks(check, passed):
    """Runs check(program, work folder); a failure is printed with the program's errors."""
    program = sys.argv[1]
    work = os.environ["TMPDIR"]
    try:
        check(program, work)
    except Failure as failure:
        print("FAIL:", failure, file=sys.stderr)
        path = os.path.join(work, "pocketwell.err")
        if os.path.exists(path):
            sys.stderr.write(open(path, errors="replace").read()[-2000:])
        return 1
    print(passed)
    return 0


def main():
    check = without_bridge if "--without-bridge" in sys.argv[2:] else with_bridge
    return run_checks(check, "GNOME program run: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
