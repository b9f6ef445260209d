/*
 * Script builtins that check their arguments, drive the presentation and display-mode code, and
 * push one int for the script. The view and the zoom arrive in separate calls: screen_view stores
 * a view in g_view and blanks the picture, then screen_size presents that view with a zoom and
 * lays out the window. A bad argument leaves the screen as it was, but a value is still pushed.
 */
#include "graphics/screen/screen_builtins.h"

#include <algorithm>

#include "graphics/page/page.h"
#include "graphics/screen/display_mode.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "runtime/debug/error.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace {

// The view of screen_view, which screen_size presents; until a script sets
// one it is the game's own size.
struct View {
  // A negative width means that no size is set; height is not tested, and x and y apply either
  // way.
  int32_t width = -1, height = -1, x = 0, y = 0;
};
View g_view;

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// Fills in a copy, so an unset g_view stays unset and the client size is read afresh on each call.
View CurrentView() {
  View v = g_view;
  if (v.width < 0) {
    v.width = GetClientWidth();
    v.height = GetClientHeight();
  }
  return v;
}

}  // namespace

namespace builtins {

int get_frontbuffer(int) { return Result(GetDisplayPage()); }

int set_frontbuffer(int argc) {
  BuiltinArgs a{"set_frontbuffer", argc};
  const PageId page = a.Int(0);
  const PageId previous = GetDisplayPage();
  if (a.bad) return Result(previous);
  const Page* p = GetPage(page);
  if (!p) {
    a.Refuse(SJ("ページが存在しません"));
    return Result(previous);
  }
  // Neither reference call names a page, so the order matters: drop while the old page is
  // displayed, take once the new one is.
  DropDisplayPageReference();
  SetDisplayPage(page);
  ApplyScreenMode();
  TakeDisplayPageReference();
  // A page of the size already shown keeps its placement, so the switch alone need not repaint it.
  InvalidatePageRect(page, {0, 0, p->width, p->height});
  return Result(previous);
}

int set_syukusyou(int argc) {
  BuiltinArgs a{"set_syukusyou", argc};
  const int32_t stored = RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "RegSyukusyou", 0);
  // Without an argument this is only a query. Out-of-range modes are clamped, so 5 is stored as 2,
  // and the result is the mode before the change.
  if (argc > 0) {
    const int32_t mode = std::clamp(a.Int(0), 0, 2);
    if (!a.bad && mode != stored) {
      RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "RegSyukusyou", mode);
      SetScaleDownMode(GetWindowReduction());
      ApplyScreenMode();
    }
  }
  return Result(stored);
}

int screen_view(int argc) {
  BuiltinArgs a{"screen_view", argc};
  View v;
  v.width = a.Int(0);
  v.height = a.Int(1);
  v.x = a.IntOr(2, 0);
  v.y = a.IntOr(3, 0);
  if (a.bad) return Result(0);
  g_view = v;
  // Blank until screen_size gives the zoom.
  SetPresentation(v.x, v.y, v.width, v.height, -1.0, -1.0);
  ClearDisplayPage();
  return Result(0);
}

int screen_size(int argc) {
  BuiltinArgs a{"screen_size", argc};
  const int32_t width = a.Int(0), height = a.Int(1);
  const int32_t x_zoom = a.IntOr(2, 1000), y_zoom = a.IntOr(3, 1000);
  if (a.bad) return Result(0);
  const View v = CurrentView();
  // Zooms are in thousandths: 1500 gives 1.5, and the default 1000 gives 1.0, which needs no scale
  // buffer.
  SetPresentation(v.x, v.y, v.width, v.height, x_zoom / 1000.0, y_zoom / 1000.0);
  ClearDisplayPage();
  SetScreenSize(width, height, IsPackaged() ? 0 : 1);
  LayoutWindow(true);
  // The bar height is updated after the first layout; the second pass lets the layout take up a
  // changed height.
  UpdateMenuBarHeight();
  LayoutWindow(true);
  return Result(0);
}

int full_screen_width(int argc) {
  BuiltinArgs a{"full_screen_width", argc};
  const int32_t width = a.Int(0), height = a.Int(1);
  return Result(a.bad ? 0 : GetFullScreenWidth(width, height));
}

int full_screen_height(int argc) {
  BuiltinArgs a{"full_screen_height", argc};
  const int32_t width = a.Int(0), height = a.Int(1);
  return Result(a.bad ? 0 : GetFullScreenHeight(width, height));
}

}  // namespace builtins

// Static storage keeps the returned span valid.
static const NamedBuiltin kTable[] = {
    // screen
    {"full_screen_height", builtins::full_screen_height, nullptr},
    {"full_screen_width", builtins::full_screen_width, nullptr},
    {"get_frontbuffer", builtins::get_frontbuffer, nullptr},
    {"screen_size", builtins::screen_size, nullptr},
    {"screen_view", builtins::screen_view, nullptr},
    {"set_frontbuffer", builtins::set_frontbuffer, nullptr},
    {"set_syukusyou", builtins::set_syukusyou, nullptr},
};

std::span<const NamedBuiltin> ScreenBuiltinTable() { return kTable; }

void ResetScreenBuiltinsForTests() { g_view = View{}; }
