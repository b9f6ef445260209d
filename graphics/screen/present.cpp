/*
 * Keeps the page on display, its place and scale in the window, and paints it.
 * InvalidateScreenRect turns a changed page rectangle into a window rectangle and, for a scaled
 * picture, flags the grid cells it touches; the next WM_PAINT rescales just those cells into the
 * scale buffer and copies the buffer out. Without a buffer the display page itself is painted.
 * SetScreenOrigin has to follow SetScreenScale, which resets the origin. The menu bar functions
 * change the picture's offset and ask for a new layout through g_layout.
 */
#include "graphics/screen/present.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "graphics/page/scaler.h"
#include "graphics/sprite/compose.h"
#include "platform/window.h"
#include "runtime/resources/memory.h"
#include "runtime/save/reset.h"
#include "runtime/vm/interp.h"

namespace {

PresentationState g;
bool g_hooks_installed = false;
void (*g_movie_validate)(WindowHandle) = nullptr;
void (*g_movie_overlay)(WindowHandle) = nullptr;
void (*g_layout)() = nullptr;
int g_menu_overlay = 0;
// BGR copy of an 8-bit display page, for the window copy.
std::vector<uint8_t> g_expanded;

// Repaints the picture while the focus is away on systems that do not keep
// covered window areas.
constexpr uintptr_t kRepaintTimer = 0x10000;
constexpr uint32_t kRepaintMs = 500;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr int kFar = 9999;  // beyond any client area

int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// (int) of a double, kept inside 32 bits.
int32_t Trunc(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return int32_t(v);
}

// Where the page's left edge stands in the window. The sum is made in 64 bits so that extreme
// origins and shakes cannot overflow; callers clamp or truncate the result.
int64_t OffsetX() { return int64_t(g.origin_x) + g.shake_x; }
int64_t OffsetY() { return int64_t(g.origin_y) + g.shake_y - g.menu_offset; }

void InvalidateWindow() { platform::InvalidateWindowRect(GetMainWindow(), nullptr); }

void ReleaseScaleBuffer() {
  if (g.scale_buffer == kNoPage) return;
  PageId buffer = g.scale_buffer;
  // Forgotten before the release, so OnPageReleased finds no match if it is called for this page.
  g.scale_buffer = kNoPage;
  ReleasePage(buffer, 1);
}

void TileRecomposed(const Rect& rect) { InvalidateScreenRect(&rect); }

// A page going away stops being shown.
void OnPageReleased(PageId page) {
  // display and scale_buffer hold kNoPage when unset, so this id would otherwise match them.
  if (page == kNoPage) return;
  if (page == g.scale_buffer) g.scale_buffer = kNoPage;
  if (page == g.display) {
    g.display = kNoPage;
    ReleaseScaleBuffer();
  }
}

void ListenForReleases() {
  // Kept apart from g_hooks_installed and untouched by ResetPresentationForTests, so the listener
  // is added once per process.
  static bool listening = false;
  if (!listening) {
    AddPageReleaseListener(OnPageReleased);
    listening = true;
  }
}

void InstallHooks() {
  ListenForReleases();
  if (g_hooks_installed) return;
  g_hooks_installed = true;
  AddWindowHook(PaintScreen);
  SetDisplayInvalidateHook(TileRecomposed);
}

void TrackMenuBarAtCursor() {
  platform::Point p = platform::GetCursorPos();
  TrackMenuBar(p.x, p.y);
}

void ChangeMenuBar(int shown) {
  g.menu_shown = shown;
  // A bar that lies over the picture moves nothing; otherwise the picture is shifted by the bar's
  // height.
  g.menu_offset = shown && !g_menu_overlay ? g.menu_height : 0;
  // Called last, because the layout reads the new state through IsMenuBarShown.
  if (g_layout) g_layout();
}

// Pixels of the display page in blue, green, red; 8-bit pages through
// their palette.
const uint8_t* DisplayPixels(const Page& p, int* pitch) {
  if (!p.is8bit) {
    *pitch = p.stride;
    return p.bits;
  }
  *pitch = p.width * 3;
  // The rows are packed without padding, 1920 bytes for a width of 640. The buffer is shared, so a
  // returned pointer holds only until the next 8-bit page is expanded.
  g_expanded.resize(size_t(*pitch) * size_t(p.height));
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* in = PageRow(p, y);
    uint8_t* out = g_expanded.data() + size_t(y) * size_t(*pitch);
    // A palette entry takes four bytes, of which the first three are the colour.
    for (int32_t x = 0; x < p.width; ++x) std::memcpy(out + x * 3, p.palette + in[x] * 4, 3);
  }
  return g_expanded.data();
}

