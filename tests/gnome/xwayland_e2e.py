#!/usr/bin/python3
"""The real program on a headless GNOME Shell with XWayland and without the Pocketwell
extension (inside gnome-session.sh --keyring --xwayland): mutter hands every Wayland client's
clipboard to X11 clients too, so the program records on its X11 path.

Copies made by a Wayland application in front are recorded, a text and a PNG, as from
"未知应用" (X11 names no Wayland window), also just after an X11 window was in front; a copy
from an X11 window in front names that window's application; a password manager's copy is not
recorded, nor is mutter's re-offer of it once its owner has gone; an entry copied back reaches
Wayland clients and is not recorded again. The status line keeps the
text that says how to enable the extension, and the settings panel says that exclusions cannot
take effect.

Usage: xwayland_e2e.py PROGRAM
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import app_e2e as e2e  # noqa: E402  (the AT-SPI helpers)
from app_e2e import Failure, find, frame, press, wait_for  # noqa: E402
from program_e2e import (DOWN, ENABLE_TEXT, OWN_ID, Front, focus, png_bytes,  # noqa: E402
                         press_keys, rows, run_checks, start_program, status_label, wl_copy)

UNKNOWN = "未知应用"
UNIDENTIFIED = "此桌面无法识别前台应用，排除列表不会生效。"
HINT = "x-kde-passwordManagerHint"
KEPT = {"text/plain;charset=utf-8", "UTF8_STRING"}  # what mutter keeps and offers again
X11_ID, X11_NAME = "org.pocketwell.TestX11Front", "X11 前台"


class X11Front(Front):
    """An application window on XWayland (GTK 4 on its X11 backend)."""

    def __init__(self):
        super().__init__(X11_ID, X11_NAME, backend="x11")

    def to_front(self):
        focus(self.app_id)


def x11_targets():
    listed = subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"],
                            capture_output=True, text=True, timeout=5)
    return set(listed.stdout.split()) - {"TARGETS", "TIMESTAMP"}


def copied(text, count):
    try:
        wait_for("%r recorded" % text, lambda: e2e.entry_count() == count, 10)
    except Failure:
        raise Failure("%r not recorded as entry %d: %r" % (text, count, rows()))
    for row_text, details in rows():
        if text in row_text:
            return details
    raise Failure("%r is not in the history: %r" % (text, rows()))


def check(program, work):
    x11_front = X11Front()
    front = Front()
    child = start_program(program, work)
    try:
        wait_for("the enable text in the status line", lambda: status_label(ENABLE_TEXT), 10)
        # Exclusions can name only X11 applications here: the settings panel says they fail.
        press(wait_for("the settings button", lambda: find(frame(), "push button", "设置")))
        wait_for("the exclusions warning", lambda: find(frame(), "label", UNIDENTIFIED), 5)
        press(find(frame(), "push button", "设置"))
        press(wait_for("the recording switch", lambda: find(frame(), "push button", "开始记录")))
        wait_for("recording on", lambda: find(frame(), "push button", "暂停记录"), 5)

        x11_front.to_front()
        front.to_front()
        wl_copy(data="韦兰窗口里的一句".encode())
        details = copied("韦兰窗口里的一句", 1)
        if UNKNOWN not in details or X11_NAME in details:
            raise Failure("a Wayland copy is attributed wrongly: %r" % details)
        wl_copy("--type", "image/png", data=png_bytes())
        wait_for("the image recorded", lambda: e2e.entry_count() == 2, 10)

        x11_front.to_front()
        subprocess.run(["xclip", "-selection", "clipboard"], input="X11 窗口里的一句".encode(),
                       check=True, timeout=10)
        details = copied("X11 窗口里的一句", 3)
        if X11_NAME not in details:
            raise Failure("an X11 copy does not name its application: %r" % details)

        # A password manager's copy, then its owner gone: mutter offers the text again on its
        # own, without the marker. Once from an X11 window, once from a Wayland window.
        for owner, secret in ((x11_front, "hunter1"), (front, "hunter2")):
            owner.to_front()
            owner.send("copy-secret " + secret)
            wait_for("the marked copy on X11", lambda: HINT in x11_targets(), 5)
            time.sleep(0.5)  # for the program to judge it
            owner.close()
            wait_for("mutter's offer again", lambda: x11_targets() == KEPT, 5)
            time.sleep(0.5)
        wl_copy(data="最后一句".encode())
        copied("最后一句", 4)
        if any("hunter" in row for row in e2e.list_items()):
            raise Failure("a password manager's copy was recorded: %r" % e2e.list_items())

        # An entry copied back reaches Wayland clients, and is not recorded again.
        focus(OWN_ID)
        press_keys(DOWN)
        press_keys(DOWN)  # the second newest: the newest is on the clipboard already
        press(wait_for("the detail pane",
                       lambda: find(frame(), "push button", "复制", only_showing=True), 5))
        wait_for("the entry on the Wayland clipboard", lambda: subprocess.run(
            ["wl-paste", "--no-newline"], capture_output=True, timeout=10).stdout.decode()
            == "X11 窗口里的一句", 5)
        time.sleep(0.5)
        if e2e.entry_count() != 4:
            raise Failure("copying back was recorded again: %r" % rows())
    finally:
        child.kill()
        child.wait()
        front.close()
        x11_front.close()


if __name__ == "__main__":
    sys.exit(run_checks(check, "GNOME XWayland run: all checks passed"))
