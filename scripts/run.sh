#!/usr/bin/env bash
# Installs what is missing, builds Pocketwell and starts it. Arguments go to the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" build
build=${POCKET_BUILD_DIR:-$here/build/release}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DPOCKET_BUILD_TESTS=OFF -DPOCKET_BUILD_BENCH=OFF
exec "$build/src/app/pocketwell" "$@"
