#!/usr/bin/env bash
# Installs what is missing, builds Pocketwell with its tests and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/setup.sh" test
build=${POCKET_BUILD_DIR:-$here/build/test}
POCKET_BUILD_DIR=$build "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