// Brings every flagged cell of the scale buffer up to date.
void RescaleDirtyCells(const Page& display) {
  // 64 bits keep the products of cell index and page size from overflowing.
  const int64_t W = display.width, H = display.height;
  for (int r = 0; r < kPaintGridRows; ++r) {
    for (int c = 0; c < kPaintGridColumns; ++c) {
      if (!g.grid[r][c]) continue;
      g.grid[r][c] = 0;
      // Two pixels of overlap on every side give the filter its neighbours.
      Rect src{int32_t(c * W / kPaintGridColumns - 2), int32_t(r * H / kPaintGridRows - 2),
               int32_t(W / kPaintGridColumns + 4), int32_t(H / kPaintGridRows + 4)};
      // Source and target are scaled by the same factors, so neighbouring cells line up in the
      // buffer, apart from the truncation that their overlap covers.
      Rect dst{Trunc(src.x * g.x_scale), Trunc(src.y * g.y_scale), Trunc(src.w * g.x_scale),
               Trunc(src.h * g.y_scale)};
      HQGrpModifyCopy(display.id, src, g.scale_buffer, dst, g.x_scale, g.y_scale);
    }
  }
}

void Paint(WindowHandle window) {
  // The order matters: this hook runs before painting begins, and the overlay hook runs after the
  // picture and the bars, so what it draws lies on top.
  if (g_movie_validate) g_movie_validate(window);
  platform::BeginPaint(window);
  const Page* display = GetPage(g.display);
  // With no page to show, the client area is filled with white; the early return still pairs
  // BeginPaint with EndPaint.
  if (!display) {
    platform::FillWindowRect(window, {0, 0, kFar, kFar}, kWhite);
    platform::EndPaint(window);
    return;
  }
  const int32_t X = Clamp32(OffsetX()), top = Clamp32(OffsetY());
  const platform::WinRect dst{X, top, Clamp32(int64_t(X) + g.present_width),
                              Clamp32(int64_t(top) + g.present_height)};
  if (const Page* buffer = GetPage(g.scale_buffer)) {
    RescaleDirtyCells(*display);
    platform::PaintPixels(
        window, buffer->bits, buffer->width, buffer->height, buffer->stride,
        {0, 0, buffer->width, buffer->height},
        {X, top, Clamp32(int64_t(X) + buffer->width), Clamp32(int64_t(top) + buffer->height)});
  } else {
    int pitch = 0;
    const uint8_t* pixels = DisplayPixels(*display, &pitch);
    platform::PaintPixels(window, pixels, display->width, display->height, pitch,
                          {0, 0, display->width, display->height}, dst);
  }
  // The bars: left, right, above and below the picture.
  const int64_t x0 = OffsetX(), y0 = int64_t(g.origin_y) + g.shake_y, m = g.menu_offset;
  const int64_t x1 = x0 + g.present_width;
  auto fill = [&](int64_t l, int64_t t, int64_t r, int64_t b) {
    platform::FillWindowRect(window, {Clamp32(l), Clamp32(t), Clamp32(r), Clamp32(b)}, kBlack);
  };
  // The bars surround the picture instead of clearing the window beneath it. With an 800 wide
  // picture at x 80, they cover 0 to 80 and 880 to 9999.
  fill(0, 0, x0, kFar);
  fill(x1, 0, kFar, kFar);
  fill(x0, 0, x1, y0 - m);
  fill(x0, y0 + g.present_height - m, x1, kFar);
  if (g_movie_overlay) g_movie_overlay(window);
  platform::EndPaint(window);
}

}  // namespace

const PresentationState& GetPresentationState() { return g; }

// ---- the display page ---------------------------------------------------------

void SetDisplayPage(PageId page) {
  InstallHooks();
  // Taken before display is overwritten: the stored width and height outlive a released page and
  // count only if one was on display.
  const bool had = g.display != kNoPage;
  const Page* p = GetPage(page);
  g.display = p ? page : kNoPage;
  if (!p) {
    ReleaseScaleBuffer();
    return;
  }
  // A page of the same size keeps the placement, scale and buffer. Nothing is invalidated on this
  // path.
  if (had && p->width == g.width && p->height == g.height) return;
  g.width = g.present_width = p->width;
  g.height = g.present_height = p->height;
  g.origin_x = g.origin_y = 0;
  g.shake_x = g.shake_y = 0;
  // Any other page starts unscaled at 0, 0, until a new scale and origin are set.
  g.x_scale = g.y_scale = 1.0;
  ReleaseScaleBuffer();
  InvalidateScreenRect(nullptr);
  InvalidateWindow();
}

PageId GetDisplayPage() { return g.display; }

void ClearDisplayPage() {
  if (Page* p = GetPage(g.display)) {
    std::memset(p->bits, 0, size_t(p->stride) * size_t(p->height));
  }
}

// ---- placement ------------------------------------------------------------------

