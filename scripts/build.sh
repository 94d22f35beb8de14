#!/usr/bin/env bash
# Configures and builds the desk, the test programs and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${VANTLAP_BUILD_DIR:-build}
JOBS=${VANTLAP_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
