#!/usr/bin/python3
"""The display ends under a running program, as when a log-out stops the X server before it
signals its clients: a capture made just before, still waiting for its delayed save, must be in
the history file afterwards.

Usage: display_loss_e2e.py PROGRAM HISTORY_DUMP CLIPBOARD_OWNER
"""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e  # noqa: E402  (the shared AT-SPI and X helpers)
from app_e2e import Failure, find, frame, press, wait_for  # noqa: E402


def check(session):
    xvfb = int(os.environ["POCKET_SESSION_XVFB_PID"])
    program = session.start()
    wait_for("the accessible window", frame, 20)
    press(wait_for("the record button", lambda: find(frame(), "push button", "开始记录"), 10))
    wait_for("recording on", lambda: find(frame(), "push button", "暂停记录"), 5)

    front, lines = session.start_owner("--window", "e2efront,E2eFront", "--title", "e2e front")
    front_id = int(next(l.split()[1] for l in lines if l.startswith("window ")))
    session.bring_to_front(front_id)
    text = "pocketwell display loss 5521"
    app_e2e.copy_text(text)
    wait_for("the captured entry", lambda: app_e2e.entry_count() == 1, 10)

    # Well inside the save delay: only the exit path can have written the entry.
    os.kill(xvfb, signal.SIGKILL)
    try:
        program.wait(timeout=15)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end after losing its display")
    if program.returncode < 0:
        raise Failure("the program died of signal %d after losing its display" % -program.returncode)

    dump = subprocess.run([session.dump, os.path.join(os.environ["XDG_DATA_HOME"], "Pocketwell")],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=20)
    if dump.returncode != 0 or dump.stdout.splitlines() != ["text\t" + text]:
        raise Failure("history after the display ended: rc=%d %r %r"
                      % (dump.returncode, dump.stdout, dump.stderr))
    for stream in ("out", "err"):
        with open(os.path.join(session.work, "pocketwell." + stream), "rb") as f:
            content = f.read()
        if content:
            raise Failure("the program wrote to std%s: %r" % (stream, content[:200]))


def main():
    if "POCKET_SESSION_XVFB_PID" not in os.environ:
        print("FAIL: needs the private session's X server", file=sys.stderr)
        return 1
    return app_e2e.run_session(__doc__, check, "display loss: the capture was saved")


if __name__ == "__main__":
    sys.exit(main())
