// Small modeless windows of their own beside the main window: a captioned box
// with one centred line, shown while the system is busy before any main
// window exists. Each is a separate borderless SDL window drawn with Dear
// ImGui (the same font and renderer adapter as the in-window boxes) and
// redrawn whenever messages are taken; any click or key in it closes it.
// Headless, a window only records what it showed and prints one line on
// standard error.
//
// Also where any platform window (main or info) is measured and moved, and
// the screen is measured. Everything here runs on the main thread.
#pragma once
#include <string>
#include <vector>

#include "platform/window.h"

namespace platform {

struct InfoWindowDesc {
  std::string caption;  // CP932
  std::string text;     // CP932, centred
  int width = 0, height = 0;  // the whole window, caption included
  WindowId owner = 0;         // the box closes when its owner goes away
};

// A hidden window placed at (0, 0); 0 when it cannot be made (no video).
// Ids come from a range of their own, never the main window's.
WindowId CreateInfoWindow(const InfoWindowDesc& desc);
void ShowInfoWindow(WindowId w);
void DestroyInfoWindow(WindowId w);
bool IsInfoWindow(WindowId w);  // false once closed, by the user too

// Handles the windows' input and repaints what needs it; PeekMessage calls it.
void PumpInfoWindows();

// The outer rectangle of a main or info window in screen coordinates; false
// for no such window.
bool GetWindowScreenRect(WindowId w, WinRect* out);
// Moves a main or info window's top-left corner; the size stays.
void MoveWindowTo(WindowId w, int x, int y);
// The primary screen; a fixed 1920 x 1080 headless or before video is up.
WinRect ScreenRect();

// Headless record.
struct ShownInfoWindow {
  std::string caption, text;  // CP932
};
const std::vector<ShownInfoWindow>& ShownInfoWindows();
void ClearShownInfoWindows();

}  // namespace platform
