#!/usr/bin/env bash
# Runs one command inside a private desktop session that nothing else shares:
# its own HOME, XDG folders and TMPDIR, and on request a D-Bus session bus with an unlocked
# gnome-keyring, an X server (Xvfb) with an EWMH window manager (openbox), and a tray host.
# Every process started here is stopped by its process id when the command ends.
#
# Usage: private-session.sh [--bus] [--keyring] [--x] [--tray] [--keep] -- command [args...]
set -uo pipefail

want_bus=0 want_keyring=0 want_x=0 want_tray=0 keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --bus) want_bus=1 ;;
    --keyring) want_bus=1; want_keyring=1 ;;
    --x) want_x=1 ;;
    --tray) want_x=1; want_tray=1 ;;
    --keep) keep=1 ;;
    --) shift; break ;;
    *) echo "private-session: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "private-session: no command given" >&2; exit 64; }

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "private-session: required tool '$tool' is missing (run scripts/setup.sh test)" >&2
      exit 69
    }
  done
}
[ $want_bus = 1 ] && need dbus-daemon dbus-send
[ $want_keyring = 1 ] && need gnome-keyring-daemon
[ $want_x = 1 ] && need Xvfb openbox xprop
[ $want_tray = 1 ] && need trayer

. "$(dirname "$0")/session-common.sh"
session_begin "${TMPDIR:-/tmp}" "$keep"

if [ $want_bus = 1 ]; then
  address="unix:path=$XDG_RUNTIME_DIR/bus"
  pid=$(dbus-daemon --session --fork --nopidfile --print-pid=1 --address="$address") || {
    echo "private-session: dbus-daemon did not start" >&2; exit 70; }
  session_track "$pid"
  export DBUS_SESSION_BUS_ADDRESS="$address"
fi

[ $want_keyring = 1 ] && session_start_keyring private-session

if [ $want_x = 1 ]; then
  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$root/display" \
    >"$root/xvfb.log" 2>&1 &
  session_track "$!"
  wait_for 10 test -s "$root/display" || { echo "private-session: Xvfb did not start" >&2; exit 70; }
  export DISPLAY=":$(tr -d '[:space:]' <"$root/display")"
  # For tests that must lose the display the way a log-out does.
  export POCKET_SESSION_XVFB_PID="${session_pids[-1]}"
  openbox --sm-disable >"$root/openbox.log" 2>&1 &
  session_track "$!"
  wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
  wait_for 10 wm_ready || { echo "private-session: openbox did not start" >&2; exit 70; }
  # openbox announces itself before it manages windows; a window mapped in that gap is lost.
  sleep 0.5
fi

if [ $want_tray = 1 ]; then
  trayer --edge bottom --align right --widthtype pixel --width 120 --height 24 \
    >"$root/trayer.log" 2>&1 &
  session_track "$!"
  tray_ready() { xprop -root | grep -q '_NET_SYSTEM_TRAY' || xwininfo -root -tree | grep -qi 'panel'; }
  wait_for 5 tray_ready || true
  sleep 0.2
fi

"$@"
exit $?
