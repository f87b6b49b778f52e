#!/usr/bin/env bash
# Runs one command with KWin (Wayland, virtual backend) on the private session bus of
# private-session.sh, for tests of KDE's global-shortcut service, which lives inside
# kwin_wayland, and of its window management. The packaged binary carries a file capability
# this kind of machine may not grant, so a plain copy of it runs; as root everything runs as
# the user nobody.
#
# Usage: kwin-session.sh [--grant PROGRAM [--entry TEMPLATE]] [--keyring] [--xwayland]
#                        -- command [args...]
#   --grant PROGRAM  installs a desktop entry for PROGRAM (by its full path) that asks for
#                    org_kde_plasma_window_management, before KWin starts: KWin offers that
#                    interface only to the executable an installed entry names, and sees an
#                    entry added later only once its folder's time stamp has moved on by a
#                    second
#   --entry TEMPLATE the entry --grant installs instead: a desktop entry holding @POCKET_EXEC@
#                    where the Exec value goes, and named after TEMPLATE without its .in
#   --keyring        an unlocked gnome-keyring on the session bus
#   --xwayland       KWin's XWayland server too, for X11 clients (DISPLAY)
set -uo pipefail
arguments=("$@")
grant='' template='' keyring=0 xwayland=0
while [ $# -gt 0 ]; do
  case "$1" in
    --grant) grant=${2:?--grant needs a program}; shift ;;
    --entry) template=${2:?--entry needs a file}; shift ;;
    --keyring) keyring=1 ;;
    --xwayland) xwayland=1 ;;
    --) shift; break ;;
    *) echo "kwin-session: unknown option $1" >&2; exit 64 ;;
  esac
  shift
done
[ $# -gt 0 ] || { echo "kwin-session: no command given" >&2; exit 64; }
command -v kwin_wayland >/dev/null 2>&1 || {
  echo "kwin-session: kwin_wayland is missing (run scripts/setup.sh test)" >&2; exit 69; }
here=$(cd "$(dirname "$0")" && pwd)
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups -- env -u HOME TMPDIR=/tmp \
    "$0" "${arguments[@]}"
fi
if [ -z "${POCKET_KWIN_INNER:-}" ]; then
  session=(--bus)
  [ $keyring = 1 ] && session=(--keyring)
  exec env POCKET_KWIN_INNER=1 "$here/private-session.sh" "${session[@]}" -- "$0" "${arguments[@]}"
fi

if [ -n "$grant" ]; then
  # Desktop Entry Specification, "The Exec key": the path quoted, with ", `, $ and \ escaped
  # inside the quotes, then every backslash doubled by the string's own escaping; % doubled.
  program=$(realpath -e "$grant") || { echo "kwin-session: $grant not found" >&2; exit 64; }
  exec_value=${program//\\/\\\\}
  exec_value=${exec_value//\"/\\\"}
  exec_value=${exec_value//\`/\\\`}
  exec_value=${exec_value//\$/\\\$}
  exec_value=${exec_value//\\/\\\\}
  exec_value=${exec_value//%/%%}
  applications=$XDG_DATA_HOME/applications
  mkdir -p "$applications"
  if [ -n "$template" ]; then
    entry=$(cat "$template") || exit 64
    name=$(basename "$template" .in)
  else
    entry=$(printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=Window management test' \
      'Exec=@POCKET_EXEC@' 'X-KDE-Wayland-Interfaces=org_kde_plasma_window_management')
    name=org.pocketwell.WindowManagementTest.desktop
  fi
  printf '%s"%s"%s\n' "${entry%%@POCKET_EXEC@*}" "$exec_value" "${entry#*@POCKET_EXEC@}" \
    >"$applications/$name"
fi

# KWin names its X display only to the programs it starts itself.
options=(--virtual --no-lockscreen --socket pocket-kwin)
display_file=$POCKET_SESSION_ROOT/display
[ $xwayland = 1 ] && options+=(--xwayland "/bin/sh -c 'printf %s \"\$DISPLAY\" >$display_file'")
cp "$(command -v kwin_wayland)" "$TMPDIR/kwin_wayland"
QT_QPA_PLATFORM=offscreen "$TMPDIR/kwin_wayland" "${options[@]}" \
  >"$POCKET_SESSION_ROOT/kwin.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
for _ in $(seq 200); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.kglobalaccel 2>/dev/null |
    grep -q 'boolean true' && break
  sleep 0.05
done
if [ $xwayland = 1 ]; then
  for _ in $(seq 200); do [ -s "$display_file" ] && break; sleep 0.05; done
  [ -s "$display_file" ] || { echo "kwin-session: KWin's XWayland did not start" >&2; exit 70; }
  export DISPLAY=$(cat "$display_file")
fi
export WAYLAND_DISPLAY=pocket-kwin
"$@"
