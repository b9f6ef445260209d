#!/usr/bin/env bash
# Screenshots of the demo's choice scene in a real window under Xvfb
# (1280 x 800, with openbox as the window manager when it is there, else
# none): a hovered choice in the window, full screen with fit mode 0
# (the game's size in the middle of the display's mode) and fit mode 1
# (scaled to the display, letterboxed) with a hovered choice, the menu bar
# shown over the top of the display, and the F5 capture as a PNG.
# Needs xvfb, xdotool and imagemagick.
#   usage: tools/screenshots.sh [BUILD_DIR [OUT_DIR]]   (defaults build, BUILD_DIR/shots)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
out="$(realpath -m "${2:-$build/shots}")"
for tool in xvfb-run xdotool import convert; do
  command -v "$tool" > /dev/null || { echo "screenshots: $tool is missing"; exit 1; }
done
if [[ ! -x "$build/tavoro" || ! -f "$build/demo/choice_scene.kvo" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORO_TESTS=OFF > /dev/null
  cmake --build "$build" -j4 > /dev/null
fi
tavoro="$(realpath "$build/tavoro")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/game"
cp examples/demo/tavoro.env "$build/demo/choice_scene.kvo" "$build"/demo/demo_bg.* "$work/game/"
cat > "$work/start.kvoasm" <<'ASM'
.entry main
.func "$init@GLOBAL" init
init:
  ret
main:
  str "choice_scene"
  bcallv load_library 1
  bcallv system_end 0
  ret
ASM
"$build/kvoasm" "$work/start.kvoasm" -o "$work/game/start.kvo"

# One run: $1 the fit mode, $2 the prefix of its pictures. The choices lie
# at page (170, 208), (170, 256) and (170, 304), each 300 x 36; the window
# shows a 20-pixel menu strip above the page.
cat > "$work/run.sh" <<'RUN'
#!/usr/bin/env bash
set -u
fit="$1" prefix="$2" out="$3" tavoro="$4" work="$5"
export HOME="$work/home-$fit" XDG_CONFIG_HOME="$work/config-$fit" XDG_DATA_HOME="$work/data-$fit"
values="$XDG_CONFIG_HOME/tavoro/registry/user/software/tavoro_system/tavoro_runtime"
mkdir -p "$HOME" "$values"
printf 'FullScreenFit\t1\t%s%%00\n' "$fit" > "$values/%values"
if command -v openbox > /dev/null; then
  openbox > /dev/null 2>&1 &
  sleep 1
fi
"$tavoro" "$work/game" > "$work/log-$fit.txt" 2>&1 &
game=$!
sleep 2.5
window=$(xdotool search --name demo | head -1)
xdotool mousemove --window "$window" 320 $((20 + 274))
sleep 0.6
if [ "$fit" = 0 ]; then
  import -window root "$out/window-hover.png"
  # The second choice taken; full screen, the window again, the capture
  # through its save dialog.
  xdotool click 1
  sleep 0.5
  xdotool key alt+Return
  sleep 1.3
  import -window root "$out/${prefix}.png"
  xdotool key alt+Return
  sleep 0.6
  xdotool key F5
  sleep 0.8
  import -window root "$out/capture-dialog.png"
  xdotool key Return
  sleep 0.5
else
  xdotool key alt+Return
  sleep 1.2
  # Scaled by 800 / 480 from x = 107: the third choice.
  xdotool mousemove $((107 + 320 * 5 / 3)) $((322 * 5 / 3))
  sleep 0.5
  import -window root "$out/${prefix}-hover.png"
  xdotool mousemove 640 2
  sleep 0.6
  import -window root "$out/full-menu-bar.png"
  xdotool mousemove 640 400
fi
wait "$game"
RUN
chmod +x "$work/run.sh"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/run.sh" 0 full-fit0 "$out" "$tavoro" "$work"
xvfb-run -a -s "-screen 0 1280x800x24" "$work/run.sh" 1 full-fit1 "$out" "$tavoro" "$work"
capture=$(find "$work" -name "*.bmp" | head -1)
[ -n "$capture" ] && convert "$capture" "$out/capture.png"
ls "$out"
