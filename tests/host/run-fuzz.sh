#!/usr/bin/env bash
# Builds every libFuzzer target of tests/host/*/fuzz/ with clang (libFuzzer +
# AddressSanitizer + UndefinedBehaviorSanitizer) in its own build folder and
# runs each for a while, as many at once as there are cores.
# Usage: tests/host/run-fuzz.sh [seconds per target, default 30] [area ...]
#   area: a folder of tests/host with a fuzz/ folder (lan, interconnect); all by default.
# Target "AREA_NAME" is built from tests/host/AREA/fuzz/NAME.cpp; its seeds
# are tests/host/AREA/fuzz/seeds/NAME, its corpus grows in build-fuzz/corpus.
set -euo pipefail
seconds="${1:-30}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${VANTLAP_FUZZ_BUILD:-$root/build-fuzz}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

areas=("$@")
if [ ${#areas[@]} -eq 0 ]; then
  for dir in "$root"/tests/host/*/fuzz; do areas+=("$(basename "$(dirname "$dir")")"); done
fi
# Largest input per area: a LAN frame, a discovery datagram.
max_len() { case "$1" in interconnect) echo 2048 ;; *) echo 4096 ;; esac; }

targets=()
for area in "${areas[@]}"; do
  [ -d "$root/tests/host/$area/fuzz" ] || { echo "no fuzz targets in tests/host/$area" >&2; exit 2; }
  for src in "$root/tests/host/$area"/fuzz/*.cpp; do targets+=("${area}_$(basename "$src" .cpp)"); done
done

cmake -S "$root" -B "$build" -G Ninja -DVANTLAP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# One fuzzer per core; each keeps its own log, shown when it ends.
jobs_max=$(nproc)
status=0
pids=()
names=()
run_one() {
  local t=$1 area=${1%%_*} name=${1#*_}
  local corpus="$build/corpus/$t" seeds="$root/tests/host/$area/fuzz/seeds/$name"
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  cd "$build" && "$build/host/$area/$t" -max_total_time="$seconds" -max_len="$(max_len "$area")" \
    -print_final_stats=1 "${dirs[@]}"
}
finish_one() {
  local i=$1
  if wait "${pids[$i]}"; then
    echo "== ${names[$i]} (${seconds}s): passed"
    grep '^stat::' "$build/${names[$i]}.log" || true
  else
    echo "== ${names[$i]}: FAILED"
    cat "$build/${names[$i]}.log"
    status=1
  fi
}
for t in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs_max" ]; then
    finish_one 0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  run_one "$t" >"$build/$t.log" 2>&1 &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do finish_one "$i"; done
exit $status
