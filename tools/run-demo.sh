#!/usr/bin/env bash
# Sets up, builds and runs the program on the bundled demo game.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup-debian.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORO_TESTS=OFF > /dev/null
cmake --build build -j"$(nproc)"
# A real window when there is a display to show it on; otherwise headless.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${SDL_VIDEODRIVER:-}" ]]; then
  echo "no display found: running headless (SDL_VIDEODRIVER=dummy)"
  export SDL_VIDEODRIVER=dummy
fi
exec ./build/tavoro build/demo
