#!/usr/bin/env bash
# Installs every Debian package the desk needs to build, run and be tested.
# Safe to run again: apt skips what is already there.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS=(
  g++ cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgl1-mesa-dri
  libboost-dev nlohmann-json3-dev libsqlite3-dev sqlite3 libssl-dev
  libcurl4-openssl-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb xauth webkit2gtk-driver xdotool imagemagick openbox chromium
  fonts-noto-cjk dbus-x11 dbus-daemon
  libgtk-3-common
  xdg-utils
  espeak-ng
  dpkg-dev desktop-file-utils appstream librsvg2-bin fakeroot lintian man-db
  esbuild
)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# Node.js may come from elsewhere than Debian (with its own npm); only install
# Debian's when there is none at all.
if ! command -v node >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -q --no-install-recommends nodejs npm
fi