void SetScreenScale(int32_t width, int32_t height, double x_scale, double y_scale) {
  ReleaseScaleBuffer();
  g.x_scale = x_scale;
  g.y_scale = y_scale;
  g.present_width = width;
  g.present_height = height;
  // At scale 1, or beyond the largest page side, no buffer is made, and Paint hands the display
  // page and the target rectangle to PaintPixels.
  if ((x_scale != 1.0 || y_scale != 1.0) && width > 0 && height > 0 && width <= kMaxPageSide &&
      height <= kMaxPageSide) {
    g.scale_buffer = CreatePage24Clear(width, height, 1);
  }
  // The buffer starts out cleared; this call flags its cells for the next paint. It also uses the
  // old origin, and the second call uses the new one, so both places are repainted.
  InvalidateScreenRect(nullptr);
  g.origin_x = g.origin_y = 0;
  InvalidateScreenRect(nullptr);
}

void SetScreenOrigin(int32_t x, int32_t y) {
  g.origin_x = x;
  g.origin_y = y;
  InvalidateScreenRect(nullptr);
}

void SetPresentation(int32_t x, int32_t y, int32_t width, int32_t height, double x_scale,
                     double y_scale) {
  if (g.display == kNoPage) return;
  g.present_width = width;
  g.present_height = height;
  g.origin_x = x;
  g.origin_y = y;
  g.shake_x = g.shake_y = 0;
  InvalidateScreenRect(nullptr);
  InvalidateWindow();
  SetScreenScale(width, height, x_scale, y_scale);
}

void SetScreenShake(int32_t x, int32_t y) {
  g.shake_x = x;
  g.shake_y = y;
  // The shake moves the bars along with the picture, so the whole window is invalidated as well.
  InvalidateScreenRect(nullptr);
  InvalidateWindow();
}

void ResetScreenShake() { SetScreenShake(0, 0); }

// ---- invalidation and painting ---------------------------------------------------

void InvalidateScreenRect(const Rect* rect) {
  if (g.display == kNoPage) return;
  const int64_t W = g.width, H = g.height;
  // rect is in page pixels, and null means the whole page.
  const int64_t x = rect ? rect->x : 0, y = rect ? rect->y : 0;
  const int64_t w = rect ? rect->w : W, h = rect ? rect->h : H;
  int64_t left, top, right, bottom;
  if (g.scale_buffer != kNoPage) {
    // A rectangle that only touches a cell's left or top edge flags it too.
    for (int r = 0; r < kPaintGridRows; ++r) {
      const int64_t r0 = r * H / kPaintGridRows, r1 = (r * H + H) / kPaintGridRows;
      if (!(y < r1 && y + h >= r0)) continue;
      for (int c = 0; c < kPaintGridColumns; ++c) {
        const int64_t c0 = c * W / kPaintGridColumns, c1 = (c * W + W) / kPaintGridColumns;
        if (x < c1 && x + w >= c0) g.grid[r][c] = 1;
      }
    }
    // The margins cover truncation and the filter's spread. At scale 1.25, x 10 and w 20 give sx
    // 12, left 11 and right 39, around true edges of 12.5 and 37.5.
    const int64_t sx = Trunc(double(x) * g.x_scale), sy = Trunc(double(y) * g.y_scale);
    left = sx - 1;
    top = sy - 1;
    right = sx + Trunc(double(w) * g.x_scale) + 2;
    bottom = sy + Trunc(double(h) * g.y_scale) + 2;
  } else {
    left = x;
    top = y;
    right = x + w;
    bottom = y + h;
  }
  const int64_t dx = OffsetX(), dy = OffsetY();
  platform::WinRect wr{Clamp32(left + dx), Clamp32(top + dy), Clamp32(right + dx),
                       Clamp32(bottom + dy)};
  platform::InvalidateWindowRect(GetMainWindow(), &wr);
}

int PaintScreen(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t) {
  // Before Vista, a window without focus notes erase and frame messages as signs of being
  // uncovered, and the timer turns them into at most one repaint per tick. Each path returns 0.
  if (!IsVistaOrLater()) {
    switch (msg) {
      case platform::WM_SETFOCUS:
        platform::KillWindowTimer(window, kRepaintTimer);
        platform::InvalidateWindowRect(window, nullptr);
        return 0;
      case platform::WM_KILLFOCUS:
        platform::SetWindowTimer(window, kRepaintTimer, kRepaintMs);
        g.repaint_pending = 0;
        return 0;
      case platform::WM_ERASEBKGND:
      case platform::WM_NCPAINT: g.repaint_pending = 1; return 0;
      case platform::WM_TIMER:
        if (wparam == kRepaintTimer && g.repaint_pending) {
          platform::InvalidateWindowRect(window, nullptr);
          g.repaint_pending = 0;
        }
        return 0;
      default: break;
    }
  } else if (msg == platform::WM_SETFOCUS) {
    platform::InvalidateWindowRect(window, nullptr);
    return 0;
  }
  if (msg == platform::WM_PAINT) Paint(window);
  return 0;
}

