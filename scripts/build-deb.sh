#!/usr/bin/env bash
# Builds the desk (and nothing else) and packs it as a Debian package in the
# build folder:
#   build/vantlap_{version}_amd64.deb
# Install it with: sudo apt install ./build/vantlap_{version}_amd64.deb
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTLAP_BUILD_DIR:-build}
./scripts/build.sh --desk >/dev/null
# The package's own files (manual page, changelog) are made by cpack's
# install step; the install step builds nothing else.
(cd "$BUILD_DIR" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^project(vantlap VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb="$BUILD_DIR/vantlap_${version}_amd64.deb"
[ -f "$deb" ] || { echo "package not written: $deb" >&2; exit 1; }
echo "$deb"
