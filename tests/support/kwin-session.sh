#!/usr/bin/env bash
# Runs one command with KWin (Wayland, virtual backend) on the private session bus of
# private-session.sh, for tests of KDE's global-shortcut service, which lives inside
# kwin_wayland. The packaged binary carries a file capability this kind of machine may not
# grant, so a plain copy of it runs; as root everything runs as the user nobody.
#
# Usage: kwin-session.sh -- command [args...]
set -uo pipefail
[ "${1:-}" = "--" ] && shift
[ $# -gt 0 ] || { echo "kwin-session: no command given" >&2; exit 64; }
command -v kwin_wayland >/dev/null 2>&1 || {
  echo "kwin-session: kwin_wayland is missing (run scripts/setup.sh test)" >&2; exit 69; }
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u HOME TMPDIR=/tmp "$0" -- "$@"
fi
if [ -z "${POCKET_KWIN_INNER:-}" ]; then
  exec env POCKET_KWIN_INNER=1 "$here/private-session.sh" --bus -- "$0" -- "$@"
fi

cp "$(command -v kwin_wayland)" "$TMPDIR/kwin_wayland"
QT_QPA_PLATFORM=offscreen "$TMPDIR/kwin_wayland" --virtual --no-lockscreen --socket pocket-kwin \
  >"$POCKET_SESSION_ROOT/kwin.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.kglobalaccel 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done
export WAYLAND_DISPLAY=pocket-kwin
"$@"
