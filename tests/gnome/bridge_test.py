#!/usr/bin/python3
# The shell bridge against a real headless GNOME Shell (run inside gnome-session.sh with the
# bridge and the test keyboard extensions): who may ask, what a copy by another Wayland client
# looks like, reads into the caller's descriptor with their caps, writes, focus, activation
# and the key.
import os
import struct
import subprocess
import sys
import time
import unittest
import zlib

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHELL = "org.gnome.Shell"
BRIDGE_PATH, BRIDGE = "/org/pocketwell/ShellBridge", "org.pocketwell.ShellBridge1"
TEST_PATH, TEST = "/org/pocketwell/ShellTest", "org.pocketwell.ShellTest1"
PROGRAM_NAME = "org.pocketwell.Pocketwell"
TEXT_TYPE = "text/plain;charset=utf-8"
FLAG_SECRET, FLAG_RESTORED, FLAG_OWN = 1, 2, 4
CONTROL_L, ALT_L, SHIFT_L, KEY_V = 0xFFE3, 0xFFE9, 0xFFE1, 0x76


def connect():
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(
        os.environ["DBUS_SESSION_BUS_ADDRESS"], flags, None, None)


def request_name(bus, name):
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (name, 4)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    assert reply.unpack()[0] == 1, "could not take " + name


def release_name(bus, name):
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "ReleaseName", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                  5000, None)


def call(bus, method, signature=None, args=(), fds=(), path=BRIDGE_PATH, interface=BRIDGE):
    fd_list = None
    if fds:
        fd_list = Gio.UnixFDList.new()
        for fd in fds:
            fd_list.append(fd)  # a copy: the caller closes its own
    reply, _ = bus.call_with_unix_fd_list_sync(
        SHELL, path, interface, method, GLib.Variant(signature, args) if signature else None,
        None, Gio.DBusCallFlags.NONE, 15000, fd_list, None)
    return reply.unpack() if reply is not None else ()


def spin_until(predicate, seconds=10.0):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def png_bytes(width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\0" + bytes((x * 7 + y * 5) % 256 for x in range(3 * width))
                    for y in range(height))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Recorder:
    """Signals of the bridge as one connection receives them."""

    def __init__(self, bus):
        self.events = []
        bus.signal_subscribe(SHELL, BRIDGE, None, BRIDGE_PATH, None, Gio.DBusSignalFlags.NONE,
                             lambda _c, _s, _p, _i, name, params: self.events.append(
                                 (name, params)))

    def take(self, name):
        found = [p for n, p in self.events if n == name]
        self.events = [(n, p) for n, p in self.events if n != name]
        return found


