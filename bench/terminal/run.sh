#!/usr/bin/env bash
# Terminal flow figures of the real application under a private X server:
#   bench/terminal/run.sh <build-dir>
# Driven through WebDriver, which only automation builds allow; as for the bridge figures, the
# test build (build-test) stands in when the given build has no automation.
# TERMINAL_FLOOD_SECONDS sets the length of the `yes` flood (60 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ ! -x "$build/norvi" ] || ! grep -q NORVI_TEST_FAIL_CONTEXT "$build/norvi"; then
  build="$root/${NORVI_TEST_BUILD:-build-test}"
  if [ ! -x "$build/norvi" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVI_TESTS=ON -DNORVI_AUTOMATION=ON >/dev/null
    ninja -C "$build" norvi >/dev/null
  fi
fi
echo "application: $build/norvi"
NORVI_BIN="$build/norvi" exec "$root/tests/e2e/with-display.sh" node "$here/bench.mjs"
