#!/usr/bin/env bash
# Configures and builds the desk and the test programs into build/
# (VANTLAP_BUILD_DIR to change). Options:
#   --bench     also the benchmark programs (build/bench/)
#   --desk      only what the package holds: the desk and its documents
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTLAP_BUILD_DIR:-build}
JOBS=${VANTLAP_JOBS:-$(nproc)}
main=all
extra=()
for arg in "$@"; do
  case "$arg" in
    --bench) extra+=(benchmarks) ;;
    --desk) main=vantlap; extra+=(vantlap_package_docs) ;;
    *) echo "usage: $0 [--bench] [--desk]" >&2; exit 2 ;;
  esac
done
targets=("$main" "${extra[@]}")
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "${targets[@]}"
