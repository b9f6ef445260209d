// Presentation: which page the main window shows and where. The picture is
// the display page placed at an origin plus a shake offset, in a
// presentation size with two scale factors; in full screen an automatically
// shown menu bar pushes it up by its height. Changed page rectangles become
// window invalidations, and the paint hook copies the display page (or, at a
// scale other than 1.0, a rescaled copy of it) into the window with black
// bars around it. The mouse code converts between page and window
// coordinates here.
//
// window x = origin x + shake x + page x * x scale
// window y = origin y + shake y - menu-bar offset + page y * y scale
//
// Main thread only.
#pragma once
#include <cstdint>

#include "graphics/page/page.h"
#include "shell/window.h"

// The rescale copy is kept in cells of a 16 x 9 grid over the display page.
constexpr int kPaintGridColumns = 16;
constexpr int kPaintGridRows = 9;

struct PresentationState {
  PageId display = kNoPage;
  int32_t width = 0, height = 0;  // the display page's size as last taken
  int32_t present_width = 800, present_height = 600;
  int32_t origin_x = 0, origin_y = 0;
  int32_t shake_x = 0, shake_y = 0;
  double x_scale = 1.0, y_scale = 1.0;
  // 24-bit page of the presentation size while a scale is not 1.0.
  PageId scale_buffer = kNoPage;
  // 1: the cell's rescaled copy is out of date.
  uint8_t grid[kPaintGridRows][kPaintGridColumns] = {};
  int32_t menu_auto_hide = 0;
  int32_t menu_shown = 0;
  int32_t menu_offset = 0;  // the bar height while shown, else 0
  int32_t menu_height = 0;
  int32_t repaint_pending = 0;  // systems that lose covered window areas
  int32_t movie_playing = 0;
};
const PresentationState& GetPresentationState();

// ---- the display page ---------------------------------------------------------

// The first call installs the paint hook in the window chain and takes the
// recomposed tiles of the compositor. kNoPage (or a page that is not live)
// shows nothing and releases the scale buffer. A page of the size already
// shown keeps the placement; any other size goes back to 1:1 at the window
// origin and repaints everything.
void SetDisplayPage(PageId page);
PageId GetDisplayPage();
// Black, without marking anything dirty.
void ClearDisplayPage();

// ---- placement ------------------------------------------------------------------

// Presentation size and scales; a scale other than 1.0 makes a new scale
// buffer. Leaves the origin at (0, 0).
void SetScreenScale(int32_t width, int32_t height, double x_scale, double y_scale);
void SetScreenOrigin(int32_t x, int32_t y);
// Nothing without a display page. Clears the shake, repaints the window, and
// ends as SetScreenScale does (origin (0, 0)). A scale of -1.0 blanks the
// picture: the scale buffer stays black.
void SetPresentation(int32_t x, int32_t y, int32_t width, int32_t height, double x_scale,
                     double y_scale);
void SetScreenShake(int32_t x, int32_t y);
void ResetScreenShake();

// ---- invalidation and painting ---------------------------------------------------

// A display-page rectangle (nullptr: the whole page) to repaint; nothing
// without a display page.
void InvalidateScreenRect(const Rect* rect);
// The window hook; it handles nothing, so the result is always 0.
int PaintScreen(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
// Called at the start of every paint, so that a movie window's area is left
// out of it.
void SetMovieValidateHook(void (*hook)(WindowHandle window));
auto GetMovieValidateHook() -> void (*)(WindowHandle window);
// Called before every paint ends, so that a movie's picture lies over the
// game's where the paint covered it.
void SetMovieOverlayHook(void (*hook)(WindowHandle window));
auto GetMovieOverlayHook() -> void (*)(WindowHandle window);

// ---- coordinates (truncated toward zero) -----------------------------------------

int32_t PageToWindowX(int32_t x);
int32_t PageToWindowY(int32_t y);
int32_t WindowToPageX(int32_t x);
int32_t WindowToPageY(int32_t y);
// 1 inside the client area when the picture is centred in it: 0 <= x <=
// presentation width + 2 * (origin x + shake x), and likewise for y.
int IsInScreen(int32_t x, int32_t y);
// The part of the display page that a negative offset has not pushed out
// of the window at the left or top.
void GetVisiblePageRect(Rect& out);

// ---- full-screen menu bar ---------------------------------------------------------

// Also hides the bar.
void SetMenuBarAutoHide(int on);
int GetMenuBarAutoHide();
int IsMenuBarShown();
// Only while auto-hide is on; a change re-lays out the window.
void ShowMenuBar(int show);
// Each due frame in full screen, with the cursor in screen coordinates: the
// bar shows when the cursor reaches the top three rows and hides once it is
// below the bar.
void TrackMenuBar(int32_t x, int32_t y);
// Positive heights only.
void SetMenuBarHeight(int32_t height);
// Where the shown bar lies over the picture instead of pushing the client
// area down, the picture stays where it is (no offset).
void SetMenuBarOverlay(int on);
// The display-mode code re-lays out the window from here.
void SetMenuBarLayoutHook(void (*hook)());
auto GetMenuBarLayoutHook() -> void (*)();

void SetMoviePlaying(int playing);
int IsMoviePlaying();

// The tile hook of the composer, the scheduler's menu-bar tracking and the
// reset's shake step; the paint hook joins the window's chain with the first
// SetDisplayPage.
void InstallPresentationHooks();

// Everything back to the start (tests); the next SetDisplayPage installs
// the hooks again.
void ResetPresentationForTests();
