// Test-only, never installed with the program: a headless shell has no keyboard until a
// virtual one exists, and the tests need keys pressed as a person would press them. It also
// notes every clipboard read made from JavaScript in the shell (the bridge's reads; mutter's
// own clipboard keeper reads in C and is not seen), so tests can tell that a copy was never
// read.
const { Clutter, Gio, GLib } = imports.gi;
const Main = imports.ui.main;

function appOf(window) {
    return window.get_gtk_application_id() || window.get_wm_class() || '';
}

const TEST_INTERFACE = `<node>
  <interface name="org.pocketwell.ShellTest1">
    <method name="PressKeys">
      <arg type="au" name="keyvals" direction="in"/>
    </method>
    <method name="FocusedApp">
      <arg type="s" name="id" direction="out"/>
    </method>
    <method name="FocusApp">
      <arg type="s" name="id" direction="in"/>
      <arg type="b" name="found" direction="out"/>
    </method>
    <method name="TakeReads">
      <arg type="as" name="types" direction="out"/>
    </method>
  </interface>
</node>`;

class TestKeyboard {
    enable() {
        const seat = Clutter.get_default_backend().get_default_seat();
        this._keyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
        this._object = Gio.DBusExportedObject.wrapJSObject(TEST_INTERFACE, this);
        // Exported once the shell has finished starting and left the overview it opens at
        // start (the overview keeps the focus from every window): tests wait for this object.
        if (Main.layoutManager._startingUp) {
            this._startup = Main.layoutManager.connect('startup-complete', () => {
                Main.layoutManager.disconnect(this._startup);
                this._startup = 0;
                this._ready();
            });
        } else {
            this._ready();
        }
        this._reads = [];
        this._selection = global.display.get_selection();
        const transfer = this._selection.transfer_async;
        this._selection.transfer_async = (type, mimetype, ...rest) => {
            this._reads.push(mimetype);
            return transfer.call(this._selection, type, mimetype, ...rest);
        };
    }

    _ready() {
        Main.overview.hide();
        this._object.export(Gio.DBus.session, '/org/pocketwell/ShellTest');
    }

    disable() {
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        delete this._selection.transfer_async;
        this._object.unexport();
        this._keyboard = null;
    }

    // Presses the keys in order and releases them in reverse, 20 ms apart as a hand would:
    // [Control_L, Alt_L, v] is a chord. Answers once the last key is up.
    PressKeysAsync([keyvals], invocation) {
        const steps = [
            ...keyvals.map(keyval => [keyval, Clutter.KeyState.PRESSED]),
            ...[...keyvals].reverse().map(keyval => [keyval, Clutter.KeyState.RELEASED]),
        ];
        const next = () => {
            const [keyval, state] = steps.shift();
            this._keyboard.notify_keyval(GLib.get_monotonic_time(), keyval, state);
            if (steps.length === 0) {
                invocation.return_value(null);
                return GLib.SOURCE_REMOVE;
            }
            return GLib.SOURCE_CONTINUE;
        };
        GLib.timeout_add(GLib.PRIORITY_DEFAULT, 20, next);
    }

    // The GTK application ID (else the class) of the focused window; empty when none.
    FocusedApp() {
        const window = global.display.focus_window;
        return window ? appOf(window) : '';
    }

    // Brings the window of that application forward, as a click on it would.
    FocusApp(id) {
        const window = global.display.list_all_windows().find(w => appOf(w) === id);
        if (window)
            Main.activateWindow(window);
        return Boolean(window);
    }

    TakeReads() {
        const reads = this._reads;
        this._reads = [];
        return reads;
    }
}

function init() {
    return new TestKeyboard();
}
