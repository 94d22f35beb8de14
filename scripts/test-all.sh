#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests, the
# UI logic under node, the end-to-end tests of the real desk (under Xvfb when
# there is no display) and a short fuzzing run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ -z "${VANTLAP_DEPS_DONE:-}" ]; then
  ./scripts/setup-deps.sh
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; fi
  export VANTLAP_DEPS_DONE=1
fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$0" "$@"
fi

./scripts/build.sh
BUILD_DIR=${VANTLAP_BUILD_DIR:-build}
export VANTLAP_BUILD_DIR="$ROOT/$BUILD_DIR"

# A window manager, so that minimise and maximise do something.
WM_PID=""
if command -v openbox >/dev/null 2>&1 && [ -z "${VANTLAP_NO_WM:-}" ]; then
  openbox >/dev/null 2>&1 &
  WM_PID=$!
fi
cleanup() { if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null || true; fi; }
trap cleanup EXIT

status=0
step() {
  echo "==> $1"
  shift
  if ! "$@"; then
    echo "FAILED: $*"
    status=1
  fi
}

step "C++ tests" ctest --test-dir "$BUILD_DIR" --output-on-failure -j 4

mapfile -t ui_tests < <(find tests/ui -name '*.test.mjs' -o -name '*.test.js' | sort)
if [ ${#ui_tests[@]} -gt 0 ]; then
  step "UI logic (node --test)" node --test "${ui_tests[@]}"
fi

mapfile -t e2e_tests < <(find tests/e2e -maxdepth 1 -name '*.test.mjs' | sort)
if [ ${#e2e_tests[@]} -gt 0 ]; then
  step "End to end (WebDriver)" node --test --test-concurrency=1 "${e2e_tests[@]}"
fi

step "Debian package" tests/package/deb-test.sh

for fuzz in tests/host/*/run-fuzz.sh; do
  [ -x "$fuzz" ] && step "Fuzzing ($fuzz)" "$fuzz"
done

exit $status
