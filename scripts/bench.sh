#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each; every case prints "<case> <key>=<value>"
# lines. The table at the end holds the lines with a target against it; the exit status says
# whether every target was met.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" test
build=${POCKET_BUILD_DIR:-$here/build/bench}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DPOCKET_BUILD_TESTS=OFF
lines=$(mktemp)
trap 'rm -f "$lines"' EXIT
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    bench_app*) "$here/tests/support/private-session.sh" --keyring --x -- "$b" ;;
    *) "$b" ;;
  esac | tee -a "$lines" || true
done

# line, the most it may be
targets='
save_32MiB ratio_to_floor|2.0
save_300 ratio_to_floor|2.5
load_32MiB ratio_to_read_and_open|2.0
load_300 ratio_to_read_and_open|2.5
capture_1MiB_into_500 ratio_to_copy_and_scan|5
search_keystroke_32MiB ratio_to_memmem|1.2
startup_32MiB ratio_to_floor|1.5
keystroke_redraw_500 ms|8
select_1mib_text_one_line ms|50
idle_wakeups_per_minute count|2
'
echo "== targets"
status=0
while IFS='|' read -r line most; do
  [ -n "$line" ] || continue
  # The benchmarks colour their table; the lines themselves may follow an escape code.
  value=$(sed 's/\x1b\[[0-9;]*m//g' "$lines" | grep -F "$line=" | tail -n 1 | sed "s/.*$line=//") || true
  if [ -z "$value" ]; then
    verdict=missing; status=1
  elif awk -v v="$value" -v m="$most" 'BEGIN { exit !(v <= m) }'; then
    verdict=met
  else
    verdict=missed; status=1
  fi
  printf '%-48s %10s  (at most %s)  %s\n' "$line" "${value:--}" "$most" "$verdict"
done <<<"$targets"
exit $status
