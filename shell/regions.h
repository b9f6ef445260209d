// Clickable regions, the cursor and mouse capture.
//
// Scripts make choice screens and buttons clickable with regions:
// rectangles with an id and enter, leave and click callbacks, kept per
// thread, that the script polls once per frame with region_step. A step
// runs at most one callback; it also moves a keyboard selection between the
// regions that have a key, selects a region by its key, and hands decide,
// cancel, skip and wheel presses to the current call's callbacks.
//
// Mouse capture, independent of the regions, reports presses, clicks,
// double clicks and drags of both buttons with their positions to script
// callbacks (mouse_capture_step), for mini-games and drag interfaces; while
// a button is down the cursor is held inside the picture.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "shell/window.h"

struct ScriptThread;

struct ClickRegion {
  int32_t id = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // page coordinates, before the thread's offset
  uint32_t enter = 0, leave = 0, click = 0;     // script function hashes; 0 none
  int32_t hover = 0;                            // 0 idle, 1 hovered, 2 clicked
  int32_t depth = 0;                            // the thread's call depth when it was added
  int32_t key = 0;                              // a virtual key that selects it; 0 none
  int32_t key_selected = 0;
  uint32_t handle = 0;  // what the call frames hold of it
  ClickRegion* next = nullptr;
};

// Frees a list (the thread's, or one kept aside by a system screen).
void FreeRegionList(ClickRegion* list);

// ---- the cursor -----------------------------------------------------------------

// The invisible cursor in place of the shown one, which is kept.
void HideCursor();
// The kept cursor back.
void RestoreCursor();
int IsCursorShown();  // 1 while no cursor is kept
// The window's own cursor, from a cursor file of the game ("movie\cursor.cur").
void LoadCursorFile(const char* sjis_path);

// ---- mouse capture ----------------------------------------------------------------

int MouseCaptureWndProc(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The region guard, the cursor and the capture's hook, the thread's
// region releaser, the scheduler's cursor entries and the save code's kept
// regions.
void InstallRegionHooks();

// Tests: no capture, the cursor shown, no guard.
void ResetRegionsForTests();

namespace builtins {
int get_mouse_x(int argc);
int get_mouse_y(int argc);
int get_key_bits(int argc);
int region_clear(int argc);
int region_offset(int argc);
int region_add(int argc);
int region_callbacks(int argc);
void region_step(int argc, int discard);
int mouse_capture_init(int argc);
int mouse_capture_end(int argc);
void mouse_capture_step(int argc, int discard);
int set_mouse_capture_left(int argc);
int set_mouse_capture_right(int argc);
}  // namespace builtins
