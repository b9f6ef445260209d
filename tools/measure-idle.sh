#!/usr/bin/env bash
# The processor time a game costs while it waits: a game folder whose main
# thread waits for a click (a second thread waits ten seconds, then ends the
# game) runs headless, and in a window under Xvfb when xvfb-run is there;
# the CPU time of seconds 2 to 9 is reported as a share of one core.
#   usage: tools/measure-idle.sh [BUILD_DIR]   (default build-rel, made as Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-rel}"
if [[ ! -x "$build/tavoro" || ! -x "$build/kvoasm" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVORO_TESTS=OFF > /dev/null
  cmake --build "$build" -j4 --target tavoro kvoasm_cmd > /dev/null 2>&1
fi
tavoro="$(realpath "$build/tavoro")"
game="$(mktemp -d)"
trap 'rm -rf "$game"' EXIT
mkdir -p "$game/run" "$game/config"
chmod 700 "$game/run"
# The watchdog's hash is the CRC-32 of "$watchdog@GLOBAL".
hash=$(python3 -c 'import zlib; print("0x%08X" % zlib.crc32(b"$watchdog@GLOBAL"))')
cat > "$game/start.kvoasm" <<ASM
.entry main
.func "\$init@GLOBAL" init
.func "\$watchdog@GLOBAL" watchdog
init:
  ret
watchdog:
  int 10000
  bcallv wait 1
  bcallv system_end 0
  ret
main:
  int $hash
  bcallv thread_begin 1
  bcall wait_key_bits 0
  pop
  bcallv system_end 0
  ret
ASM
"$build/kvoasm" "$game/start.kvoasm" -o "$game/start.kvo"
printf 'TITLEBAR Idle|measure\n' > "$game/tavoro.env"
cat > "$game/measure.sh" <<SH
#!/usr/bin/env bash
export XDG_CONFIG_HOME="$game/config" XDG_RUNTIME_DIR="$game/run"
"$tavoro" "$game" &
pid=\$!
tick=\$(getconf CLK_TCK)
sleep 2
a=\$(awk '{print \$14+\$15}' /proc/\$pid/stat)
sleep 7
b=\$(awk '{print \$14+\$15}' /proc/\$pid/stat)
wait \$pid
echo "\$1: \$(( (b - a) * 1000 / tick )) ms of CPU in 7 s = \$(awk "BEGIN{printf \"%.2f\", (\$b - \$a) * 100 / (\$tick * 7)}") % of one core"
SH
chmod +x "$game/measure.sh"
SDL_VIDEODRIVER=dummy "$game/measure.sh" headless
if command -v xvfb-run > /dev/null; then
  env -u SDL_VIDEODRIVER xvfb-run -a -s "-screen 0 1280x800x24" "$game/measure.sh" "window (Xvfb)"
fi
