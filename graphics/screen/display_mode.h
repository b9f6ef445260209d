// Display modes and full screen. The game is drawn for a base size; this
// module decides where that picture goes: in a window, scaled uniformly and
// centred in the client area, or in full screen at a display mode found
// among the modes the display offers, placed by one of five fit modes. It
// owns the switch between the two (the toggle key, Alt+Enter, maximising,
// minimising, focus loss), the window sizes of both states and the snapping
// of a resizable window, and hands placement and scale to the presentation.
//
// Full screen covers the display without changing the monitor's mode: the
// chosen mode's size is shown scaled to the display by the platform window,
// so the game sees exactly the mode it asked for.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "shell/window.h"

struct DisplayMode {
  int32_t width = 0, height = 0;
  int32_t bits = 0;
  int32_t refresh = 0;
};

// ---- the search and the fit, as pure functions ---------------------------------

// 0 up to 135:100, 1 up to 174:100, 2 from 175:100 (width * 100 / height).
int AspectClass(int32_t width, int32_t height);

struct ModeChoice {
  bool found = false;
  int32_t width = 0, height = 0;  // the request itself when nothing was found
};
// For each aspect class of the preference row (0: 0; 1: 1, 2, 0; 2: 2, 1, 0)
// the smallest mode of at least 15 bits that is at least width x height.
ModeChoice SearchDisplayModes(std::span<const DisplayMode> modes, int32_t width, int32_t height,
                              int preference);
// With scale-down mode 1 (or 2) a search that finds nothing is made again
// for 1024 x 576 (800 x 450).
ModeChoice SearchWithScaleDown(std::span<const DisplayMode> modes, int32_t width, int32_t height,
                               int preference, int scale_down);

struct FitInput {
  int32_t base_width = 0, base_height = 0;
  int32_t mode_width = 0, mode_height = 0;  // the full-screen mode
  int32_t best_width = 0, best_height = 0;  // the searched mode
  int fit_mode = 0;
  bool full_screen = false;
  bool minimized = false;
  int32_t client_width = 0, client_height = 0;  // without the status allowance
};
struct FitPlacement {
  bool apply = true;            // false: the fit mode changes nothing
  int32_t width = 0, height = 0;  // the size given to the presentation scale
  double x_scale = 1.0, y_scale = 1.0;
  int32_t origin_x = 0, origin_y = 0;
};
FitPlacement ComputeFit(const FitInput& in);

// ---- state --------------------------------------------------------------------

struct DisplayModeState {
  int32_t base_width = 640, base_height = 480;
  int32_t mode_width = 960, mode_height = 600;
  int32_t best_width = 0, best_height = 0;  // 0: not searched
  int mode_found = 0;
  int aspect_preference = 0;
  int32_t refresh = 0, depth = 0;
  int fit_mode = 0;
  int scale_down = 0;
  int resizable = 0;
  int full_screen = 0;
  int reapply = 0;
  int busy = 0;
  uint32_t toggle_key = 0x73;  // F4
  uint32_t last_toggle = 0;
  bool toggled_once = false;
  platform::Point saved_position;  // before entering full screen
  int32_t status_allowance = 0;
  int32_t extra_frame = 0;
  // The last windowed fit: presentation size and origin.
  int32_t last_fit_width = -1, last_fit_height = -1, last_fit_x = -1, last_fit_y = -1;
};
const DisplayModeState& GetDisplayModeState();

// ---- interfaces ------------------------------------------------------------------

// The base size and the status allowance; the full-screen mode is searched
// for it (unless one was forced) and the window's sizes are measured again.
void SetScreenSize(int32_t base_width, int32_t base_height, int status_bar);
int32_t FindFullScreenWidth(int32_t width, int32_t height);
int32_t FindFullScreenHeight(int32_t width, int32_t height);
// The cached mode, searched once with the scale-down fallbacks.
int32_t GetFullScreenWidth(int32_t width, int32_t height);
int32_t GetFullScreenHeight(int32_t width, int32_t height);

// Enters (1) or leaves (0) full screen; the busy count after the call (a
// call made while one runs changes nothing and returns it nonzero).
int SetFullScreen(int on);
// Lays the window out again for the state it is in.
void ApplyScreenMode();
int IsFullScreen();

void SetScreenToggleKey(uint32_t vk);
// Called with -1 when full screen is left; while one is set, full screen
// puts the window on top of the others.
void SetLeaveFullScreenHook(void (*hook)(int state));
auto GetLeaveFullScreenHook() -> void (*)(int state);
// Called instead of the action of a toggle by key, Alt+Enter, maximising or
// focus loss: the first while in full screen, the second while windowed.
void SetFullScreenToggleHook(void (*hook)());
void SetWindowToggleHook(void (*hook)());
auto GetFullScreenToggleHook() -> void (*)();
auto GetWindowToggleHook() -> void (*)();
// The movie window follows the picture after every size or place change.
void SetMovieRepositionHook(void (*hook)());
auto GetMovieRepositionHook() -> void (*)();
void SetAspectPreference(int preference);
void SetFullScreenWidth(int32_t width);  // 0: search again
void SetFullScreenHeight(int32_t height);
void SetFullScreenDepth(int32_t refresh, int32_t bits);
void SetFitMode(int mode);
void SetScaleDownMode(int mode);
void SetWindowResizable(int on);
// The full-screen menu bar's height, when the game is smaller than the work area.
void UpdateMenuBarHeight();

// The window's sizes for the current base size and mode; registers the hook.
void MeasureWindowFrames();
// The window takes the size of its state (a resizable window keeps its own
// unless forced) and the picture is fitted again.
void LayoutWindow(bool force_size = false);
// Places the picture for a client of cw x ch (status allowance included).
void FitPicture(int32_t cw, int32_t ch, bool minimized = false);
int DisplayModeWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The shell's display entries, the scheduler's full-screen switch, the
// settings' fit mode and the exit's full-screen state.
void InstallDisplayModeHooks();

// Tests: everything back to the start; the hook leaves the chain.
void ResetDisplayModesForTests();
