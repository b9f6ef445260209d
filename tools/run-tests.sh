#!/usr/bin/env bash
# Sets up, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DTAVORO_SANITIZE=ON > /dev/null
cmake --build build-check -j"$(nproc)"
export SDL_VIDEODRIVER=dummy
cd build-check
ctest --output-on-failure -j"$(nproc)"
