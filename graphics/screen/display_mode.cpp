/*
 * Moves the game between its window and full screen and works out where the picture goes in each.
 * A key, Alt+Enter or a window event reaches Toggle, which runs an installed hook or
 * SetFullScreen; entering and leaving both end in LayoutWindow, which sizes the window and has
 * FitPicture pass ComputeFit's answer to the presentation. The state sits in g, where busy,
 * together with g_switching, guards against messages that arrive in the middle of a switch. The
 * searched mode is cached, so the aspect preference and the scale-down mode must be set before
 * SetScreenSize to have an effect on it.
 */
#include "graphics/screen/display_mode.h"

#include <algorithm>
#include <climits>

#include "graphics/screen/present.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/menu.h"
#include "platform/window.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"
#include "shell/startup.h"

namespace {

constexpr uint32_t kToggleDebounceMs = 1000;
constexpr int32_t kNoModeSize = 10000;  // beyond every mode: the search's start
constexpr int kMinModeBits = 15;
// The height of the menu strip and of the status bar's allowance above it.
constexpr int32_t kMenuHeight = 20;
constexpr int32_t kStatusExtra = 10;
constexpr double kSnapLow = 0.93, kSnapHigh = 1.07;

constexpr uint32_t WM_DISPLAYCHANGE = 0x007E;
// A toggle asked for by a key runs once the key's own message is through,
// so the switch (which pumps messages) never sees the rest of the keystroke
// before the window has seen its start; wparam: 1 enter, 0 leave.
constexpr uint32_t kToggleMessage = platform::WM_APP + 0x110;

// Classes tried in order for each preference row.
constexpr int kPreferenceRows[3][3] = {{0, -1, -1}, {1, 2, 0}, {2, 1, 0}};

DisplayModeState g;
bool g_hooked = false;
// Set while the window changes its size for a new layout, which fits the
// picture once at its end.
int g_switching = 0;
// A count rather than a flag, so guards may nest: WM_SIZE is acted on again only when the last of
// them is gone. The destructor lowers it on every way out of a scope.
struct Switching {
  Switching() { ++g_switching; }
  ~Switching() { --g_switching; }
};
void (*g_leave_hook)(int) = nullptr;
void (*g_full_toggle_hook)() = nullptr;
void (*g_window_toggle_hook)() = nullptr;
void (*g_movie_reposition)() = nullptr;

void RepositionMovie() {
  if (g_movie_reposition) g_movie_reposition();
}

// (int) of a double, kept inside 32 bits.
int32_t Trunc(double v) {
  // NaN is the one value unequal to itself and becomes 0. The limits are tested before the cast
  // because converting a double outside the int32_t range is undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

std::vector<DisplayMode> Modes() {
  std::vector<DisplayMode> modes;
  for (const platform::DisplayModeInfo& m : platform::ListDisplayModes())
    modes.push_back({m.width, m.height, m.bits, m.refresh});
  return modes;
}

ModeChoice Search(int32_t w, int32_t h) {
  std::vector<DisplayMode> modes = Modes();
  ModeChoice c = SearchWithScaleDown(modes, w, h, g.aspect_preference, g.scale_down);
  g.mode_found = c.found ? 1 : 0;
  return c;
}

// The client size at scale 1. A 640 x 480 game with a status bar gets 640 x 510, the allowance
// being 20 + 10.
platform::Size WindowedClient() {
  // A script's screen_size may ask for any height; the sum stays inside 32 bits.
  const int64_t h = int64_t(g.base_height) + g.status_allowance + g.extra_frame;
  return {g.base_width, int32_t(std::clamp<int64_t>(h, INT32_MIN, INT32_MAX))};
}

// Without this, returning from full screen to the same window size would look like no change to
// FitPicture, and the full-screen scale would stay in force.
void ForgetWindowedFit() { g.last_fit_width = g.last_fit_height = g.last_fit_x = g.last_fit_y = -1; }

// A mode of that size (and depth and rate, when given) among those listed.
bool ModeListed(const std::vector<DisplayMode>& modes, int32_t w, int32_t h, int32_t bits,
                int32_t refresh) {
  // Zero bits or refresh in the request accepts any value. A listed refresh of 0 gives no rate to
  // compare, so it passes as well.
  for (const DisplayMode& m : modes) {
    if (m.width != w || m.height != h) continue;
    if (bits != 0 && m.bits != bits) continue;
    if (refresh != 0 && m.refresh != 0 && m.refresh != refresh) continue;
    return true;
  }
  return false;
}

// The configured mode, then 24, 32 and 16 bits, then the size alone; each
// is tested against the display's list before the window takes it.
bool ChangeDisplayMode(WindowHandle w) {
  const std::vector<DisplayMode> modes = Modes();
  auto take = [&](int32_t width, int32_t height, int32_t bits, int32_t refresh) {
    if (!ModeListed(modes, width, height, bits, refresh)) return false;
    // Held during the platform call, because the caller sets full_screen only afterwards and a
    // WM_SIZE handled now would fit the picture as windowed.
    Switching s;
    return platform::SetWindowFullScreen(w, true, width, height);
  };
  // With a refresh rate set, the exact combination is tried at the mode size. Without one, a depth
  // of 16, 24 or 32 is tried at the searched size; any other depth goes straight to the loop.
  if (g.refresh != 0) {
    if (take(g.mode_width, g.mode_height, g.depth, g.refresh)) return true;
  } else if (g.depth == 16 || g.depth == 24 || g.depth == 32) {
    if (take(g.best_width, g.best_height, g.depth, 0)) return true;
  }
  for (int32_t bits : {24, 32, 16})
    if (take(g.mode_width, g.mode_height, bits, 0)) return true;
  return take(g.mode_width, g.mode_height, 0, 0);
}

// A toggle by key, Alt+Enter, maximising or focus loss: at most one a second;
// the installed toggle hook of the state runs in place of the action.
void Toggle(int action) {
  const uint32_t now = platform::TimeGetTime();
  // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFF00 to 0x100 is 512 ms,
  // still too soon. toggled_once lets the first toggle through however low the clock reads.
  if (g.toggled_once && now - g.last_toggle < kToggleDebounceMs) return;
  g.toggled_once = true;
  g.last_toggle = now;
  // Picked by the present state, not by action, so a hook runs even for action -1.
  void (*hook)() = g.full_screen ? g_full_toggle_hook : g_window_toggle_hook;
  if (hook) {
    hook();
    return;
  }
  // An action of -1 switches nothing. A toggle that arrives while SetFullScreen runs is dropped,
  // not queued.
  if (action >= 0 && g.busy == 0) SetFullScreen(action);
}

void EnterDisplayMode(WindowHandle w) {
  // With reapply set the switch below is skipped, and only the topmost state and the layout are
  // renewed.
  if (g.full_screen && !g.reapply) return;
  // Done only while a leave hook is set, since that hook is what takes the window down again, both
  // on leaving and when the switch fails.
  if (g_leave_hook) platform::SetWindowTopMost(w, true);
  if (!g.reapply) {
    // Read before the switch, while the window still stands at its desktop place. The failure path
    // here and LeaveDisplayMode both use it.
    g.saved_position = platform::GetWindowPosition(w);
    ImeDisable();
    if (ChangeDisplayMode(w)) {
      g.full_screen = 1;
      SetMenuBarAutoHide(1);
    } else {
      platform::SetWindowPosition(w, g.saved_position.x, g.saved_position.y);
      g.full_screen = 0;
      SetMenuBarAutoHide(0);
      // The window stays a window, so it is no longer kept above the others.
      if (g_leave_hook) g_leave_hook(-1);
    }
  }
  LayoutWindow();
}

void LeaveDisplayMode(WindowHandle w) {
  if (!g.full_screen && !g.reapply) return;
  if (g_leave_hook) g_leave_hook(-1);
  if (!g.reapply) {
    Switching s;
    // The saved position is applied here only when the platform call fails. full_screen is cleared
    // either way, so LayoutWindow takes its windowed branch.
    if (!platform::SetWindowFullScreen(w, false, 0, 0))
      platform::SetWindowPosition(w, g.saved_position.x, g.saved_position.y);
    ImeDisable();
    g.full_screen = 0;
    SetMenuBarAutoHide(0);
  }
  LayoutWindow();
}

}  // namespace

void LayoutWindow(bool force_size) {
  WindowHandle w = GetMainWindow();
  if (!w) return;
  {
    // The sizes set in this block cause WM_SIZE messages that are to be ignored; the picture is
    // fitted once, after the block, from the client size the window really got.
    Switching s;
    if (g.full_screen) {
      platform::SetWindowFullScreen(w, true, g.mode_width, g.mode_height);
      platform::ShowFullScreenMenuStrip(w, IsMenuBarShown() != 0);
    } else {
      platform::Size want = WindowedClient();
      const platform::Size now = platform::GetClientSize(w);
      // A resizable window keeps its present size, unless it has no area yet or the caller forces
      // the base size.
      if (g.resizable && !force_size && now.width > 0 && now.height > 0) want = now;
      platform::SetClientSize(w, want.width, want.height);
    }
  }
  const platform::Size c = platform::GetClientSize(w);
  FitPicture(c.width, c.height, platform::IsWindowMinimized(w));
  RepositionMovie();
}

namespace {

// A resizable window let go near its own size snaps to it; a fixed one
// always goes back. True when the size was changed (the new WM_SIZE fits).
bool SnapWindowSize(WindowHandle w, int32_t cw, int32_t ch) {
  const platform::Size want = WindowedClient();
  if (cw == want.width && ch == want.height) return false;
  if (g.resizable) {
    // Both ratios must be close. For a 640 x 480 game, 660 x 490 gives 1.03 and 1.02 and snaps;
    // 700 x 490 gives 1.09 and is left alone.
    const double rx = double(cw) / want.width, ry = double(ch) / want.height;
    if (rx < kSnapLow || rx > kSnapHigh || ry < kSnapLow || ry > kSnapHigh) return false;
  }
  // Made without a Switching guard, so that the resulting WM_SIZE is handled. It carries the
  // wanted size, stops at the first test above and goes on to the fit.
  platform::SetClientSize(w, want.width, want.height);
  return true;
}

// The bar that full screen shows at the top of the display.
int32_t MenuBarHeight() {
  const int32_t h = platform::FullScreenMenuStripHeight(GetMainWindow());
  return h > 0 ? h : kMenuHeight;
}

void LeaveHook(int state) {
  if (GetShellHooks().set_top_most) GetShellHooks().set_top_most(state);
}

}  // namespace

// ---- the search and the fit ---------------------------------------------------

int AspectClass(int32_t width, int32_t height) {
  if (height <= 0) return 0;
  // The division drops the fraction: 1280 x 1024 gives 125, 1280 x 800 gives 160 and 1366 x 768
  // gives 177, which are classes 0, 1 and 2.
  const uint64_t r = uint64_t(uint32_t(width)) * 100 / uint32_t(height);
  return r <= 135 ? 0 : r < 175 ? 1 : 2;
}

ModeChoice SearchDisplayModes(std::span<const DisplayMode> modes, int32_t width, int32_t height,
                              int preference) {
  // A preference outside 0 to 2 uses row 0. A -1 in the row ends the search early.
  const int* row = kPreferenceRows[preference >= 0 && preference <= 2 ? preference : 0];
  for (int i = 0; i < 3 && row[i] >= 0; ++i) {
    int32_t best_w = kNoModeSize, best_h = kNoModeSize;
    bool have = false;
    for (const DisplayMode& m : modes) {
      if (m.bits < kMinModeBits || AspectClass(m.width, m.height) != row[i]) continue;
      if (m.width < width || m.height < height) continue;
      // A mode replaces the best one only if neither side is larger. For 640 x 480 and the list
      // 1024 x 768, 800 x 600, 1280 x 960, the best goes from the first to the second and stays
      // there.
      if (m.width > best_w || m.height > best_h) continue;
      best_w = m.width;
      best_h = m.height;
      have = true;
    }
    // A later class is looked at only when this one had nothing, even if it holds a closer size.
    if (have) return {true, best_w, best_h};
  }
  return {false, width, height};
}

ModeChoice SearchWithScaleDown(std::span<const DisplayMode> modes, int32_t width, int32_t height,
                               int preference, int scale_down) {
  ModeChoice c = SearchDisplayModes(modes, width, height, preference);
  if (c.found) return c;
  // The fallback size is again a minimum. If this search fails too, its own size comes back with
  // found false, not the size first asked for.
  if (scale_down == 1) return SearchDisplayModes(modes, 1024, 576, preference);
  if (scale_down == 2) return SearchDisplayModes(modes, 800, 450, preference);
  return c;
}

FitPlacement ComputeFit(const FitInput& in) {
  FitPlacement p;
  const int32_t bw = in.base_width, bh = in.base_height;
  // Both sides are divisors below, so an empty base size ends here.
  if (bw <= 0 || bh <= 0) {
    p.apply = false;
    return p;
  }
  // A minimised window has no useful client size, so the unscaled picture is centred in the
  // full-screen mode, for a windowed game as well.
  if (in.minimized) {
    p.width = bw;
    p.height = bh;
    p.origin_x = (in.mode_width - bw) / 2;
    p.origin_y = (in.mode_height - bh) / 2;
    return p;
  }
  if (!in.full_screen) {
    // The smaller ratio keeps the whole picture visible. 640 x 480 in a client of 1000 x 600 has
    // ratios 1.5625 and 1.25, so it becomes 800 x 600 at x 100, y 0.
    const double d = std::min(double(in.client_width) / bw, double(in.client_height) / bh);
    p.width = Trunc(bw * d);
    p.height = Trunc(bh * d);
    p.x_scale = p.y_scale = d;
    p.origin_x = (in.client_width - p.width) / 2;
    p.origin_y = (in.client_height - p.height) / 2;
    return p;
  }
  const double u = double(in.best_width) / bw, a = double(in.best_height) / bh;
  const double b = std::min(u, a);
  // A mode narrower than the game, as a scale-down search can give, overrides the chosen fit mode,
  // because only mode 1 can shrink the width.
  int mode = in.mode_width < bw ? 1 : in.fit_mode;
  int32_t shown = bh;  // the picture's height on the screen
  switch (mode) {
    case 0:
      p.width = bw;
      p.height = bh;
      break;
    case 1:
      p.width = Trunc(bw * b);
      p.height = shown = Trunc(bh * b);
      p.x_scale = p.y_scale = b;
      break;
    case 2: {
      // The buffer is taller than the picture; its rows below stay black.
      const double e = bw == 1024 ? 1.3 : 1.2;
      p.width = bw;
      // With 480 rows and a factor of 1.2, 576 rows are shown and the buffer gets 691.
      shown = Trunc(bh * e);
      p.height = Trunc(shown * e);
      p.y_scale = e;
      break;
    }
    case 3:
      p.width = bw;
      // 640 x 480 in a mode of 960 x 600 has a = 1.25: 600 rows are shown and the buffer height is
      // 750.
      shown = Trunc(bh * a);
      p.height = Trunc(shown * a);
      p.y_scale = a;
      break;
    case 4:
      // Widened by 1.05 and filling the height, centred like the others.
      p.width = Trunc(bw * 1.05);
      shown = Trunc(bh * a);
      p.height = Trunc(shown * a);
      p.x_scale = 1.05;
      p.y_scale = a;
      break;
    default: p.apply = false; return p;
  }
  p.origin_x = (in.mode_width - p.width) / 2;
  // Centred by the visible rows. In the mode 3 example of 600 rows this gives 0, where the buffer
  // height of 750 would give -75.
  p.origin_y = (in.mode_height - shown) / 2;
  return p;
}

// ---- state ------------------------------------------------------------------------

const DisplayModeState& GetDisplayModeState() { return g; }

void SetScreenSize(int32_t base_width, int32_t base_height, int status_bar) {
  g.status_allowance = status_bar ? kMenuHeight + kStatusExtra : 0;
  g.extra_frame = 0;  // the desktop draws the frame outside the client area
  SetMenuBarHeight(MenuBarHeight());
  g.base_width = base_width;
  g.base_height = base_height;
  // Both calls return the cached size if there is one, so a new base size alone does not start a
  // new search; setting the cached width and height to 0 does.
  g.mode_width = GetFullScreenWidth(base_width, base_height);
  g.mode_height = GetFullScreenHeight(base_width, base_height);
  MeasureWindowFrames();
  PumpMessages();
  if (WindowHandle w = GetMainWindow()) platform::InvalidateWindowRect(w, nullptr);
  PumpMessages();
}

int32_t FindFullScreenWidth(int32_t width, int32_t height) { return Search(width, height).width; }
int32_t FindFullScreenHeight(int32_t width, int32_t height) { return Search(width, height).height; }

int32_t GetFullScreenWidth(int32_t width, int32_t height) {
  // Width and height are cached apart, so one can be forced while the other is still searched for.
  if (g.best_width == 0) g.best_width = FindFullScreenWidth(width, height);
  return g.best_width;
}

int32_t GetFullScreenHeight(int32_t width, int32_t height) {
  if (g.best_height == 0) g.best_height = FindFullScreenHeight(width, height);
  return g.best_height;
}

int SetFullScreen(int on) {
  // The message pumping and window calls below can bring in another request while this one runs;
  // it is turned away here.
  if (g.busy) return g.busy;
  ++g.busy;
  MeasureWindowFrames();
  PumpMessages();
  if (WindowHandle w = GetMainWindow()) {
    if (on) EnterDisplayMode(w);
    else LeaveDisplayMode(w);
  }
  // Cleared whichever way the call went, or the next real switch would only lay the window out.
  g.reapply = 0;
  PumpMessages();
  return --g.busy;
}

void ApplyScreenMode() {
  if (g.busy) return;
  // SetFullScreen is given the state it already has; reapply is what carries it past the early
  // return in EnterDisplayMode or LeaveDisplayMode.
  g.reapply = 1;
  SetFullScreen(g.full_screen);
}

int IsFullScreen() { return g.full_screen; }

void SetScreenToggleKey(uint32_t vk) { g.toggle_key = vk; }
void SetLeaveFullScreenHook(void (*hook)(int state)) { g_leave_hook = hook; }
auto GetLeaveFullScreenHook() -> void (*)(int state) { return g_leave_hook; }
void SetFullScreenToggleHook(void (*hook)()) { g_full_toggle_hook = hook; }
auto GetFullScreenToggleHook() -> void (*)() { return g_full_toggle_hook; }
void SetWindowToggleHook(void (*hook)()) { g_window_toggle_hook = hook; }
auto GetWindowToggleHook() -> void (*)() { return g_window_toggle_hook; }
void SetMovieRepositionHook(void (*hook)()) { g_movie_reposition = hook; }
auto GetMovieRepositionHook() -> void (*)() { return g_movie_reposition; }
void SetAspectPreference(int preference) { g.aspect_preference = preference; }
void SetFullScreenWidth(int32_t width) { g.best_width = width; }
void SetFullScreenHeight(int32_t height) { g.best_height = height; }
void SetFullScreenDepth(int32_t refresh, int32_t bits) {
  g.refresh = refresh;
  g.depth = bits;
}
void SetFitMode(int mode) { g.fit_mode = mode; }
void SetScaleDownMode(int mode) { g.scale_down = mode; }
void SetWindowResizable(int on) { g.resizable = on; }

void UpdateMenuBarHeight() {
  if (g.base_height < platform::GetWorkArea().height) SetMenuBarHeight(MenuBarHeight());
}

void MeasureWindowFrames() {
  // The hook is registered once, while the minimum size below is set on each call because the base
  // size may have changed.
  if (!g_hooked) {
    AddWindowHook(DisplayModeWndProc);
    g_hooked = true;
  }
  WindowHandle w = GetMainWindow();
  if (!w || !g.resizable) return;
  // 640 x 480 gives 133 and a minimum height of 440; 1280 x 720 gives 177 and 340.
  const bool wide = g.base_height > 0 && int64_t(g.base_width) * 100 / g.base_height > 135;
  platform::SetWindowMinimumSize(w, 560, wide ? 340 : 440);
}

void FitPicture(int32_t cw, int32_t ch, bool minimized) {
  FitInput in;
  in.base_width = g.base_width;
  in.base_height = g.base_height;
  in.mode_width = g.mode_width;
  in.mode_height = g.mode_height;
  in.fit_mode = g.fit_mode;
  in.full_screen = g.full_screen != 0;
  in.minimized = minimized;
  in.client_width = cw;
  in.client_height = ch - g.status_allowance;
  if (in.full_screen && !in.minimized) {
    in.best_width = GetFullScreenWidth(g.base_width, g.base_height);
    in.best_height = GetFullScreenHeight(g.base_width, g.base_height);
  }
  const FitPlacement p = ComputeFit(in);
  if (!p.apply) return;
  if (!in.full_screen && !in.minimized) {
    // An unchanged fit stops here, which spares SetScreenScale from dropping and rebuilding its
    // scale buffer.
    if (p.width == g.last_fit_width && p.height == g.last_fit_height && p.origin_x == g.last_fit_x &&
        p.origin_y == g.last_fit_y)
      return;
    g.last_fit_width = p.width;
    g.last_fit_height = p.height;
    g.last_fit_x = p.origin_x;
    g.last_fit_y = p.origin_y;
  } else {
    // Any other placement makes the next windowed fit apply again.
    ForgetWindowedFit();
  }
  // The scale must go first: SetScreenScale sets the origin to 0, 0, so the reverse order would
  // lose the centring.
  SetScreenScale(p.width, p.height, p.x_scale, p.y_scale);
  SetScreenOrigin(p.origin_x, p.origin_y);
}

int DisplayModeWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  switch (msg) {
    case platform::WM_SIZE: {
      const int32_t cw = int32_t(uint32_t(lparam) & 0xFFFF), ch = int32_t((uint32_t(lparam) >> 16) & 0xFFFF);
      if (g_switching) {
        SetHookResult(0);
        return 1;
      }
      if (wparam == platform::SIZE_MINIMIZED) {
        if (g.full_screen) Toggle(0);
      } else if (wparam == platform::SIZE_MAXIMIZED) {
        // Maximising is taken as a request for full screen, so the window first goes back to its
        // normal size. Already in full screen, the -1 makes Toggle switch nothing.
        platform::RestoreWindow(window);
        Toggle(g.full_screen ? -1 : 1);
        SetHookResult(0);
        return 1;
      } else if (!g.full_screen && SnapWindowSize(window, cw, ch)) {
        SetHookResult(0);
        return 1;
      }
      FitPicture(cw, ch, wparam == platform::SIZE_MINIMIZED);
      RepositionMovie();
      SetHookResult(0);
      return 1;
    }
    case platform::WM_MOVE: RepositionMovie(); return 0;
    case platform::WM_KEYDOWN:
      // The target state is fixed when the key arrives, not when the posted message is handled.
      if (wparam == g.toggle_key) platform::PostMessage(window, kToggleMessage, g.full_screen ? 0 : 1, 0);
      return 0;
    case platform::WM_SYSKEYDOWN:
      if (wparam == platform::VK_RETURN) platform::PostMessage(window, kToggleMessage, g.full_screen ? 0 : 1, 0);
      return 0;
    case kToggleMessage:
      Toggle(int(wparam));
      return 0;
    default: break;
  }
  if (!g.full_screen) return 0;
  switch (msg) {
    case platform::WM_KILLFOCUS:
      if (!IsMoviePlaying() && !platform::IsForegroundWindow(window)) Toggle(0);
      return 0;
    case WM_DISPLAYCHANGE:
      // Someone else changed the display: the game is a window again.
      ImeDisable();
      // Cleared before the window call, so a WM_SIZE sent during that call is handled as windowed.
      g.full_screen = 0;
      SetMenuBarAutoHide(0);
      platform::SetWindowFullScreen(window, false, 0, 0);
      return 0;
    case platform::WM_SYSCOMMAND:
      // Windows uses the low four bits of this wparam internally, so they are masked off before
      // the comparison.
      if ((wparam & 0xFFF0) == platform::SC_KEYMENU) ShowMenuBar(1);
      return 0;
    case platform::WM_MENUSELECT:
      if (((wparam >> 16) & 0xFFFF) == platform::kMenuClosed && lparam == 0) ShowMenuBar(0);
      return 0;
    default: return 0;
  }
}

