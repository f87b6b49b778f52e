#!/usr/bin/env bash
# Runs one command inside a private headless GNOME Shell (Wayland; XWayland only with
# --xwayland) with its own HOME, XDG folders, session bus and a second bus standing in for the
# system bus, which the shell insists on. Extensions are installed and enabled before the shell
# starts: a running shell does not pick up new ones. The overview is closed, so windows can take
# the focus.
# As root, everything runs as the unprivileged user nobody (the shell refuses otherwise).
# Every process started here is stopped by its process id when the command ends.
#
# Usage: gnome-session.sh [--extension DIR]... [--keyring] [--xwayland] [--keep] -- command...
# The command sees WAYLAND_DISPLAY and DBUS_SESSION_BUS_ADDRESS, and POCKET_SESSION_ROOT; with
# --xwayland also DISPLAY and XAUTHORITY of the Xwayland server the shell starts.
set -uo pipefail

if [ "$(id -u)" -eq 0 ]; then
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  if ! "${as_nobody[@]}" test -x "$0"; then
    echo "gnome-session: the user nobody cannot reach $0: the source and build folders" \
         "(and every folder above them) must be readable by others" >&2
    exit 69
  fi
  exec "${as_nobody[@]}" "$0" "$@"
fi

extensions=() keep=0 want_keyring=0 x11=--no-x11
while [ $# -gt 0 ]; do
  case "$1" in
    --extension) extensions+=("$2"); shift ;;
    --keep) keep=1 ;;
    --keyring) want_keyring=1 ;;
    --xwayland) x11= ;;
    --) shift; break ;;
    *) echo "gnome-session: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "gnome-session: no command given" >&2; exit 64; }
for tool in gnome-shell dbus-daemon gdbus gsettings ps; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "gnome-session: required tool '$tool' is missing (run scripts/setup.sh test)" >&2; exit 69; }
done

. "$(dirname "$0")/session-common.sh"
session_begin /tmp "$keep"
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
unset QT_QPA_PLATFORM

start_bus() { # address
  local pid
  pid=$(dbus-daemon --session --fork --nopidfile --print-pid=1 --address="$1") || {
    echo "gnome-session: dbus-daemon did not start" >&2; exit 70; }
  session_track "$pid"
}
start_bus "unix:path=$XDG_RUNTIME_DIR/bus"
start_bus "unix:path=$XDG_RUNTIME_DIR/system-bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system-bus"
[ $want_keyring = 1 ] && session_start_keyring gnome-session

uuids=()
for dir in "${extensions[@]}"; do
  uuid=$(sed -n 's/.*"uuid": *"\([^"]*\)".*/\1/p' "$dir/metadata.json")
  mkdir -p "$XDG_DATA_HOME/gnome-shell/extensions"
  cp -r "$dir" "$XDG_DATA_HOME/gnome-shell/extensions/$uuid"
  uuids+=("'$uuid'")
done
gsettings set org.gnome.shell enabled-extensions "[$(IFS=,; echo "${uuids[*]}")]"
gsettings set org.gnome.shell disable-extension-version-validation true

export WAYLAND_DISPLAY=pocket-gnome-0
gnome-shell --headless --wayland $x11 --virtual-monitor 1280x800 \
  --wayland-display="$WAYLAND_DISPLAY" >"$root/shell.log" 2>&1 &
shell_pid=$!
session_track "$shell_pid"; disown "$shell_pid"

shell() { gdbus call --session --dest org.gnome.Shell "$@"; }
object_exported() { # path interface
  shell --object-path "$1" --method org.freedesktop.DBus.Introspectable.Introspect | grep -q "$2"
}
for uuid in "${uuids[@]}"; do
  case "$uuid" in
    *pocketwell-test@*) path=/org/pocketwell/ShellTest interface=org.pocketwell.ShellTest1 ;;
    *pocketwell@*) path=/org/pocketwell/ShellBridge interface=org.pocketwell.ShellBridge1 ;;
    *) continue ;;
  esac
  wait_for 20 object_exported "$path" "$interface" || {
    echo "gnome-session: extension $uuid did not start; shell log:" >&2
    tail -n 30 "$root/shell.log" >&2; exit 70; }
done
wait_for 20 shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Peer.Ping || {
  echo "gnome-session: gnome-shell did not start" >&2; tail -n 30 "$root/shell.log" >&2; exit 70; }

# Mutter starts Xwayland itself and tells its clients the display and the cookie file only
# through its own environment: both are on the server's command line.
xwayland_found() {
  local args
  args=$(ps -o args= --ppid "$shell_pid" | grep '^[^ ]*Xwayland ') || return 1
  export DISPLAY XAUTHORITY
  DISPLAY=$(echo "$args" | sed -n 's/^[^ ]* \(:[0-9]*\) .*/\1/p')
  XAUTHORITY=$(echo "$args" | sed -n 's/.* -auth \([^ ]*\).*/\1/p')
  [ -n "$DISPLAY" ] && [ -n "$XAUTHORITY" ] && xprop -root _NET_SUPPORTING_WM_CHECK
}
if [ -z "$x11" ]; then
  command -v xprop >/dev/null 2>&1 || {
    echo "gnome-session: required tool 'xprop' is missing (run scripts/setup.sh test)" >&2; exit 69; }
  wait_for 20 xwayland_found || {
    echo "gnome-session: Xwayland did not start" >&2; tail -n 30 "$root/shell.log" >&2; exit 70; }
fi

# The shell opens the overview at start, and the overview keeps the focus from every window.
overview_closed() {
  shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Set \
    org.gnome.Shell OverviewActive '<false>' >/dev/null
  sleep 0.1
  shell --object-path /org/gnome/Shell --method org.freedesktop.DBus.Properties.Get \
    org.gnome.Shell OverviewActive | grep -q false
}
wait_for 10 overview_closed || { echo "gnome-session: the overview stays open" >&2; exit 70; }

"$@"
exit $?
