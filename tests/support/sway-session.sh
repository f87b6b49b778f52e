#!/usr/bin/env bash
# Runs one command inside a private headless sway session that nothing else shares: the
# folders and D-Bus session bus (with an unlocked gnome-keyring on request) of
# private-session.sh, and sway on the headless backend, optionally with XWayland. sway
# refuses to run headless as root, so as root everything here runs as the unprivileged user
# nobody; the command must then be readable by that user. Every process started here is
# stopped by its process id when the command ends.
#
# Usage: sway-session.sh [--keyring] [--xwayland] [--keep] -- command [args...]
# The command sees WAYLAND_DISPLAY, SWAYSOCK, DBUS_SESSION_BUS_ADDRESS, POCKET_SESSION_ROOT,
# and DISPLAY with --xwayland.
set -uo pipefail

want_keyring=0 want_xwayland=0 keep=0
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --keyring) want_keyring=1 ;;
    --xwayland) want_xwayland=1 ;;
    --keep) keep=1 ;;
    --) shift; break ;;
    *) echo "sway-session: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "sway-session: no command given" >&2; exit 64; }

for tool in sway setpriv; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "sway-session: required tool '$tool' is missing (run scripts/setup.sh test)" >&2; exit 69; }
done
[ $want_xwayland = 1 ] && { command -v Xwayland >/dev/null 2>&1 || {
  echo "sway-session: Xwayland is missing (run scripts/setup.sh test)" >&2; exit 69; }; }

here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ]; then
  if [ -e "$1" ] && ! setpriv --reuid=65534 --regid=65534 --clear-groups -- test -x "$1"; then
    echo "sway-session: $1 is not readable by the user nobody (sway will not run headless" \
      "as root): build in a folder every user can read" >&2
    exit 77
  fi
  # The private session's folders are then made by that user, its runtime folder at 0700.
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u HOME TMPDIR=/tmp "$0" "${args[@]}"
fi
if [ -z "${POCKET_SWAY_INNER:-}" ]; then
  session=(--bus)
  [ $want_keyring = 1 ] && session=(--keyring)
  [ $keep = 1 ] && session+=(--keep)
  exec env POCKET_SWAY_INNER=1 "$here/private-session.sh" "${session[@]}" -- "$0" "${args[@]}"
fi

# Inside the private session: its folders and bus are there.
root=$POCKET_SESSION_ROOT
pid=
cleanup() {
  [ -n "$pid" ] || return
  kill "$pid" 2>/dev/null
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
unset QT_QPA_PLATFORM SWAYSOCK

wait_for() { # seconds, command...
  local limit=$1; shift
  for _ in $(seq $((limit * 20))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

xwayland=disable
[ $want_xwayland = 1 ] && xwayland=enable
cat >"$root/sway.conf" <<CONF
output HEADLESS-1 resolution 1280x800
xwayland $xwayland
exec env > $root/sway.env.part && mv $root/sway.env.part $root/sway.env
CONF
WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  sway -c "$root/sway.conf" >"$root/sway.log" 2>&1 &
pid=$!
wait_for 10 test -s "$root/sway.env" || {
  echo "sway-session: sway did not start:" >&2; tail -5 "$root/sway.log" >&2; exit 70; }
for name in WAYLAND_DISPLAY SWAYSOCK DISPLAY; do
  value=$(grep "^$name=" "$root/sway.env" | head -1 | cut -d= -f2-)
  [ -n "$value" ] && export "$name=$value"
done
[ $want_xwayland = 1 ] || unset DISPLAY

"$@"
exit $?
