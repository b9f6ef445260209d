#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs
# every test, then builds the fuzz targets with clang and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
jobs="$(nproc)"

cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DTAVORO_SANITIZE=ON -DTAVORO_BENCH=ON > /dev/null
cmake --build build-check -j"$jobs"
export SDL_VIDEODRIVER=dummy
(cd build-check && ctest --output-on-failure -j"$jobs")

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORO_FUZZ=ON \
  -DTAVORO_TESTS=OFF > /dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
for target in build-fuzz/fuzz/*_fuzz; do
  name="$(basename "$target" _fuzz)"
  corpus="$(mktemp -d)"
  cp -r "fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
  echo "fuzzing $name"
  "$target" -max_total_time="${FUZZ_SECONDS:-10}" -rss_limit_mb=2048 -print_final_stats=0 "$corpus" \
    > "$corpus.log" 2>&1 || { tail -50 "$corpus.log"; exit 1; }
  rm -rf "$corpus" "$corpus.log"
done
echo "fuzzing done"
