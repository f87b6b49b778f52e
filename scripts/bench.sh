#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each; every case prints one "<case> <ratio>=<R>" line.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" test
build=${POCKET_BUILD_DIR:-$here/build/bench}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DPOCKET_BUILD_TESTS=OFF
status=0
for b in "$build"/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  case "$(basename "$b")" in
    bench_app*) "$here/tests/support/private-session.sh" --keyring --x -- "$b" || status=1 ;;
    *) "$b" || status=1 ;;
  esac
done
exit $status
