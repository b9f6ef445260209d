/*
 * Turns the display's modes into the rows a full-screen choice is made from, and writes a chosen
 * row back to the settings. BuildModeList works on its arguments alone: fixed rows go in first,
 * then the filtered display modes, and a row equal to the current choice becomes the selected one.
 * CurrentModeListInput gathers those arguments from the live settings. ApplyFullScreenChoice uses
 * the same snapshot to tell whether a row changes anything before it writes values and calls the
 * shell hooks.
 */
#include "shell/mode_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "runtime/debug/error.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/interp.h"
#include "shell/startup.h"

namespace {

// The ratio is taken in hundredths: 1024x768 gives 133 and 1280x1024 gives 125, both class 0,
// while 1280x800 gives 160, class 1. The 64-bit product cannot overflow, and a height of zero or
// less gives class 0 instead of a division by zero.
int WideClass(int width, int height) { return height > 0 && int64_t(width) * 100 / height > 135 ? 1 : 0; }

std::string ModeText(const ListedDisplayMode& m) {
  char text[64];
  if (m.refresh) std::snprintf(text, sizeof text, "%dx%d %dBit %dHz", m.width, m.height, m.bits, m.refresh);
  else std::snprintf(text, sizeof text, "%dx%d %dBit", m.width, m.height, m.bits);
  return text;
}

// The wide-screen entries 3 (and 4 on a 16:10 desktop) for a 4:3 game that a
// larger 4:3 mode can show.
void AddWideEntries(ModeListKind kind, const ModeListInput& in, std::vector<ModeListEntry>& out) {
  out.push_back({SJ("標準(16:10優先)/高速"), 0, 0, 1, 0, 0});
  out.push_back({SJ("標準(16:9優先)/高速"), 0, 0, 2, 0, 0});
  bool option = kind == ModeListKind::ScreenOption;
  int w = 0, h = 0;
  // The screen option also demands the matching client height; the screen page goes by the width
  // alone.
  if (in.client_width == 800 && (!option || in.client_height == 600) && in.desktop_width >= 1024 &&
      in.desktop_height >= 768) {
    w = 1024, h = 768;
  } else if (in.client_width == 1024 && (!option || in.client_height == 768) && in.desktop_width >= 1280 &&
             in.desktop_height >= 1024) {
    w = 1280, h = 1024;
  }
  // With no larger mode to enlarge into, the list ends at entry 2.
  if (!w) return;
  out.push_back({SJ("ワイド対策 - 最適化拡大/やや高速"), 0, 0, 3, w, h});
  if (in.aspect_class == 1) out.push_back({SJ("ワイド対策 - 最適化拡大２/中速"), 0, 0, 4, w, h});
}

// The smallest mode the screen option offers.
void SmallestOptionMode(const ModeListInput& in, int* w, int* h) {
  *w = std::min(in.client_width, in.desktop_width);
  *h = in.wide_mode ? in.client_height * 3 / 4 : in.client_height;
  // The minimum must not exceed the desktop. With wide_mode a 1280x960 game starts from a height
  // of 720 instead of 960; reduction 2 then lowers the minimum to 800x450.
  if (in.desktop_height <= *h) *h = in.desktop_height;
  if (in.reduction == 1) *w = std::min(*w, 1024), *h = std::min(*h, 512);
  if (in.reduction == 2) *w = std::min(*w, 800), *h = std::min(*h, 450);
}

}  // namespace

