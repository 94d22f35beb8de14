#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ tests, the
# UI logic under node, the end-to-end tests of the real desk (under Xvfb when
# there is no display, on one session bus), the Debian package and a short
# fuzzing run. Benchmarks are not built (scripts/build.sh --bench does).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

if [ -z "${VANTLAP_DEPS_DONE:-}" ]; then
  ./scripts/setup-deps.sh
  if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; fi
  export VANTLAP_DEPS_DONE=1
fi

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$ROOT/scripts/test-all.sh" "$@"
fi

# One session bus for every desk the tests start: a desk without one starts
# its own through dbus-launch, which outlives the desk by seconds.
if [ -z "${VANTLAP_TEST_BUS:-}" ]; then
  export VANTLAP_TEST_BUS=1
  exec dbus-run-session -- "$ROOT/scripts/test-all.sh" "$@"
fi

./scripts/build.sh
echo "<== Build: $SECONDS s"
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
  local name=$1 started=$SECONDS
  echo "==> $name"
  shift
  if ! "$@"; then
    echo "FAILED: $*"
    status=1
  fi
  echo "<== $name: $((SECONDS - started)) s"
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

step "Fuzzing" tests/host/run-fuzz.sh

echo "suite: $SECONDS s, $([ $status = 0 ] && echo passed || echo FAILED)"
exit $status
