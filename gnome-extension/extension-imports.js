// GNOME Shell 43 and 44: the extension system loads this file as a classic script.
const { Gio, GLib, Meta, Shell } = imports.gi;
const Main = imports.ui.main;
const ExtensionUtils = imports.misc.extensionUtils;
const { PocketBridge } = ExtensionUtils.getCurrentExtension().imports.bridge;

class PocketwellExtension {
    enable() {
        this._bridge = new PocketBridge({ Gio, GLib, Meta, Shell, Main,
            settings: ExtensionUtils.getSettings() });
        this._bridge.enable();
    }

    disable() {
        this._bridge.disable();
        this._bridge = null;
    }
}

function init() {
    return new PocketwellExtension();
}
