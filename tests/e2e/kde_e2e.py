#!/usr/bin/python3
"""End-to-end run of the real program under KWin (Wayland, virtual backend, with XWayland),
whose window management the installed desktop entry asks for, with Qt on Wayland and on
XWayland: a copy made while another window is in front is attributed to that application, a
second start brings the window forward, "复制并返回" returns to the remembered window, and
the settings say nothing against exclusions. The same program run from a copy of its
executable, which no entry names, is offered nothing, and its settings say that exclusions
cannot work here.

Usage: kde_e2e.py PROGRAM HISTORY_DUMP WAYLAND_WINDOW
"""
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import DEVNULL, Failure, entry_count, find, frame, press, run, wait_for
from wayland_e2e import ProgramRun, copy


FRONT_ID = "org.example.KdeNotes"
FRONT_NAME = "KDE Notes"
UNIDENTIFIED = "此桌面无法识别前台应用，排除列表不会生效。"


class KwinRun(ProgramRun):
    def __init__(self, program, window, name, platform="wayland"):
        super().__init__(program, name, platform, FRONT_ID, FRONT_NAME)
        self.window = window

    def says_unidentified(self):
        """Opens the settings and answers whether they carry the exclusions warning."""
        press(wait_for("the settings button", lambda: find(frame(), "push button", "设置"), 5))
        wait_for("the settings", lambda: find(frame(), "push button", "保存设置",
                                              only_showing=True), 5)
        shown = find(frame(), "label", UNIDENTIFIED) is not None
        press(find(frame(), "push button", "设置"))
        return shown

    def stop(self, child):
        child.send_signal(signal.SIGTERM)
        if child.wait(timeout=15) != 0:
            raise Failure("SIGTERM exit status %d" % child.returncode)


def check_granted(program, dump, window, platform):
    session = KwinRun(program, window, "granted-" + platform, platform)
    try:
        first = session.start("pocketwell")
        wait_for("the accessible window", frame, 20)
        if session.says_unidentified():
            raise Failure("the settings say the frontmost application is unknown")
        press(wait_for("the record button", lambda: find(frame(), "push button", "开始记录"), 5))
        wait_for("recording on", lambda: find(frame(), "push button", "暂停记录"), 5)

        front = session.helper(window, FRONT_ID, "kde notes")
        front.wait_line("active")
        text = "kde e2e text " + platform
        copy("--", text)
        wait_for("the text entry", lambda: entry_count() == 1, 10)

        # A second start exits 0 and asks KWin to bring this program's window forward.
        second = session.start("second")
        if second.wait(timeout=15) != 0:
            raise Failure("the second start exited %d" % second.returncode)
        front.wait_line("inactive")

        history = find(frame(), "list", "历史列表")
        press(wait_for("a list row", lambda: history.getChildAtIndex(0)))
        press(wait_for("the detail pane", lambda: find(frame(), "push button", "复制并返回",
                                                        only_showing=True), 5))
        front.wait_line("active")
        pasted = run("wl-paste", "--no-newline")
        if pasted.stdout != text:
            raise Failure("the clipboard holds %r" % pasted.stdout)

        session.stop(first)
        lines = run(dump, "--sources", os.path.join(session.data, "Pocketwell")).stdout
        if lines.splitlines() != ["text\t%s\t%s" % (text, FRONT_NAME)]:
            raise Failure("history holds %r" % lines)
    finally:
        session.stop_all()


def check_ungranted(program, window):
    copied = os.path.join(os.environ["TMPDIR"], "pocketwell-copy")
    shutil.copy(program, copied)
    session = KwinRun(copied, window, "ungranted")
    try:
        first = session.start("pocketwell")
        wait_for("the accessible window", frame, 20)
        if not session.says_unidentified():
            raise Failure("the settings of an ungranted copy do not warn about exclusions")
        session.stop(first)
    finally:
        session.stop_all()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 64
    for tool in ("wl-copy", "wl-paste", "dbus-send"):
        if shutil.which(tool) is None:
            print("FAIL: required tool '%s' is missing (run scripts/setup.sh test)" % tool,
                  file=sys.stderr)
            return 1
    if not os.environ.get("WAYLAND_DISPLAY") or not os.environ.get("DISPLAY"):
        print("FAIL: needs kwin-session.sh --keyring --xwayland --grant PROGRAM",
              file=sys.stderr)
        return 1
    program, dump, window = sys.argv[1:]
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"], stdout=DEVNULL, check=True,
                   timeout=20)
    # The first selection set after KWin starts reaches no data-control client.
    copy("--", "kwin warm-up")
    for platform in ("wayland", "xcb"):
        try:
            check_granted(program, dump, window, platform)
        except Failure as failure:
            print("FAIL (Qt on %s): %s" % (platform, failure), file=sys.stderr)
            return 1
    try:
        check_ungranted(program, window)
    except Failure as failure:
        print("FAIL (ungranted copy): %s" % failure, file=sys.stderr)
        return 1
    print("KDE end-to-end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