ModeList BuildModeList(ModeListKind kind, const ModeListInput& in, std::span<const ListedDisplayMode> modes) {
  bool option = kind == ModeListKind::ScreenOption;
  ModeList list;
  const char* standard = in.detect_wide ? (option ? SJ("標準(4:3優先)/高速") : SJ("標準(4:3優先)")) : SJ("標準");
  list.entries.push_back({standard, 0, 0, 0, 0, 0});
  if (in.detect_wide && in.aspect_class != 0) {
    AddWideEntries(kind, in, list.entries);
    // The fixed entries are pushed in the order of their wide values 0 to 4, so the stored value
    // doubles as an index. A stored 4 in a list of three entries fails the bound and leaves entry
    // 0 selected.
    if (!option && in.wide >= 0 && in.wide < int(list.entries.size())) list.selected = in.wide;
  }
  if (option && in.detect_wide && in.aspect_class < int(list.entries.size())) list.selected = in.aspect_class;

  int min_w = in.client_width, min_h = in.client_height;
  if (option) SmallestOptionMode(in, &min_w, &min_h);
  // For the screen option on a class 0 desktop, a display mode must itself be class 0 to match the
  // current choice.
  int wide_choice = option && in.aspect_class == 0 ? 0 : in.wide;
  for (const ListedDisplayMode& m : modes) {
    if (m.bits < 15) continue;
    if (!in.detect_wide && (m.width != in.client_width || m.height != in.client_height)) continue;
    if (m.width < min_w || m.height < min_h) continue;
    bool listed = false;
    // Repeated modes are listed once. The fixed entries have 0 bits, so a display mode, which has
    // at least 15 here, cannot be taken for one of them.
    for (const ModeListEntry& e : list.entries)
      listed = listed || (e.refresh == m.refresh && e.bits == m.bits && e.width == m.width && e.height == m.height);
    if (listed) continue;
    ModeListEntry e{ModeText(m), m.refresh, m.bits, WideClass(m.width, m.height), m.width, m.height};
    // A match overrides the selection made among the fixed entries. The size before push_back is
    // the index the new entry is about to get.
    if (e.refresh == in.freq && e.bits == in.bits && e.wide == wide_choice && e.width == in.width &&
        e.height == in.height)
      list.selected = int(list.entries.size());
    list.entries.push_back(std::move(e));
  }
  return list;
}

bool ApplyFullScreenChoice(const ModeListEntry& e) {
  ModeListInput now = CurrentModeListInput();
  if (e.refresh == now.freq && e.bits == now.bits && e.wide == now.wide && e.width == now.width &&
      e.height == now.height)
    return false;
  // The settings are stored before the hooks run, because the calls below read sizes back through
  // the settings' getters. Hooks that are not installed are skipped.
  SetFullScFreq(e.refresh);
  SetFullScBits(e.bits);
  const char* g = GetRegGlobalKey();
  const char* l = GetRegLocalKey();
  RegSetInt(g, l, "FullScWide5", e.wide);
  RegSetInt(g, l, "RegWidth3", e.width);
  RegSetInt(g, l, "RegHeight3", e.height);
  RequestScreenMode(0);
  const ShellHooks& h = GetShellHooks();
  bool detect = GetDetectWideMonitor() != 0;
  if (h.set_aspect_preference) h.set_aspect_preference(detect ? e.wide : 0);
  if (h.set_full_screen_width) h.set_full_screen_width(detect ? GetWindowWidthSetting() : GetClientWidth());
  if (h.set_full_screen_height) h.set_full_screen_height(detect ? GetWindowHeightSetting() : GetClientHeight());
  if (h.set_screen_size) h.set_screen_size(GetClientWidth(), GetClientHeight(), IsPackaged() ? 0 : 1);
  if (h.set_full_screen_depth) h.set_full_screen_depth(e.refresh, e.bits);
  if (h.update_menu_bar_height) h.update_menu_bar_height();
  return true;
}

ModeListInput CurrentModeListInput() {
  ModeListInput in;
  in.detect_wide = GetDetectWideMonitor() != 0;
  in.aspect_class = GetScreenAspectClass();
  in.client_width = GetClientWidth();
  in.client_height = GetClientHeight();
  in.desktop_width = GetScreenWidth();
  in.desktop_height = GetScreenHeight();
  in.wide_mode = RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 0) != 0;
  in.reduction = GetWindowReduction();
  in.freq = GetFullScFreq();
  in.bits = GetFullScBits();
  in.wide = GetFullScWide();
  in.width = GetWindowWidthSetting();
  in.height = GetWindowHeightSetting();
  return in;
}

std::vector<ListedDisplayMode> SystemDisplayModes() { return platform::ListDisplayModes(); }
