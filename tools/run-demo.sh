#!/usr/bin/env bash
# Sets up, builds and runs the program on the bundled demo game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORO_TESTS=OFF > /dev/null
cmake --build build -j"$(nproc)"
exec ./build/tavoro build/demo
