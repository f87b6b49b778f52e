#!/usr/bin/env bash
# Installs what is missing, builds Pocketwell with its tests and runs every test; then runs
# the unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer, and fuzzes each
# reader for a bounded time. Every stage runs; the script fails if any of them failed.
#   POCKET_BUILD_DIR       main build folder (build/test)
#   POCKET_SANITIZE_DIR    sanitizer build folder (build/test-sanitize)
#   POCKET_FUZZ_BUILD_DIR  fuzzing build folder (build/fuzz)
#   POCKET_FUZZ_SECONDS    seconds per fuzz target (30); a longer run: scripts/fuzz.sh TARGET SECONDS
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" test
failed=()

build=${POCKET_BUILD_DIR:-$here/build/test}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$build" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=(tests)

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
sanitize=${POCKET_SANITIZE_DIR:-$here/build/test-sanitize}
if POCKET_BUILD_DIR=$sanitize "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DPOCKET_SANITIZE=ON -DPOCKET_BUILD_GUI=OFF -DPOCKET_BUILD_BENCH=OFF; then
  (cd "$sanitize" &&
   ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1} \
   UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
   ctest -L unit --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=(sanitizers)
else
  failed+=(sanitizer-build)
fi

echo "== fuzzing"
"$here/scripts/fuzz.sh" all "${POCKET_FUZZ_SECONDS:-30}" || failed+=(fuzzing)

if [ ${#failed[@]} -ne 0 ]; then
  echo "failed stages: ${failed[*]}" >&2
  exit 1
fi
echo "all stages passed"