class Front:
    """The front window of another application, a GTK 4 client of the shell."""

    def __init__(self, app_id):
        self.process = subprocess.Popen([sys.executable, os.path.join(HERE, "front_window.py"),
                                         app_id], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, env=dict(os.environ, GDK_BACKEND="wayland"))
        assert self.process.stdout.readline().strip() == "shown"

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        assert self.process.stdout.readline().strip() == "done"

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.owner = connect()
        request_name(cls.owner, PROGRAM_NAME)
        cls.recorder = Recorder(cls.owner)
        cls.stranger = connect()
        # The seat has no keyboard focus to give until a key has been pressed once.
        call(cls.owner, "PressKeys", "(au)", ([SHIFT_L],), path=TEST_PATH, interface=TEST)
        cls.front = Front("org.pocketwell.TestFront")
        assert spin_until(lambda: cls.focused_app() == "org.pocketwell.TestFront"), \
            "the front window never took the focus"

    @classmethod
    def tearDownClass(cls):
        cls.front.close()

    @classmethod
    def focused_app(cls):
        focused, _ = call(cls.owner, "GetFocus")
        return focused.get("gtkApplicationId")

    def copy(self, *wl_copy_args, data=b""):
        """Copies with wl-copy and waits until the bridge announces the new owner."""
        self.recorder.take("ClipboardChanged")
        subprocess.run(["wl-copy", *wl_copy_args], input=data, check=True, timeout=10)
        return self.wait_change()

    def wait_change(self, flags_wanted=None):
        def arrived():
            if not any(n == "ClipboardChanged" for n, _ in self.recorder.events):
                return False
            serial, types, flags, _ = call(self.owner, "GetClipboard")
            return bool(types) and (flags_wanted is None or flags & flags_wanted)
        self.assertTrue(spin_until(arrived), "no clipboard change announced")
        self.recorder.take("ClipboardChanged")
        return call(self.owner, "GetClipboard")

    def read(self, serial, mime, max_bytes=1 << 20, timeout_ms=3000, bus=None):
        read_end, write_end = os.pipe()
        try:
            status, size = call(bus or self.owner, "ReadClipboard", "(ushtu)",
                                (serial, mime, 0, max_bytes, timeout_ms), fds=[write_end])
        finally:
            os.close(write_end)
        # The reply says how much was written; a copy of the write end may live on in this
        # process's D-Bus machinery for a while, so the end of the pipe is not awaited.
        os.set_blocking(read_end, False)
        content = b""
        try:
            while len(content) < size:
                try:
                    chunk = os.read(read_end, size - len(content))
                except BlockingIOError:
                    time.sleep(0.001)
                    continue
                if not chunk:
                    break
                content += chunk
            try:
                content += os.read(read_end, 1 << 16)  # anything beyond what was announced
            except BlockingIOError:
                pass
        finally:
            os.close(read_end)
        return status, size, content

    def set_clipboard(self, mime, content, bus=None):
        memory = os.memfd_create("pocket-test")
        os.write(memory, content)
        os.lseek(memory, 0, os.SEEK_SET)
        try:
            return call(bus or self.owner, "SetClipboard", "(sh)", (mime, 0), fds=[memory])[0]
        finally:
            os.close(memory)

    def test_version_and_signals_are_open_to_anyone_but_carry_nothing(self):
        self.assertEqual(call(self.stranger, "GetVersion"), (1,))
        stranger_events = Recorder(self.stranger)
        self.copy(data=b"announced")
        self.assertTrue(spin_until(lambda: stranger_events.events))
        for name, params in stranger_events.events:
            if name == "ClipboardChanged":
                self.assertEqual(params.get_type_string(), "(u)")
            else:
                self.assertEqual(params.get_type_string(), "()", name)

    def test_callers_other_than_the_name_owner_are_refused(self):
        serial, _, _, _ = self.copy(data=b"not for strangers")
        handle = call(self.owner, "GetFocus")[0]["handle"]
        attempts = [
            lambda bus: call(bus, "GetClipboard"),
            lambda bus: self.read(serial, TEXT_TYPE, bus=bus),
            lambda bus: self.set_clipboard(TEXT_TYPE, b"injected", bus=bus),
            lambda bus: call(bus, "GetFocus"),
            lambda bus: call(bus, "Activate", "(t)", (handle,)),
        ]
        for attempt in attempts:
            with self.assertRaises(GLib.Error) as refused:
                attempt(self.stranger)
            self.assertIn("NotAllowed", refused.exception.message)
        # The name decides, at the moment of the call: its owner gives it up, a stranger takes it.
        release_name(self.owner, PROGRAM_NAME)
        try:
            request_name(self.stranger, PROGRAM_NAME)
            with self.assertRaises(GLib.Error):
                call(self.owner, "GetClipboard")
            self.assertEqual(call(self.stranger, "GetClipboard")[0], serial)
            release_name(self.stranger, PROGRAM_NAME)
        finally:
            request_name(self.owner, PROGRAM_NAME)
        self.assertEqual(self.read(serial, TEXT_TYPE)[2], b"not for strangers")

    def test_an_owner_in_a_mount_namespace_of_its_own_is_refused(self):
        # As a Flatpak or Snap program is: the name is its, the sandbox is not trusted.
        probe = subprocess.run(["unshare", "--user", "--map-current-user", "--mount", "true"],
                               capture_output=True, timeout=10)
        if probe.returncode != 0:
            self.skipTest("this kernel refuses unprivileged namespaces: " + probe.stderr.decode())
        release_name(self.owner, PROGRAM_NAME)
        try:
            sandboxed = subprocess.run(
                ["unshare", "--user", "--map-current-user", "--mount", sys.executable, "-c", f"""
import sys; sys.path.insert(0, {HERE!r})
import bridge_test as b
from gi.repository import GLib
bus = b.connect(); b.request_name(bus, b.PROGRAM_NAME)
try:
    b.call(bus, "GetClipboard"); print("answered")
except GLib.Error as e:
    print("refused" if "NotAllowed" in e.message else e.message)
"""], capture_output=True, text=True, timeout=20)
        finally:
            request_name(self.owner, PROGRAM_NAME)
        self.assertEqual(sandboxed.stdout.strip(), "refused", sandboxed.stderr)

    def test_copy_by_another_client_is_attributed_to_the_window_in_front(self):
        serial, types, flags, source = self.copy(data="一段文字 text".encode())
        self.assertIn(TEXT_TYPE, types)
        self.assertEqual(flags, 0)
        # wl-copy took the focus for a moment with a window of no application.
        self.assertEqual(source.get("gtkApplicationId"), "org.pocketwell.TestFront")
        self.assertNotIn("title", source)
        status, size, content = self.read(serial, TEXT_TYPE)
        self.assertEqual((status, size, content), ("ok", len(content), "一段文字 text".encode()))
        _, previous = call(self.owner, "GetFocus")
        self.assertNotEqual(previous.get("transient"), True)

    def test_png_and_the_size_cap(self):
        image = png_bytes(200, 150)
        serial, types, _, _ = self.copy("--type", "image/png", data=image)
        self.assertIn("image/png", types)
        # A cap one byte short: refused, and nothing at all reaches the descriptor.
        self.assertEqual(self.read(serial, "image/png", max_bytes=len(image) - 1),
                         ("oversized", 0, b""))
        self.assertEqual(self.read(serial, "image/png", max_bytes=len(image)),
                         ("ok", len(image), image))
        self.assertEqual(self.read(serial, "image/tiff"), ("absent", 0, b""))
        newer, _, _, _ = self.copy(data=b"newer")
        self.assertEqual(self.read(serial, "image/png"), ("superseded", 0, b""))
        self.assertEqual(self.read(newer, TEXT_TYPE)[2], b"newer")

    def test_hinted_copy_is_flagged_and_never_read_by_the_shell(self):
        call(self.owner, "TakeReads", path=TEST_PATH, interface=TEST)
        self.recorder.take("ClipboardChanged")
        # As a person copies: a key reaches the window first (the client needs its serial).
        call(self.owner, "PressKeys", "(au)", ([SHIFT_L],), path=TEST_PATH, interface=TEST)
        self.front.send("copy-secret hunter2")
        serial, types, flags, source = self.wait_change(FLAG_SECRET)
        self.assertIn("x-kde-passwordManagerHint", types)
        self.assertEqual(flags & FLAG_SECRET, FLAG_SECRET)
        self.assertEqual(source.get("gtkApplicationId"), "org.pocketwell.TestFront")
        spin_until(lambda: False, 0.3)
        self.assertEqual(call(self.owner, "TakeReads", path=TEST_PATH, interface=TEST), ([],))
        # The same watch does see a read when one is asked for.
        self.assertEqual(self.read(serial, TEXT_TYPE)[2], b"hunter2")
        self.assertEqual(call(self.owner, "TakeReads", path=TEST_PATH, interface=TEST),
                         ([TEXT_TYPE],))

    def test_content_kept_by_mutter_after_its_owner_left_is_flagged_restored(self):
        self.recorder.take("ClipboardChanged")
        helper = subprocess.Popen(["wl-copy", "--foreground"], stdin=subprocess.PIPE)
        helper.stdin.write(b"kept by mutter")
        helper.stdin.close()
        self.wait_change()
        helper.terminate()
        helper.wait(5)
        serial, types, flags, _ = self.wait_change(FLAG_RESTORED)
        self.assertEqual(flags & (FLAG_RESTORED | FLAG_OWN), FLAG_RESTORED)
        self.assertEqual(self.read(serial, types[0])[2], b"kept by mutter")

    def test_writes_are_offered_to_other_clients_and_flagged_own(self):
        for mime, content in ((TEXT_TYPE, "复制回去".encode()), ("image/png", png_bytes(8, 8))):
            self.recorder.take("ClipboardChanged")
            serial = self.set_clipboard(mime, content)
            got_serial, types, flags, source = call(self.owner, "GetClipboard")
            self.assertEqual((got_serial, types, flags, source), (serial, [mime], FLAG_OWN, {}))
            pasted = subprocess.run(["wl-paste", "--no-newline", "--type", mime],
                                    capture_output=True, timeout=10, check=True).stdout
            self.assertEqual(pasted, content)

    def test_focus_activation_and_key(self):
        other = Front("org.pocketwell.TestOther")
        try:
            self.assertTrue(spin_until(lambda: self.focused_app() == "org.pocketwell.TestOther"))
            focused, previous = call(self.owner, "GetFocus")
            self.assertEqual(previous.get("gtkApplicationId"), "org.pocketwell.TestFront")
            self.assertNotEqual(focused["handle"], previous["handle"])
            self.assertEqual(call(self.owner, "Activate", "(t)", (previous["handle"],)), (True,))
            self.assertTrue(spin_until(lambda: self.focused_app() == "org.pocketwell.TestFront"))
            self.assertEqual(call(self.owner, "Activate", "(t)", (1,)), (False,))
        finally:
            other.close()

        self.assertEqual(call(self.owner, "BindKey"), ("registered",))
        self.recorder.take("KeyPressed")
        call(self.owner, "PressKeys", "(au)", ([CONTROL_L, ALT_L, KEY_V],), path=TEST_PATH,
             interface=TEST)
        self.assertTrue(spin_until(lambda: self.recorder.take("KeyPressed")))
        call(self.owner, "UnbindKey")
        # Another binding of the shell holds the combination: the bridge does not take it.
        keys = Gio.Settings.new("org.gnome.desktop.wm.keybindings")
        keys.set_strv("minimize", ["<Primary><Alt>V"])
        Gio.Settings.sync()
        try:
            self.assertTrue(spin_until(lambda: call(self.owner, "BindKey") == ("occupied",), 3))
        finally:
            keys.reset("minimize")
            Gio.Settings.sync()
        self.assertTrue(spin_until(lambda: call(self.owner, "BindKey") == ("registered",), 3))
        call(self.owner, "UnbindKey")


if __name__ == "__main__":
    unittest.main(verbosity=2)
