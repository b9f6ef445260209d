// The display modes the primary display offers and its work area. Full
// screen never changes the monitor's mode (see SetWindowFullScreen in
// platform/window.h): a mode listed here is a size the game may be shown at,
// scaled to the display.
//
// Real backend: SDL's list of display modes. Headless (or before SDL's video
// is up): a list that tests set, by default 1920 x 1080, 1280 x 720,
// 1024 x 768, 800 x 600 and 640 x 480 at 32 bits and 60 Hz. Main thread only.
#pragma once
#include <vector>

namespace platform {

struct DisplayModeInfo {
  int width = 0, height = 0;
  int bits = 0;     // per pixel
  int refresh = 0;  // Hz; 0 when the display does not say
};

// In the display's order (largest first on most systems).
std::vector<DisplayModeInfo> ListDisplayModes();

// Headless: the modes ListDisplayModes gives from now on; an empty list
// gives the default list back.
void SetHeadlessDisplayModes(std::vector<DisplayModeInfo> modes);

// The part of the primary display that windows may use (without panels and
// docks), in screen pixels. Headless: the whole 1920 x 1080 display.
struct WorkArea {
  int x = 0, y = 0, width = 1920, height = 1080;
};
WorkArea GetWorkArea();

}  // namespace platform
