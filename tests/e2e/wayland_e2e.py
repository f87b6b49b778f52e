#!/usr/bin/python3
"""End-to-end run of the real program under headless sway, once on Qt's Wayland platform and
once on XWayland: recording switched on through AT-SPI while another Wayland window is in
front, copies made with wl-copy and with a data-control owner of our own (text, PNG, TIFF,
the password-manager hint, a hung source), the source application named, the status line's
text for a desktop that offers no shortcut service, a second start and sway's own key
binding bringing the window forward, "复制并返回" returning to the remembered window with
one write, and the sealed history read back with the source of every entry.

Usage: wayland_e2e.py PROGRAM HISTORY_DUMP WAYLAND_OWNER WAYLAND_WINDOW
"""
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_e2e import (DEVNULL, Failure, entry_count, find, frame, list_items, press, pump,
                     run, wait_for)

import pyatspi

FRONT_ID = "org.example.FrontNotes"
FRONT_NAME = "Front Notes"
UNSUPPORTED = "此桌面需在系统键盘设置中将 Ctrl+Alt+V 绑定到命令 pocketwell。"


class Child:
    """A helper process whose output lines are read as they come."""

    def __init__(self, args, env=None):
        self.process = subprocess.Popen(args, stdin=DEVNULL, stdout=subprocess.PIPE,
                                        stderr=DEVNULL, env=env)
        self.buffer = b""
        self.unread = []  # lines read but not yet waited for

    def lines_for(self, seconds):
        """Every line written within the next seconds (fewer seconds once it exits)."""
        lines, deadline = [], pump_time() + seconds
        while pump_time() < deadline:
            ready, _, _ = select.select([self.process.stdout], [], [], 0.05)
            pump()
            if not ready:
                continue
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                break
            self.buffer += chunk
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                lines.append(line.decode())
        return lines

    def wait_line(self, wanted, seconds=10):
        """Waits for the line wanted; lines before it are passed over."""
        for _ in range(int(seconds / 0.25)):
            self.unread += self.lines_for(0.25)
            if wanted in self.unread:
                del self.unread[:self.unread.index(wanted) + 1]
                return
        raise Failure("%s never printed %r" % (self.process.args[0], wanted))

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


def pump_time():
    return time.monotonic()


def status_label():
    label = find(frame(), "label", UNSUPPORTED)
    return label is not None


def copy(*args, data=None):
    subprocess.run(["wl-copy", *args], input=data, stdout=DEVNULL, stderr=DEVNULL,
                   timeout=10, check=True)


