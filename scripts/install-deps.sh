#!/usr/bin/env bash
# Installs every system and npm dependency of the build, the tests and the benchmarks.
# Safe to run again: apt-get skips what is installed, npm ci only runs when the lock file changed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgit2-dev zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libbrotli-dev
  libsecret-1-dev libsodium-dev libsimdjson-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth webkit2gtk-driver dbus-x11 at-spi2-core gnome-keyring xdotool
  fonts-noto-color-emoji fonts-noto-cjk fonts-dejavu-core
  git ripgrep xdg-utils
)

command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end packages: reinstall only when the lock file is newer than the installed tree.
cd "$here/ui"
[ -f package-lock.json ] || exit 0
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
