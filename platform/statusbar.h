// The development status bar: a strip along the bottom of the main window's
// client area that shows one line of text (a status bar in its simple mode).
// The real backend draws it over the window's picture with Dear ImGui; the
// headless one only keeps the text.
#pragma once
#include <string>
#include <string_view>

#include "platform/window.h"

namespace platform {

constexpr int kStatusStripHeight = 22;

// The strip's height in pixels; 0 for no window.
int CreateStatusStrip(WindowId w);
void DestroyStatusStrip();
bool HasStatusStrip();
void SetStatusStripText(std::string_view cp932);
const std::string& StatusStripText();  // CP932

}  // namespace platform
