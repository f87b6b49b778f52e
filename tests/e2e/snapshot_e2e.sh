#!/usr/bin/env bash
# Snapshot runs of the real program inside a private session (X server and keyring):
# success writes a picture of the window and cleans up; a bad path gives 3, a missing capture
# tool 4; none of them touches the user's data folder or key-store item, even while a normal
# instance runs.
# Usage: snapshot_e2e.sh <pocketwell> <pocketwell built with a missing capture tool>
set -uo pipefail
program=$1 missing_tool_program=$2

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in identify secret-tool xdotool sha256sum; do
  command -v "$tool" >/dev/null || fail "required tool '$tool' is missing (run scripts/setup.sh test)"
done
[ -n "${DISPLAY:-}" ] && [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "needs the private session's X server and keyring"

work=$(mktemp -d)
tmp=${TMPDIR:-/tmp}
data=${XDG_DATA_HOME:-$HOME/.local/share}/Pocketwell
service=org.pocketwell.Pocketwell.history-key
normal_pid=

cleanup() {
  [ -n "$normal_pid" ] && kill "$normal_pid" 2>/dev/null && wait "$normal_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wait_until() { # seconds, command...
  local limit=$(( $1 * 20 )); shift
  for _ in $(seq "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
  return 1
}

# What the user owns: the data folder's files and the key-store item.
fingerprint() {
  { find "$data" -type f -printf '%P %m\n' 2>/dev/null | sort
    find "$data" -type f -exec sha256sum {} + 2>/dev/null | sort
    secret-tool lookup service "$service" account local-aes-gcm 2>/dev/null | sha256sum
  } | sha256sum
}

preview_folders() { find "$tmp" -maxdepth 1 -name 'pocketwell-preview-*' | wc -l; }

# A normal instance owns the real history while the snapshots run.
"$program" >"$work/normal.out" 2>"$work/normal.err" &
normal_pid=$!
wait_until 15 xdotool search --onlyvisible --class Pocketwell || fail "the normal instance showed no window"
wait_until 10 test -e "$data/pocketwell.lock" || fail "the normal instance took no lock"
sleep 0.2
before=$(fingerprint)

# 1. Success.
(cd "$work" && "$program" --snapshot shot.png >"$work/ok.out" 2>"$work/ok.err")
status=$?
[ $status = 0 ] || fail "snapshot run exited $status"
[ "$(cat "$work/ok.out")" = "Own-window snapshot saved" ] || fail "stdout was: $(cat "$work/ok.out")"
[ "$(wc -c <"$work/ok.out")" = 26 ] || fail "stdout is not exactly one line"
[ -s "$work/ok.err" ] && fail "stderr was not empty: $(cat "$work/ok.err")"
size=$(identify -format '%m %wx%h' "$work/shot.png") || fail "no readable picture"
[ "$size" = "PNG 980x680" ] || fail "picture is '$size', expected a 980x680 PNG"
[ "$(preview_folders)" = 0 ] || fail "the preview folder was left behind"

# 1b. A path that looks like an option is still a path.
(cd "$work" && "$program" --snapshot -shot.png >"$work/dash.out" 2>"$work/dash.err")
status=$?
[ $status = 0 ] || fail "dash path: exit $status, expected 0"
identify "$work/-shot.png" >/dev/null 2>&1 || fail "dash path: no readable picture at ./-shot.png"

# 2. A path in a missing folder: the tool fails, the run exits 3 quietly and keeps its folder.
"$program" --snapshot "$work/missing/shot.png" >"$work/bad.out" 2>"$work/bad.err"
status=$?
[ $status = 3 ] || fail "bad path: exit $status, expected 3"
[ -s "$work/bad.out" ] || [ -s "$work/bad.err" ] && fail "bad path printed something"
[ "$(preview_folders)" = 1 ] || fail "bad path: expected one preview folder left"

# 3. No capture tool: "Snapshot failed" and 4, folder kept.
"$missing_tool_program" --snapshot "$work/never.png" >"$work/none.out" 2>"$work/none.err"
status=$?
[ $status = 4 ] || fail "missing tool: exit $status, expected 4"
[ "$(cat "$work/none.err")" = "Snapshot failed" ] || fail "missing tool: stderr was: $(cat "$work/none.err")"
[ -s "$work/none.out" ] && fail "missing tool printed on stdout"
[ "$(preview_folders)" = 2 ] || fail "missing tool: expected a second preview folder left"
[ -e "$work/never.png" ] && fail "missing tool: a picture appeared"

kill -0 "$normal_pid" 2>/dev/null || fail "the normal instance did not survive the snapshot runs"
[ "$(fingerprint)" = "$before" ] || fail "a snapshot run changed the user's data folder or key-store item"
kill -TERM "$normal_pid"
wait "$normal_pid"
status=$?
normal_pid=
[ $status = 0 ] || fail "normal instance exited $status on SIGTERM"
[ -s "$work/normal.out" ] || [ -s "$work/normal.err" ] && fail "the normal instance printed something"
echo "snapshot end-to-end: all checks passed"
