#!/usr/bin/python3
"""Local faults against the real program: a password manager's window without a desktop entry,
a second start whose single-instance lock is unusable while the first runs and records, and a
crash with core files allowed.

Usage: hostile_e2e.py PROGRAM HISTORY_DUMP CLIPBOARD_OWNER
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_e2e  # noqa: E402  (the shared AT-SPI and X helpers)
from app_e2e import Failure, find, press, run, wait_for  # noqa: E402

import pyatspi  # noqa: E402


def allow_cores():
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def start(session, name):
    """Starts the program with core files allowed, in a folder of its own; answers both."""
    folder = tempfile.mkdtemp(prefix=name + "-", dir=session.work)
    out = open(os.path.join(session.work, name + ".out"), "wb")
    err = open(os.path.join(session.work, name + ".err"), "wb")
    child = subprocess.Popen([session.program], stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             env=session.env, cwd=folder, preexec_fn=allow_cores)
    session.children.append(child)
    return child, folder


def frame_of(pid):
    for app in pyatspi.Registry.getDesktop(0):
        try:
            if app is not None and app.get_process_id() == pid:
                return find(app, "frame", app_e2e.TITLE)
        except Exception:
            continue
    return None


def label_of(pid, prefix):
    node = frame_of(pid)
    label = node and find(node, "label", prefix=prefix)
    return label.name if label else None


def core_limit(pid):
    with open("/proc/%d/limits" % pid) as limits:
        for line in limits:
            if line.startswith("Max core file size"):
                return line.split()[4:6]
    return None


def cores_in(folder):
    return [name for name in os.listdir(folder) if name.startswith("core")]


def history(session, folder):
    dump = run(session.dump, folder)
    return dump.stdout.splitlines() if dump.returncode == 0 else None


def check(session):
    folder = os.path.join(os.environ["XDG_DATA_HOME"], "Pocketwell")
    first, _ = start(session, "first")
    wait_for("the first window", lambda: frame_of(first.pid), 20)
    if core_limit(first.pid) != ["0", "0"]:
        raise Failure("core files are allowed for the program: %r" % core_limit(first.pid))
    press(wait_for("the record button",
                   lambda: find(frame_of(first.pid), "push button", "开始记录"), 10))
    wait_for("recording on", lambda: find(frame_of(first.pid), "push button", "暂停记录"), 5)

    # A password manager run from an AppImage: no desktop entry, only its WM_CLASS.
    keepass, lines = session.start_owner("--window", "keepassxc,KeePassXC", "--title", "KeePassXC")
    keepass_id = int(next(l.split()[1] for l in lines if l.startswith("window ")))
    front, lines = session.start_owner("--window", "e2efront,E2eFront", "--title", "e2e front")
    front_id = int(next(l.split()[1] for l in lines if l.startswith("window ")))
    session.bring_to_front(keepass_id)
    secret = "hostile e2e keepass secret 7781"
    app_e2e.copy_text(secret)
    session.bring_to_front(front_id)
    kept = "hostile e2e first entry 4410"
    app_e2e.copy_text(kept)
    wait_for("the first entry saved", lambda: history(session, folder) == ["text\t" + kept], 10)

    # The lock file is replaced while the first instance runs; a second start cannot use it.
    lock = os.path.join(folder, "pocketwell.lock")
    os.remove(lock)
    os.mkdir(lock)
    second, _ = start(session, "second")
    reason = wait_for("the second start's reason",
                      lambda: label_of(second.pid, "历史未能安全载入：单实例锁文件无法使用"), 20)
    if "它是一个文件夹" not in reason:
        raise Failure("the reason shown is %r" % reason)
    if second.poll() is not None:
        raise Failure("the second start ended instead of showing why")

    # The first instance goes on recording; the second, quitting last, must not write over it.
    session.bring_to_front(front_id)
    later = "hostile e2e entry after the second start 5512"
    app_e2e.copy_text(later)
    wait_for("the later entry saved",
             lambda: history(session, folder) == ["text\t" + later, "text\t" + kept], 10)
    for child in (first, second):
        child.send_signal(signal.SIGTERM)
        if child.wait(timeout=15) != 0:
            raise Failure("quitting exited %d" % child.returncode)
    if history(session, folder) != ["text\t" + later, "text\t" + kept]:
        raise Failure("history after both quit: %r" % history(session, folder))
    if os.path.exists(os.path.join(folder, "settings.json")) or not os.path.isdir(lock):
        raise Failure("the second start wrote into the support folder")
    keepass.terminate()
    front.terminate()

    # A crash while the key and the history are in memory, with core files allowed.
    os.rmdir(lock)
    third, cwd = start(session, "third")
    wait_for("the reloaded history",
             lambda: label_of(third.pid, "本机加密保存 · 2 条"), 20)
    third.send_signal(signal.SIGSEGV)
    if third.wait(timeout=15) != -signal.SIGSEGV:
        raise Failure("the crash ended with %d" % third.returncode)
    if cores_in(cwd):
        raise Failure("the crash wrote a core file: %r" % cores_in(cwd))
    # The same crash of another program in the same conditions: shows a core could be written.
    control_cwd = tempfile.mkdtemp(prefix="control-", dir=session.work)
    control = subprocess.Popen(["sleep", "30"], cwd=control_cwd, preexec_fn=allow_cores)
    control.send_signal(signal.SIGSEGV)
    control.wait(timeout=15)
    if not cores_in(control_cwd):
        print("note: this machine writes no core files here (core_pattern %r); only the "
              "limits were checked" % open("/proc/sys/kernel/core_pattern").read().strip())

    for name in ("first", "second", "third"):
        for stream in ("out", "err"):
            with open(os.path.join(session.work, "%s.%s" % (name, stream)), "rb") as f:
                content = f.read()
            if content:
                raise Failure("%s wrote to std%s: %r" % (name, stream, content[:200]))


def main():
    return app_e2e.run_session(__doc__, check, "hostile: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
