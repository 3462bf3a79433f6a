#!/usr/bin/env bash
# Runs a command with a private X server (a free display number) and, when none is set, a
# D-Bus session bus of its own:  with-display.sh <command> [args...]
set -euo pipefail
if [ "${1:-}" = "--in-session" ]; then
  # Inside our own bus: a Secret Service with an unlocked keyring kept in a temporary folder, so
  # the application never prompts for a keyring password and never touches the user's keyring.
  shift
  if command -v gnome-keyring-daemon >/dev/null; then
    keyring_home=$(mktemp -d)
    mkdir -m 700 "$keyring_home/run"
    printf 'norvi-e2e' | HOME="$keyring_home" XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" \
      gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    for _ in $(seq 1 100); do
      dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' && break
      sleep 0.05
    done
  fi
  exec "$@"
fi
xvfb_pid=""
cleanup() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi; }
trap cleanup EXIT

if [ -n "${NORVI_E2E_DISPLAY:-}" ]; then
  export DISPLAY="$NORVI_E2E_DISPLAY"
else
  # The first display number with no server; Xvfb refuses a taken one, so retry on a race.
  for n in $(seq 90 140); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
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
fi

export NO_AT_BRIDGE=1
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && command -v dbus-run-session >/dev/null; then
  # The bus and what it starts on demand (the accessibility bus the web views ask for) get no
  # display: nothing of theirs is left connected when the X server ends, to report on stderr
  # after the test runner's closing lines that its connection broke.
  env -u DISPLAY dbus-run-session -- env DISPLAY="$DISPLAY" "$0" --in-session "$@"
else
  "$@"
fi
