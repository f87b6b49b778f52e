// GNOME Shell 45 and later: the extension system loads this file as an ES module.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import Meta from 'gi://Meta';
import Shell from 'gi://Shell';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import { Extension } from 'resource:///org/gnome/shell/extensions/extension.js';
import { PocketBridge } from './bridge.js';

export default class PocketwellExtension extends Extension {
    enable() {
        this._bridge = new PocketBridge({ Gio, GLib, Meta, Shell, Main,
            settings: this.getSettings() });
        this._bridge.enable();
    }

    disable() {
        this._bridge.disable();
        this._bridge = null;
    }
}