void SetMovieValidateHook(void (*hook)(WindowHandle window)) { g_movie_validate = hook; }
auto GetMovieValidateHook() -> void (*)(WindowHandle window) { return g_movie_validate; }
void SetMovieOverlayHook(void (*hook)(WindowHandle window)) { g_movie_overlay = hook; }
auto GetMovieOverlayHook() -> void (*)(WindowHandle window) { return g_movie_overlay; }

// ---- coordinates ------------------------------------------------------------------

int32_t PageToWindowX(int32_t x) { return Trunc(double(OffsetX()) + x * g.x_scale); }
int32_t PageToWindowY(int32_t y) { return Trunc(double(OffsetY()) + y * g.y_scale); }
// Truncation makes the round trip inexact. With an offset of 100 and a scale of 1.25, page x 3
// maps to window x 103, which maps back to 2.
int32_t WindowToPageX(int32_t x) { return Trunc(double(int64_t(x) - OffsetX()) / g.x_scale); }
int32_t WindowToPageY(int32_t y) { return Trunc(double(int64_t(y) - OffsetY()) / g.y_scale); }

int IsInScreen(int32_t x, int32_t y) {
  // The bars count as inside: doubling the offset assumes a centred picture with equal bars. An
  // 800 wide picture at x 80 accepts 0 to 960, both ends included.
  const int64_t ox = int64_t(g.origin_x) + g.shake_x, oy = int64_t(g.origin_y) + g.shake_y;
  return x >= 0 && x <= g.present_width + 2 * ox && y >= 0 && y <= g.present_height + 2 * oy;
}

void GetVisiblePageRect(Rect& out) {
  const int64_t ox = int64_t(g.origin_x) + g.shake_x, oy = int64_t(g.origin_y) + g.shake_y;
  // With origin and shake adding up to -50 and a page 640 wide, x becomes 50 and w 590.
  out.x = ox < 0 ? Clamp32(-ox) : 0;
  out.w = Clamp32(int64_t(g.width) - out.x);
  out.y = oy < 0 ? Clamp32(-oy) : 0;
  out.h = Clamp32(int64_t(g.height) - out.y);
}

// ---- full-screen menu bar ---------------------------------------------------------

void SetMenuBarAutoHide(int on) {
  // Either setting starts with the bar hidden. The layout hook is not called here, so the caller
  // lays the window out itself.
  g.menu_auto_hide = on;
  g.menu_shown = 0;
  g.menu_offset = 0;
}

int GetMenuBarAutoHide() { return g.menu_auto_hide; }
int IsMenuBarShown() { return g.menu_shown; }

void ShowMenuBar(int show) {
  if (!g.menu_auto_hide) return;
  if (show && !g.menu_shown) {
    ChangeMenuBar(1);
  } else if (!show && g.menu_shown) {
    ChangeMenuBar(0);
  }
}

void TrackMenuBar(int32_t, int32_t y) {
  if (!g.menu_auto_hide) return;
  // The gap between the two limits prevents flicker. With a height of 20, the bar appears at y 3
  // or less and stays until y passes 20.
  if (!g.menu_shown && y <= 3) {
    ChangeMenuBar(1);
  } else if (g.menu_shown && y > g.menu_height) {
    ChangeMenuBar(0);
  }
}

void SetMenuBarHeight(int32_t height) {
  // Zero or a negative height keeps the previous one. A bar already shown keeps its offset until
  // its next change.
  if (height > 0) g.menu_height = height;
}

void SetMenuBarOverlay(int on) { g_menu_overlay = on; }

void SetMenuBarLayoutHook(void (*hook)()) { g_layout = hook; }
auto GetMenuBarLayoutHook() -> void (*)() { return g_layout; }

void InstallPresentationHooks() {
  // PaintScreen is not registered here; that happens with the first SetDisplayPage.
  ListenForReleases();
  SetDisplayInvalidateHook(TileRecomposed);
  Hooks().track_menu_bar = TrackMenuBarAtCursor;
  GetResetHooks().reset_screen_shake = ResetScreenShake;
}

void SetMoviePlaying(int playing) { g.movie_playing = playing; }
int IsMoviePlaying() { return g.movie_playing; }

void ResetPresentationForTests() {
  // Released first, because the next line wipes the only record of the buffer's page.
  ReleaseScaleBuffer();
  g = PresentationState{};
  g_hooks_installed = false;
  g_movie_validate = nullptr;
  g_movie_overlay = nullptr;
  g_layout = nullptr;
  g_menu_overlay = 0;
  g_expanded.clear();
}
