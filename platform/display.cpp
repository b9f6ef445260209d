/*
 * Answers display queries from SDL once its video subsystem is up, and otherwise from a
 * replaceable list and fixed defaults; both queries check AskSdl on each call, so the source can
 * change between calls.
 */
#include "platform/display.h"

#include <SDL.h>

#include "platform/ui.h"

namespace platform {

namespace {

const std::vector<DisplayModeInfo> kDefaultModes = {
    {1920, 1080, 32, 60}, {1280, 720, 32, 60}, {1024, 768, 32, 60},
    {800, 600, 32, 60},   {640, 480, 32, 60},
};

// Copied from kDefaultModes during static initialization, so it must stay defined below it.
std::vector<DisplayModeInfo> g_headless_modes = kDefaultModes;

bool AskSdl() { return !IsHeadless() && SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

std::vector<DisplayModeInfo> ListDisplayModes() {
  if (!AskSdl()) return g_headless_modes;
  std::vector<DisplayModeInfo> modes;
  // SDL returns a negative count on error, which skips the loop and leaves the desktop mode below
  // as the fallback.
  const int n = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < n; ++i) {
    SDL_DisplayMode m{};
    if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
    modes.push_back({m.w, m.h, int(SDL_BITSPERPIXEL(m.format)), m.refresh_rate});
  }
  // A display that lists nothing still has the mode it shows.
  SDL_DisplayMode desktop{};
  if (modes.empty() && SDL_GetDesktopDisplayMode(0, &desktop) == 0)
    modes.push_back({desktop.w, desktop.h, int(SDL_BITSPERPIXEL(desktop.format)), desktop.refresh_rate});
  return modes;
}

void SetHeadlessDisplayModes(std::vector<DisplayModeInfo> modes) {
  g_headless_modes = modes.empty() ? kDefaultModes : std::move(modes);
}

WorkArea GetWorkArea() {
  WorkArea a;
  if (!AskSdl()) return a;
  SDL_Rect r{};
  // On failure or an empty rectangle the struct's defaults stand, 1920 x 1080 at 0, 0.
  if (SDL_GetDisplayUsableBounds(0, &r) == 0 && r.w > 0 && r.h > 0) a = {r.x, r.y, r.w, r.h};
  return a;
}

}  // namespace platform
