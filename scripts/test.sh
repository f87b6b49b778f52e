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

# As root, the Wayland and GNOME tests run their compositors as the unprivileged user nobody
# (sway and the shell refuse to run headless as root), so the build tree must be readable by
# that user. A checkout under a private folder (a root home of mode 0700) is not: run from a
# copy of the tracked files in a folder every user can read instead.
if [ "$(id -u)" -eq 0 ] && [ -z "${POCKET_TEST_MIRRORED:-}" ] &&
   ! setpriv --reuid=65534 --regid=65534 --clear-groups -- test -r "$here/scripts/test.sh"; then
  mirror=$(mktemp -d /tmp/pocketwell-test.XXXXXX)
  chmod 755 "$mirror"
  echo "== the checkout is not readable by the user nobody: testing a copy in $mirror"
  (cd "$here" && git ls-files -z | xargs -0 cp --parents -t "$mirror")
  chmod -R a+rX "$mirror"
  status=0
  POCKET_TEST_MIRRORED=1 "$mirror/scripts/test.sh" "$@" || status=$?
  rm -rf "$mirror"
  exit $status
fi
failed=()

build=${POCKET_BUILD_DIR:-$here/build/test}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$build" && ctest -L unit --output-on-failure --parallel "$(nproc)" --timeout 600) || failed+=(unit-tests)
# The tests against real X servers, compositors and shells each start a desktop of their own and
# time what a person would wait for; more than a few at once on a small machine measure the
# machine. A test that fails is run once more, and both runs are in the output.
integration_jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))
(cd "$build" && ctest -LE unit --output-on-failure --parallel "$integration_jobs" --timeout 600 \
   --repeat until-pass:2) || failed+=(integration-tests)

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
