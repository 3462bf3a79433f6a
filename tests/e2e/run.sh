#!/usr/bin/env bash
# Runs the end-to-end scenarios against the real application under a private X server:
#   tests/e2e/run.sh <build-dir>
# The build must be configured with -DNORVI_AUTOMATION=ON (WebDriver support). One scenario
# file only: NORVI_E2E_ONLY=bridge.test.mjs. Screenshots land in tests/e2e/out/. Files run one
# after another: the drop scenario moves the X pointer over windows that sit at 0,0.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
export NORVI_BIN="$build/norvi"
[ -x "$NORVI_BIN" ] || { echo "no application at $NORVI_BIN" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 1; }

mkdir -p "$here/out"
cd "$here/../.."
files=("$here"/*.test.mjs)
if [ -n "${NORVI_E2E_ONLY:-}" ]; then files=("$here/$NORVI_E2E_ONLY"); fi
exec "$here/with-display.sh" node --test --test-concurrency="${NORVI_E2E_JOBS:-1}" "${files[@]}"
