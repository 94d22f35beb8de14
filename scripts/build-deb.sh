#!/usr/bin/env bash
# Builds the desk and packs it as a Debian package in the build folder:
#   build/vantlap_{version}_amd64.deb
# Install it with: sudo apt install ./build/vantlap_{version}_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTLAP_BUILD_DIR:-build}
./scripts/build.sh >/dev/null
cmake --build "$BUILD_DIR" --target vantlap >/dev/null
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(vantlap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$BUILD_DIR/vantlap_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package not written: $deb" >&2; exit 1; }
echo "$deb"
