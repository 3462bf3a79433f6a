#!/usr/bin/env bash
# Runs the end-to-end scenarios against the real application under a private X server:
#   tests/e2e/run.sh <build-dir>
# The build must be configured with -DNORVI_AUTOMATION=ON (WebDriver support).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run.sh <build-dir>}" && pwd)
export NORVI_BIN="$build/norvi"
[ -x "$NORVI_BIN" ] || { echo "no application at $NORVI_BIN" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is missing (package webkit2gtk-driver)" >&2; exit 1; }

xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -z "${NORVI_E2E_DISPLAY:-}" ]; then
  # The first display number with no server; Xvfb refuses a taken one, so retry on a race.
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      break
    fi
    xvfb_pid=""
  done
  [ -n "$xvfb_pid" ] || { echo "cannot start Xvfb" >&2; exit 1; }
else
  export DISPLAY="$NORVI_E2E_DISPLAY"
fi

export NO_AT_BRIDGE=1
mkdir -p "$here/out"
cd "$here/../.."
files=("$here"/*.test.mjs)
if [ -n "${NORVI_E2E_ONLY:-}" ]; then files=("$here/$NORVI_E2E_ONLY"); fi
runner=(node --test --test-concurrency="${NORVI_E2E_JOBS:-2}" "${files[@]}")
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  dbus-run-session -- "${runner[@]}"
else
  "${runner[@]}"
fi
