#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus that has no activatable services at all, so
# nothing can provide the Secret Service. Meant to run inside private-session.sh.
set -uo pipefail
command -v dbus-daemon >/dev/null 2>&1 || { echo "bare-bus: required tool 'dbus-daemon' is missing" >&2; exit 69; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/bare-bus.XXXXXX")
cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$dir/bus</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
pid=$(dbus-daemon --config-file="$dir/bus.conf" --fork --nopidfile --print-pid=1) || {
  echo "bare-bus: dbus-daemon did not start" >&2; exit 70; }
trap 'kill "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
"$@"