void InstallDisplayModeHooks() {
  ShellHooks& s = GetShellHooks();
  s.set_window_resizable = SetWindowResizable;
  s.set_scale_down_mode = SetScaleDownMode;
  s.set_aspect_preference = SetAspectPreference;
  s.set_full_screen_width = [](int width) { SetFullScreenWidth(width); };
  s.set_full_screen_height = [](int height) { SetFullScreenHeight(height); };
  s.set_screen_size = [](int width, int height, int status_bar) { SetScreenSize(width, height, status_bar); };
  s.set_full_screen_depth = [](int freq, int bits) { SetFullScreenDepth(freq, bits); };
  s.apply_screen_mode = ApplyScreenMode;
  s.set_full_screen = SetFullScreen;
  s.update_menu_bar_height = UpdateMenuBarHeight;
  s.set_screen_toggle_key = SetScreenToggleKey;
  s.install_screen_toggle_hooks = [] {
    // From here on a toggle no longer switches at once: Toggle calls one of these two, and each
    // requests the opposite of the state it is installed for.
    SetFullScreenToggleHook([] { RequestScreenMode(0); });
    SetWindowToggleHook([] { RequestScreenMode(1); });
  };
  SchedulerHooks& h = Hooks();
  h.is_full_screen = [] { return IsFullScreen() != 0; };
  h.set_full_screen = SetFullScreen;
  GetSettingsHooks().set_fit_mode = SetFitMode;
  RegistryHooks().is_full_screen = [] { return IsFullScreen() != 0; };
  // Wrapped because LayoutWindow takes a bool and the hook takes nothing. ChangeMenuBar calls it
  // after each change of the bar.
  SetMenuBarLayoutHook([] { LayoutWindow(); });
  SetMenuBarOverlay(1);  // the full-screen strip lies over the picture
  SetLeaveFullScreenHook(LeaveHook);
}

void ResetDisplayModesForTests() {
  if (g_hooked) RemoveWindowHook(DisplayModeWndProc);
  g = DisplayModeState{};
  g_hooked = false;
  g_switching = 0;
  g_leave_hook = nullptr;
  g_full_toggle_hook = nullptr;
  g_window_toggle_hook = nullptr;
}
