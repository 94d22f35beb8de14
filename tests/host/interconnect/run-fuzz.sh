#!/usr/bin/env bash
# Builds the interconnect fuzz targets with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) in their own build folder and runs each for a
# while. Usage: tests/host/interconnect/run-fuzz.sh [seconds per target, default 30]
set -euo pipefail
seconds="${1:-30}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
build="${VANTLAP_FUZZ_BUILD:-$root/build-fuzz}"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja -DVANTLAP_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
targets=()
for src in "$root"/tests/host/interconnect/fuzz/*.cpp; do targets+=("interconnect_$(basename "$src" .cpp)"); done
cmake --build "$build" -j4 --target "${targets[@]}"

for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/tests/host/interconnect/fuzz/seeds/${t#interconnect_}"
  echo "== $t (${seconds}s)"
  (cd "$build" && "$build/host/interconnect/$t" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 "$corpus" \
      $( [ -d "$seeds" ] && echo "$seeds" ))
done
