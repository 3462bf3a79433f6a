#!/usr/bin/env bash
# Bridge benchmarks of the real application under a private X server:
#   bench/bridge/run.sh <build-dir>
# They drive the application through WebDriver, which only automation builds allow; when the
# given build has no automation, the test build (build-test) is used, and built if needed.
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
# Other page benchmarks (history, editor, terminal) run their own script the same way.
NORVI_BIN="$build/norvi" exec "$root/tests/e2e/with-display.sh" node "${NORVI_PAGE_BENCH:-$here/bench.mjs}"
