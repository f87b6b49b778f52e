#!/usr/bin/python3
# A Wayland application window for the GNOME tests: shows a window under the application ID
# given, then obeys lines on standard input:
#   copy-secret TEXT   puts TEXT on the clipboard with the password-manager hint beside it
#   quit
# It answers each line with "done" once the work is handed to the compositor.
import sys

import gi
gi.require_version("Gtk", "4.0")
gi.require_version("Gdk", "4.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

app = Gtk.Application(application_id=sys.argv[1])


def obey(channel, _condition):
    line = channel.readline().rstrip("\n")
    command, _, argument = line.partition(" ")
    if command == "copy-secret":
        providers = [
            Gdk.ContentProvider.new_for_bytes("text/plain;charset=utf-8",
                                              GLib.Bytes.new(argument.encode())),
            Gdk.ContentProvider.new_for_bytes("x-kde-passwordManagerHint",
                                              GLib.Bytes.new(b"secret")),
        ]
        window.get_clipboard().set_content(Gdk.ContentProvider.new_union(providers))
    elif command in ("quit", ""):
        app.quit()
        return False
    print("done", flush=True)
    return True


def activate(application):
    global window
    window = Gtk.ApplicationWindow(application=application, title="a document title")
    window.set_default_size(320, 200)
    window.present()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, obey)
    print("shown", flush=True)


app.connect("activate", activate)
app.run([])
