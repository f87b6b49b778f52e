#!/usr/bin/env bash
# While the key store does not answer (its unlock prompt waits for the person), the window
# shows and SIGTERM quits in the orderly way at once, writing nothing.
# Usage: key_prompt_quit_e2e.sh <pocketwell> <silent secret service>
set -uo pipefail
program=$1 service=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v xdotool >/dev/null || fail "required tool 'xdotool' is missing (run scripts/setup.sh test)"
[ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "needs the private session's X server and bus"

work=$(mktemp -d)
data=${XDG_DATA_HOME:-$HOME/.local/share}/Pocketwell
service_pid= program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_until() { # seconds, command...
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

calls=0
asked() { [ "$(grep -c '^call ' "$work/service.out")" -gt "$calls" ]; }

/usr/bin/python3 "$service" >"$work/service.out" 2>"$work/service.err" &
service_pid=$!
wait_until 10 grep -q ready "$work/service.out" || fail "the silent service did not start: $(cat "$work/service.err")"

for signal in TERM INT HUP; do
  calls=$(grep -c '^call ' "$work/service.out")
  "$program" >"$work/out" 2>"$work/err" &
  program_pid=$!
  wait_until 10 asked || fail "SIG$signal: the program never asked the key store"
  wait_until 10 xdotool search --onlyvisible --class Pocketwell \
    || fail "SIG$signal: no window while the key store does not answer"
  kill -"$signal" "$program_pid"
  start=$(date +%s%N)
  while kill -0 "$program_pid" 2>/dev/null; do
    [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 3000 ] || fail "SIG$signal: still running 3 s after the signal"
    sleep 0.05
  done
  wait "$program_pid"
  status=$?
  program_pid=
  [ $status = 0 ] || fail "SIG$signal: exit status $status"
  [ -s "$work/out" ] || [ -s "$work/err" ] && fail "SIG$signal: the program printed something"
  [ -e "$data/history.aesgcm" ] && fail "SIG$signal: a history file was written"
  [ -e "$data/settings.json" ] && fail "SIG$signal: a settings file was written"
done
echo "key prompt quit end-to-end: all checks passed"
