#!/usr/bin/env bash
# Builds libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer) and
# fuzzes each for SECONDS, starting from its seed corpus in fuzz/corpus/<target>/. Inputs found
# on the way stay in the build folder; a crash leaves its input under <build>/artifacts/ and
# makes the script fail (copy that input into the target's seed corpus once it is fixed).
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS]
#   TARGET: fuzz_<name> for a name in fuzz/targets.txt (default: all), SECONDS: 30
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
targets_file=$here/fuzz/targets.txt
mapfile -t all < <(awk '/^[a-z]/ { print "fuzz_" $1 }' "$targets_file")
which=${1:-all}
seconds=${2:-30}
if [ "$which" = all ]; then targets=("${all[@]}"); else targets=("$which"); fi
for t in "${targets[@]}"; do
  if [ ! -d "$here/fuzz/corpus/$t" ]; then
    echo "unknown fuzz target: $t (known: ${all[*]})" >&2
    exit 2
  fi
done
for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzzing needs $tool (scripts/setup.sh test installs it)" >&2; exit 1; }
done

build=${POCKET_FUZZ_BUILD_DIR:-$here/build/fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPOCKET_BUILD_FUZZ=ON -DPOCKET_BUILD_GUI=OFF -DPOCKET_BUILD_TESTS=OFF -DPOCKET_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

status=0
mkdir -p "$build/artifacts"
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  log="$build/$t.log"
  mkdir -p "$work"
  dictionary=$(awk -v name="${t#fuzz_}" '$1 == name { print $4 }' "$targets_file")
  if [ -n "$dictionary" ] && [ "$dictionary" != - ]; then dict=(-dict="$here/fuzz/$dictionary"); else dict=(); fi
  set +e
  "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$build/artifacts/$t-" "$work" "$here/fuzz/corpus/$t" >"$log" 2>&1
  code=$?
  set -e
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::number_of_executed_units:' "$log" | awk '{print $2}' || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$done_line")
  if [ $code -ne 0 ]; then
    echo "$t: FAILED (exit $code) after ${execs:-?} executions; log: $log" >&2
    grep -E 'ERROR|violated|SUMMARY|Test unit written' "$log" | head -5 >&2 || true
    status=1
  else
    echo "$t: ${execs:-?} executions in ${seconds} s, cov: ${cov:-?}"
  fi
done
exit $status
