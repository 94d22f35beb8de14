#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desk.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-deps.sh
./scripts/build.sh
exec "${VANTLAP_BUILD_DIR:-build}/vantlap" "$@"