class ProgramRun:
    """The program run with folders of its own, beside a desktop entry naming the test window
    in front, and the helpers it needs; everything started is stopped by stop_all()."""

    def __init__(self, program, name, platform, front_id, front_name):
        self.program, self.platform = program, platform
        self.root = os.path.join(os.environ["POCKET_SESSION_ROOT"], "run-" + name)
        self.data = os.path.join(self.root, "data")
        os.makedirs(os.path.join(self.data, "applications"))
        with open(os.path.join(self.data, "applications", front_id + ".desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=true\n" % front_name)
        self.env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                        QT_QPA_PLATFORM=platform, XDG_DATA_HOME=self.data)
        self.env.pop("AT_SPI_BUS_ADDRESS", None)
        self.children = []

    def start(self, name):
        out = open(os.path.join(self.root, name + ".out"), "wb")
        err = open(os.path.join(self.root, name + ".err"), "wb")
        child = subprocess.Popen([self.program], stdin=DEVNULL, stdout=out, stderr=err,
                                 env=self.env)
        self.children.append(child)
        return child

    def helper(self, *args):
        child = Child(list(args), env=self.env)
        self.children.append(child.process)
        return child

    def stop_all(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.kill()
                child.wait()


class WaylandRun(ProgramRun):
    def __init__(self, program, dump, owner, window, platform):
        super().__init__(program, platform, platform, FRONT_ID, FRONT_NAME)
        self.dump, self.owner, self.window = dump, owner, window

    def check(self):
        first = self.start("pocketwell")
        wait_for("the accessible window", frame, 20)
        # Mapped before the other window opens, so that one is in front from then on.
        own = '"app_id": "org.pocketwell.Pocketwell"' if self.platform == "wayland" \
            else '"class": "Pocketwell"'
        wait_for("the window mapped", lambda: own in run("swaymsg", "-t", "get_tree").stdout, 10)
        wait_for("the status line for a desktop without a shortcut service", status_label, 5)
        press(wait_for("the record button", lambda: find(frame(), "push button", "开始记录"), 5))
        wait_for("recording on", lambda: find(frame(), "push button", "暂停记录"), 5)

        # Another application's window is in front while the user copies.
        front = self.helper(self.window, FRONT_ID, "front notes")
        front.wait_line("active")

        text = "wayland e2e first text " + self.platform
        copy("--", text)
        wait_for("the text entry", lambda: entry_count() == 1, 10)
        png = os.path.join(self.root, "pixel.png")
        tiff = os.path.join(self.root, "pixel.tiff")
        for path in (png, tiff):
            subprocess.run(["convert", "-size", "24x16", "xc:#3b5e85", path], check=True,
                           stdin=DEVNULL, stdout=DEVNULL, stderr=DEVNULL, timeout=20)
        with open(png, "rb") as f:
            copy("--type", "image/png", data=f.read())
        wait_for("the PNG entry", lambda: entry_count() == 2, 10)
        with open(tiff, "rb") as f:
            copy("--type", "image/tiff", data=f.read())
        wait_for("the TIFF entry", lambda: entry_count() == 3, 10)

        # The password manager's copy is never even asked for; a hung source is given up
        # and the copy after it recorded.
        secret = self.helper(self.owner, "--target", "text/plain;charset=utf-8=hunter2 e2e",
                             "--target", "x-kde-passwordManagerHint=secret")
        secret.wait_line("ready")
        if any(line.startswith("send") for line in secret.unread + secret.lines_for(1.0)):
            raise Failure("the password manager's copy was fetched")
        hung = self.helper(self.owner, "--hang", "--target", "text/plain;charset=utf-8=never")
        hung.wait_line("ready")
        hung.wait_line("send text/plain;charset=utf-8")
        after = "wayland e2e after the hung source " + self.platform
        copy("--", after)
        wait_for("the copy after the hung source",
                 lambda: any(after in n for n in list_items()), 10)
        if entry_count() != 4:
            raise Failure("entries: %r" % list_items())

        # A second start exits 0 and brings the window forward (the compositor activates it).
        second = self.start("second")
        if second.wait(timeout=15) != 0:
            raise Failure("the second start exited %d" % second.returncode)
        front.wait_line("inactive")

        # "复制并返回" on the newest entry writes it once and returns to the front window.
        history = find(frame(), "list", "历史列表")
        row = wait_for("a list row", lambda: history.getChildAtIndex(0))
        if after not in row.name:
            raise Failure("the newest entry is not first: %r" % row.name)
        # The row's own action selects it, as a click would.
        press(row)
        button = wait_for("the detail pane", lambda: find(frame(), "push button", "复制并返回",
                                                           only_showing=True), 5)
        press(button)
        front.wait_line("active")
        pasted = run("wl-paste", "--no-newline")
        if pasted.stdout != after:
            raise Failure("the clipboard holds %r" % pasted.stdout)
        front.lines_for(1.0)
        if entry_count() != 4:
            raise Failure("copying back was recorded again")

        # The key the user binds in the desktop's own settings starts the program again: a
        # second start of this run's program (sway runs it with its own environment, so the
        # folders are given), which brings the window forward and ends. Its end is waited
        # for: a start that became a program of its own would take the focus from the next run.
        status = os.path.join(self.root, "bound.status")
        command = os.path.join(self.root, "bound.sh")
        with open(command, "w") as f:
            f.write("#!/bin/sh\nenv QT_QPA_PLATFORM=%s XDG_DATA_HOME=%s %s\n"
                    "echo $? > %s.part && mv %s.part %s\n"
                    % (self.platform, self.data, self.program, status, status, status))
        os.chmod(command, 0o755)
        bound = run("swaymsg", "bindsym ctrl+alt+v exec " + command)
        if bound.returncode != 0:
            raise Failure("swaymsg: " + bound.stdout + bound.stderr)
        run("wtype", "-M", "ctrl", "-M", "alt", "v", "-m", "alt", "-m", "ctrl")
        wait_for("the bound key's start to end", lambda: os.path.exists(status), 15)
        run("swaymsg", "unbindsym ctrl+alt+v")
        with open(status) as f:
            if f.read().strip() != "0":
                raise Failure("the bound key's start was not a second start")
        front.wait_line("inactive")

        first.send_signal(signal.SIGTERM)
        if first.wait(timeout=15) != 0:
            raise Failure("SIGTERM exit status %d" % first.returncode)
        dump = run(self.dump, "--sources", os.path.join(self.data, "Pocketwell"))
        lines = dump.stdout.splitlines()
        kinds = [line.split("\t")[0] for line in lines]
        if kinds != ["text", "image", "image", "text"] or lines[0].split("\t")[1] != after \
                or lines[3].split("\t")[1] != text:
            raise Failure("history holds %r %s" % (lines, dump.stderr))
        if any(line.split("\t")[-1] != FRONT_NAME for line in lines):
            raise Failure("sources: %r" % lines)


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 64
    for tool in ("wl-copy", "wl-paste", "wtype", "swaymsg", "convert", "dbus-send"):
        if subprocess.run(["which", tool], stdout=DEVNULL).returncode != 0:
            print("FAIL: required tool '%s' is missing (run scripts/setup.sh test)" % tool,
                  file=sys.stderr)
            return 1
    if not os.environ.get("WAYLAND_DISPLAY") or not os.environ.get("DISPLAY"):
        print("FAIL: needs sway-session.sh --keyring --xwayland", file=sys.stderr)
        return 1
    subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"], stdout=DEVNULL, check=True,
                   timeout=20)
    for platform in ("wayland", "xcb"):
        session = WaylandRun(*sys.argv[1:], platform)
        try:
            session.check()
        except Failure as failure:
            print("FAIL (Qt on %s): %s" % (platform, failure), file=sys.stderr)
            return 1
        finally:
            session.stop_all()
    print("wayland end-to-end: all checks passed on both Qt platforms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
