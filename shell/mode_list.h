// The full-screen mode lists of the screen-option dialog and of the screen
// page of the tabbed configuration: the standard and wide-screen entries
// first, then the display's own modes that suit the game, with the entry of
// the current full-screen choice selected. Built from plain inputs, so the
// rules can be followed on any list of modes.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "platform/display.h"

using ListedDisplayMode = platform::DisplayModeInfo;

struct ModeListEntry {
  std::string text;  // CP932
  int refresh = 0, bits = 0, wide = 0, width = 0, height = 0;
};

// The two lists differ in their texts, the smallest mode offered and the
// entry selected among the fixed ones.
enum class ModeListKind { ScreenOption, ScreenPage };

struct ModeListInput {
  bool detect_wide = true;           // "DETECTWIDEMONITOR"
  int aspect_class = 0;              // of the desktop
  int client_width = 640, client_height = 480;
  int desktop_width = 640, desktop_height = 480;
  bool wide_mode = false;            // the stored "WideMode" (screen option only)
  int reduction = 0;                 // the window reduction (screen option only)
  // The current choice.
  int freq = 0, bits = 0, wide = 0, width = 0, height = 0;
};

struct ModeList {
  std::vector<ModeListEntry> entries;
  int selected = 0;
};

ModeList BuildModeList(ModeListKind kind, const ModeListInput& in, std::span<const ListedDisplayMode> modes);

// Makes the entry the full-screen choice when it is not that already: the
// settings written, the screen back in its window, the display preferences
// and the screen size set again. False when nothing changed.
bool ApplyFullScreenChoice(const ModeListEntry& entry);

// The inputs as the settings give them now.
ModeListInput CurrentModeListInput();
// The modes the display offers, in its order.
std::vector<ListedDisplayMode> SystemDisplayModes();
