/*
 * Checks the way from a display page to the pixels of a headless window. The page is placed by
 * scale, origin, shake and menu bar offset; invalidated page rectangles become window rectangles
 * and dirty grid cells, and painting copies or rescales the picture and blackens the rest. Block
 * pages with known colours let the tests compare window pixels with page pixels. The placement is
 * shared state that a page of a new size resets, so tests set the page first and the scale, origin
 * and shake after it. The last test adds sprite composition in front of this path.
 */
#include "graphics/screen/present.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"

namespace platform {
// Found by argument lookup for the expectations below.
static bool operator==(const WinRect& a, const WinRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Makes a failed comparison print the four edges.
static std::ostream& operator<<(std::ostream& os, const WinRect& r) {
  return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
}  // namespace platform

namespace {

using platform::WinRect;

// Larger than the 640 x 480 pages and their 1.5 scaling of 960 x 720, so the tests have room for
// bars around the picture.
constexpr int kClientW = 1000, kClientH = 800;

// Red sits in the low byte, then green, then blue: block (0, 0) is 11, 23 and 40, or 0x28170B. The
// odd factors keep blocks in different columns or rows apart, since red or green repeats only
// after 256 steps.
uint32_t BlockColour(int bx, int by) {
  return uint32_t(((bx * 37 + 11) & 0xFF) | (((by * 59 + 23) & 0xFF) << 8) |
                  ((((bx + by) * 23 + 40) & 0xFF) << 16));
}

// Writes 24-bit pixels in the byte order blue, green, red. Nothing is clipped, so the rectangle
// must lie inside the page.
void FillPage(PageId id, Rect r, uint32_t colour) {
  Page* p = GetPage(id);
  for (int y = r.y; y < r.y + r.h; ++y) {
    for (int x = r.x; x < r.x + r.w; ++x) {
      uint8_t* px = PageRow(*p, y) + x * 3;
      px[0] = uint8_t(colour >> 16);  // blue
      px[1] = uint8_t(colour >> 8);
      px[2] = uint8_t(colour);
    }
  }
}

// Solid blocks of one colour each: bilinear scaling keeps a block's inside exact.
PageId BlockPage(int w, int h, int block) {
  PageId id = CreatePage24(w, h, 0);
  for (int by = 0; by * block < h; ++by) {
    for (int bx = 0; bx * block < w; ++bx) {
      // The last column and row are cut to what is left, because FillPage does not clip: a page
      // 100 wide with blocks of 40 ends in a block of 20.
      FillPage(id,
               {bx * block, by * block, std::min(block, w - bx * block),
                std::min(block, h - by * block)},
               BlockColour(bx, by));
    }
  }
  return id;
}

// Gives every test a visible window of fixed client size and no display page, so each test chooses
// its own page and placement.
class PresentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHeadless(true);
    platform::ClearShownBoxes();
    platform::ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetSpritesForTests();
    ResetComposeForTests();
    ResetPresentationForTests();
    ReleaseAllPages();
    platform::WindowDesc desc;
    desc.title = "present";
    desc.visible = true;
    desc.proc = ClassWndProc;
    desc.client_width = kClientW;
    desc.client_height = kClientH;
    win = platform::CreateMainWindow(desc);
    ASSERT_NE(win, 0u);
    SetMainWindow(win);
  }
  // Also removes the page hooks and the environment value that the sprite test sets. The
  // environment is cleared before the settings are reset, so that no later test sees the value.
  void TearDown() override {
    ResetSpritesForTests();
    ResetComposeForTests();
    ResetPresentationForTests();
    ReleaseAllPages();
    SetInvalidatePageRectHook(nullptr);
    SetPageInUseQuery(nullptr);
    SetMainWindow(0);
    platform::DestroyWindow(win);
    ClearWindowHooksForTests();
    platform::ResetMessageQueueForTests();
    ClearEnvValues();
    ResetSettingsForTests();
  }

  // What the action leaves to repaint, starting from nothing pending.
  WinRect Invalidated(const std::function<void()>& action) {
    // Drops whatever was pending, so the rectangle read afterwards comes from the action alone. If
    // nothing was invalidated, the result is an empty rectangle at 0, 0.
    platform::ResetMessageQueueForTests();
    action();
    WinRect r;
    return platform::GetUpdateRect(win, &r) ? r : WinRect{};
  }
  void Paint() { platform::UpdateWindow(win); }
  // Turns the blue, green, red bytes of one window pixel into the value layout of BlockColour, so
  // the two compare directly.
  uint32_t Pixel(int x, int y) {
    std::vector<uint8_t> px = platform::ReadWindowPixels(win, x, y, 1, 1);
    return uint32_t(px[2]) | uint32_t(px[1]) << 8 | uint32_t(px[0]) << 16;
  }
  // The presented pixel of a page point.
  uint32_t Shown(int px, int py) { return Pixel(PageToWindowX(px), PageToWindowY(py)); }

  platform::WindowId win = 0;
};

// An unscaled rectangle moves by origin plus shake minus the shown bar's height: left is 10 + 5 +
// 1 = 16 in the second case. A scaled one also grows, by 1 at the left and top and by 2 at the
// right and bottom: 10 to 40 at 1.5 is 15 to 60 and becomes 14 to 62.
TEST_F(PresentTest, PageRectanglesInvalidateTheirWindowRectangles) {
  struct Case {
    const char* what;
    int pw, ph;
    double scale;
    int ox, oy, sx, sy, menu;
    WinRect want;
  };
  const Case cases[] = {
      {"1:1", 640, 480, 1.0, 0, 0, 0, 0, 0, {10, 20, 40, 60}},
      {"1:1 with origin and shake", 640, 480, 1.0, 5, 7, 1, 2, 0, {16, 29, 46, 69}},
      {"1.5", 960, 720, 1.5, 0, 0, 0, 0, 0, {14, 29, 62, 92}},
      {"1.5 with origin", 960, 720, 1.5, 100, 50, 0, 0, 0, {114, 79, 162, 142}},
      {"menu bar shown", 640, 480, 1.0, 0, 40, 0, 0, 20, {10, 40, 40, 80}},
      {"blanked", 640, 480, -1.0, 0, 0, 0, 0, 0, {}},
  };
  const Rect r{10, 20, 30, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetPresentationForTests();
    ReleaseAllPages();
    // The page must come before the scale and the origin, because a page of a new size resets
    // them.
    SetDisplayPage(CreatePage24(640, 480, 0));
    SetScreenScale(c.pw, c.ph, c.scale, c.scale);
    SetScreenOrigin(c.ox, c.oy);
    SetScreenShake(c.sx, c.sy);
    SetMenuBarHeight(c.menu);
    // Auto-hide has to be on before the bar can be shown; without it ShowMenuBar changes nothing.
    SetMenuBarAutoHide(c.menu != 0);
    ShowMenuBar(1);
    EXPECT_EQ(Invalidated([&] { InvalidateScreenRect(&r); }), c.want);
  }

  // At 1.5 the rectangle flags rows 0 and 1 (row 0 spans 0..52) and columns
  // 0 and 1: its right end, 40, touches column 1's left edge.
  ResetPresentationForTests();
  SetDisplayPage(CreatePage24(640, 480, 0));
  SetScreenScale(960, 720, 1.5, 1.5);
  Paint();  // brings every cell up to date
  InvalidateScreenRect(&r);
  std::vector<int> flagged;
  const PresentationState& st = GetPresentationState();
  for (int row = 0; row < kPaintGridRows; ++row)
    for (int col = 0; col < kPaintGridColumns; ++col)
      if (st.grid[row][col]) flagged.push_back(row * 100 + col);
  // Each entry is row x 100 + column, so 101 is row 1, column 1. The paint that follows must clear
  // every flag again.
  EXPECT_EQ(flagged, (std::vector<int>{0, 1, 100, 101}));
  Paint();
  for (const auto& row : st.grid)
    for (uint8_t cell : row) EXPECT_EQ(cell, 0);

  // Without a display page nothing is invalidated; the focus repaints everything.
  SetDisplayPage(kNoPage);
  EXPECT_EQ(Invalidated([&] { InvalidateScreenRect(nullptr); }), WinRect{});
  EXPECT_EQ(Invalidated([&] { platform::SendMessage(win, platform::WM_SETFOCUS, 0, 0); }),
            (WinRect{0, 0, kClientW, kClientH}));
}

// A new page of the same size keeps origin, shake, scale and even the scale buffer. A page of
// another size goes back to 1:1 at the corner, releases the buffer and repaints the whole client
// area.
TEST_F(PresentTest, OnlyANewPageSizeResetsThePlacement) {
  SetDisplayPage(CreatePage24(640, 480, 0));
  SetScreenScale(960, 720, 1.5, 1.5);
  SetScreenOrigin(20, 10);
  SetScreenShake(3, 4);
  const PageId buffer = GetPresentationState().scale_buffer;
  ASSERT_EQ(IsBadPage(buffer), 0);

  const PageId same = CreatePage24(640, 480, 0);
  SetDisplayPage(same);
  // A reference to the live state: the checks further down read changed values through it without
  // asking again.
  const PresentationState& st = GetPresentationState();
  EXPECT_EQ(GetDisplayPage(), same);
  EXPECT_EQ(st.origin_x, 20);
  EXPECT_EQ(st.shake_y, 4);
  EXPECT_EQ(st.x_scale, 1.5);
  EXPECT_EQ(st.scale_buffer, buffer);

  const PageId smaller = CreatePage24(320, 240, 0);
  EXPECT_EQ(Invalidated([&] { SetDisplayPage(smaller); }), (WinRect{0, 0, kClientW, kClientH}));
  EXPECT_EQ(st.origin_x, 0);
  EXPECT_EQ(st.shake_y, 0);
  EXPECT_EQ(st.x_scale, 1.0);
  EXPECT_EQ(st.present_width, 320);
  EXPECT_EQ(st.present_height, 240);
  EXPECT_EQ(IsBadPage(buffer), 1);

  // None releases the buffer; a released display page stops being shown.
  SetScreenScale(640, 480, 2.0, 2.0);
  const PageId second = st.scale_buffer;
  SetDisplayPage(kNoPage);
  EXPECT_EQ(IsBadPage(second), 1);
  SetDisplayPage(smaller);
  SetScreenScale(640, 480, 2.0, 2.0);
  // Releasing the page that is on display has to clear the display page and drop the scale buffer,
  // or both ids would point at pages that are gone.
  ReleasePage(smaller, 1);
  EXPECT_EQ(GetDisplayPage(), kNoPage);
  EXPECT_EQ(st.scale_buffer, kNoPage);
}

// Converts page points to the window and back under enlarging, shrinking, uneven scales and
// negative offsets.
TEST_F(PresentTest, CoordinatesConvertBothWays) {
  SetDisplayPage(CreatePage24(640, 480, 0));
  struct Case {
    int w, h;
    double xs, ys;
    int ox, oy, sx, sy;
  };
  const Case cases[] = {
      {640, 480, 1.0, 1.0, 0, 0, 0, 0},         {960, 720, 1.5, 1.5, 20, 30, 0, 0},
      {853, 640, 1.333, 1.333, -7, 11, 5, -3},  {1280, 720, 2.0, 1.5, 0, 0, 9, 9},
      {400, 300, 0.625, 0.625, 300, 250, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xs << " " << c.ox << "," << c.oy);
    SetScreenScale(c.w, c.h, c.xs, c.ys);
    SetScreenOrigin(c.ox, c.oy);
    SetScreenShake(c.sx, c.sy);
    for (int v : {0, 1, 17, 239, 479, 639}) {
      // Truncation loses at most the pixel the window point falls in.
      EXPECT_LE(WindowToPageX(PageToWindowX(v)), v);
      // At 1.5 and origin 20, page x 1 lands on window x 21 (21.5 cut off), and back again (21 -
      // 20) / 1.5 gives 0, one less than the start.
      EXPECT_GE(WindowToPageX(PageToWindowX(v)), v - 1);
      EXPECT_LE(WindowToPageY(PageToWindowY(v)), v);
      EXPECT_GE(WindowToPageY(PageToWindowY(v)), v - 1);
    }
  }

  // The shown bar lifts the picture: window y 100 is page y (120 - 10 - 5) / 2.
  SetScreenScale(1280, 960, 2.0, 2.0);
  SetScreenOrigin(0, 10);
  SetScreenShake(0, 5);
  SetMenuBarHeight(20);
  SetMenuBarAutoHide(1);
  ShowMenuBar(1);
  EXPECT_EQ(WindowToPageY(100), 52);
  // The same terms the other way: 0 x 2 + 10 + 5 - 20 = -5, so the top of the page lies above the
  // window.
  EXPECT_EQ(PageToWindowY(0), -5);

  // Inside the client area of a centred picture; the visible part of the page.
  SetMenuBarAutoHide(0);
  SetScreenScale(640, 480, 1.0, 1.0);
  SetScreenOrigin(180, 160);
  SetScreenShake(0, 0);
  // The point lies in the bar beside the picture and still counts, because the test is against the
  // client area. The far edges are included too: 1000 is in, 1001 is out.
  EXPECT_EQ(IsInScreen(0, 0), 1);
  EXPECT_EQ(IsInScreen(kClientW, kClientH), 1);
  EXPECT_EQ(IsInScreen(kClientW + 1, 10), 0);
  EXPECT_EQ(IsInScreen(10, -1), 0);
  Rect visible;
  GetVisiblePageRect(visible);
  EXPECT_EQ(visible, (Rect{0, 0, 640, 480}));
  SetScreenOrigin(-30, 10);
  SetScreenShake(0, -25);
  GetVisiblePageRect(visible);
  // The origin of -30 hides 30 columns, and 10 - 25 = -15 hides 15 rows, which leaves 610 x 465 of
  // the page.
  EXPECT_EQ(visible, (Rect{30, 15, 610, 465}));
}

TEST_F(PresentTest, UnscaledPictureIsCopiedWithBlackBarsAround) {
  // Nothing to show: white.
  SetDisplayPage(kNoPage);
  platform::InvalidateWindowRect(win, nullptr);
  Paint();
  EXPECT_EQ(Pixel(0, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(kClientW - 1, kClientH - 1), 0xFFFFFFu);

  const PageId page = BlockPage(640, 480, 16);
  SetDisplayPage(page);
  struct Case {
    const char* what;
    int ox, oy, sx, sy, menu;
  };
  const Case cases[] = {
      {"centred", 180, 160, 0, 0, 0},
      {"shaken", 180, 160, -13, 9, 0},
      {"pushed out at the top left", -50, -40, 0, 0, 0},
      {"menu bar shown", 180, 160, 0, 0, 20},
  };
  const Page* p = GetPage(page);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetScreenOrigin(c.ox, c.oy);
    SetScreenShake(c.sx, c.sy);
    SetMenuBarHeight(c.menu);
    SetMenuBarAutoHide(c.menu != 0);
    ShowMenuBar(1);
    platform::InvalidateWindowRect(win, nullptr);
    Paint();
    // Where the page's corner should be, worked out here from the inputs so that the code under
    // test does not check itself. In the last case the top is 160 - 20 = 140.
    const int left = c.ox + c.sx, top = c.oy + c.sy - c.menu;
    std::vector<uint8_t> shown = platform::ReadWindowPixels(win, 0, 0, kClientW, kClientH);
    // Wrong pixels are counted and reported once; a check for each of the 800,000 pixels would
    // flood the output.
    int wrong = 0;
    for (int y = 0; y < kClientH; ++y) {
      for (int x = 0; x < kClientW; ++x) {
        const int px = x - left, py = y - top;
        const bool inside = px >= 0 && px < 640 && py >= 0 && py < 480;
        const uint8_t* got = shown.data() + (size_t(y) * kClientW + x) * 3;
        const uint8_t black[3] = {0, 0, 0};
        const uint8_t* want = inside ? PageRow(*p, py) + px * 3 : black;
        if (std::memcmp(got, want, 3) != 0) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
  }

  // An 8-bit display page goes through its palette.
  SetMenuBarAutoHide(0);
  const PageId grey = CreatePage8(64, 48, 0);
  // Fills whole rows including their padding, hence the stride and not the width. Index 0x80 comes
  // out as the grey 0x808080.
  std::memset(GetPage(grey)->bits, 0x80, size_t(GetPage(grey)->stride) * 48);
  SetDisplayPage(grey);
  Paint();
  EXPECT_EQ(Pixel(10, 10), 0x808080u);
  // Column 64 is the first one right of the page. The smaller page has also put the origin back to
  // 0, so the picture starts at the window's corner.
  EXPECT_EQ(Pixel(64, 10), 0u);
}

// Scaled pictures are painted from a stored scaled copy, and only cells flagged as dirty are
// scaled again. A page changed without being invalidated therefore keeps its old look.
TEST_F(PresentTest, ScaledPictureRescalesOnlyTheDirtyCells) {
  const PageId page = BlockPage(320, 240, 40);
  SetDisplayPage(page);
  SetScreenScale(480, 300, 1.5, 1.25);
  SetScreenOrigin(100, 50);
  Paint();
  for (int by = 0; by < 6; ++by)
    for (int bx = 0; bx < 8; ++bx)
      EXPECT_EQ(Shown(bx * 40 + 20, by * 40 + 20), BlockColour(bx, by));
  // The picture covers 100 to 579 across and 50 to 349 down, so these four points are the first
  // bar pixels on each side.
  EXPECT_EQ(Pixel(99, 200), 0u);
  EXPECT_EQ(Pixel(580, 200), 0u);
  EXPECT_EQ(Pixel(300, 49), 0u);
  EXPECT_EQ(Pixel(300, 350), 0u);

  // Two blocks change, only one is reported: the other keeps its old copy.
  FillPage(page, {0, 0, 40, 40}, 0x0000FF);
  FillPage(page, {280, 200, 40, 40}, 0x00FF00);
  Rect first{0, 0, 40, 40}, last{280, 200, 40, 40};
  InvalidateScreenRect(&first);
  Paint();
  EXPECT_EQ(Shown(20, 20), 0x0000FFu);
  // This block is already green in the page, but the window still shows its first colour, since
  // nothing flagged its cells.
  EXPECT_EQ(Shown(300, 220), BlockColour(7, 5));
  InvalidateScreenRect(&last);
  Paint();
  EXPECT_EQ(Shown(300, 220), 0x00FF00u);

  // A scale of -1 blanks the picture: the new buffer stays black.
  SetPresentation(0, 0, 320, 240, -1.0, -1.0);
  Paint();
  EXPECT_EQ(Pixel(10, 10), 0u);
  EXPECT_EQ(Pixel(160, 120), 0u);
}

// The bar appears when the cursor is at y 3 or above, and once shown it stays down to its own
// height, 20. That is why y 20 keeps it and y 21 hides it.
TEST_F(PresentTest, MenuBarFollowsTheCursorWhileAutoHideIsOn) {
  static int layouts = 0;
  layouts = 0;
  SetMenuBarLayoutHook([] { ++layouts; });
  SetMenuBarHeight(0);  // ignored
  SetMenuBarHeight(20);
  const PresentationState& st = GetPresentationState();
  TrackMenuBar(500, 0);
  // With auto-hide off, neither the cursor at the top nor a direct request shows the bar.
  ShowMenuBar(1);
  EXPECT_EQ(IsMenuBarShown(), 0);
  SetMenuBarAutoHide(1);
  struct Step {
    int y, shown;
  };
  for (Step s : {Step{4, 0}, {3, 1}, {20, 1}, {0, 1}, {21, 0}, {-5, 1}}) {
    TrackMenuBar(500, s.y);
    EXPECT_EQ(IsMenuBarShown(), s.shown) << s.y;
    EXPECT_EQ(st.menu_offset, s.shown ? 20 : 0) << s.y;
  }
  // Three changes among the six steps: shown at 3, hidden at 21, shown at -5. Steps that change
  // nothing do not call the layout hook.
  EXPECT_EQ(layouts, 3);
  ShowMenuBar(1);  // no change
  EXPECT_EQ(layouts, 3);
  // Turning auto-hide on again, although it is on already, hides the bar and returns the offset to
  // 0.
  SetMenuBarAutoHide(1);
  EXPECT_EQ(IsMenuBarShown(), 0);
  EXPECT_EQ(st.menu_offset, 0);
  SetMenuBarLayoutHook(nullptr);
}

TEST_F(PresentTest, ComposedSpritesArePresentedInAWindowOfAnotherSize) {
  // The value has to be there before the settings are reset, so that they are read with it.
  SetEnvValue("CLIENT_WIDTH", "640");
  ResetSettingsForTests();
  InstallSpritePageHooks();
  const PageId display = CreatePage24(640, 480, 1);
  SetDisplayPage(display);
  AddExtPage(1);

  // A block background, a red disc through an alpha page, a half-clear blue bar.
  Sprite* bg = GetSprite(CreateSprite(BlockPage(640, 480, 32), 0, 0, 640, 480, display));
  const PageId disc = CreatePage24(100, 80, 0);
  FillPage(disc, {0, 0, 100, 80}, 0x0000FF);
  const PageId mask = CreatePage8(100, 80, 0);
  // A mask value of 0 shows the picture and 255 hides it. The disc has a radius of 35 around (50,
  // 40): the corner point (2, 2) gives 48² + 38² = 3748, above 35² = 1225, and is clear.
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 100; ++x)
      PageRow(*GetPage(mask), y)[x] =
          (x - 50) * (x - 50) + (y - 40) * (y - 40) <= 35 * 35 ? 0 : 255;
  SetAlphaPage(disc, mask, 1);
  Sprite* red = GetSprite(CreateSprite(disc, 0, 0, 100, 80, display));
  const PageId bar = CreatePage24(300, 40, 0);
  FillPage(bar, {0, 0, 300, 40}, 0xFF0000);
  Sprite* blue = GetSprite(CreateSprite(bar, 0, 0, 300, 40, display));
  blue->transparency = 128;
  bg->x = bg->y = 0;
  red->x = 200;
  red->y = 150;
  blue->x = 300;
  blue->y = 350;
  // The sprites were placed by writing their fields, so the whole page is marked for composing by
  // hand.
  InvalidatePageRect(display, {0, 0, 640, 480});

  // The window is larger than the game: 1.5 with bars of 20 pixels.
  platform::SetClientSize(win, 1000, 760);
  SetScreenScale(960, 720, 1.5, 1.5);
  SetScreenOrigin(20, 20);
  // Composes the page first; the pump after it lets the window paint the result.
  UpdateScreen();
  PumpMessages();

  EXPECT_EQ(Shown(250, 190), 0x0000FFu);  // the disc's centre
  EXPECT_NE(Shown(202, 152), 0x0000FFu);  // its rectangle's corner shows the background
  // Both points lie outside the disc and in the same 32-pixel background block, so they must
  // match.
  EXPECT_EQ(Shown(202, 152), Shown(208, 152));
  // Wherever the composed page is flat, the window shows exactly that colour.
  const Page* p = GetPage(display);
  int compared = 0;
  for (int y = 3; y < 477; y += 7) {
    for (int x = 3; x < 637; x += 7) {
      const int32_t c = ReadPageColour(*p, x, y);
      // Scaling mixes neighbouring colours near an edge, so a point counts only if the 5 x 5 area
      // around it has one colour. Starting at 3 and stopping short of the far edges keeps that
      // area inside the page.
      bool flat = true;
      for (int dy = -2; dy <= 2 && flat; ++dy)
        for (int dx = -2; dx <= 2 && flat; ++dx) flat = ReadPageColour(*p, x + dx, y + dy) == c;
      if (!flat) continue;
      ++compared;
      ASSERT_EQ(Shown(x, y), uint32_t(c)) << x << "," << y;
    }
  }
  // 68 rows of 91 points make 6188 samples; the limit makes sure that enough of them were flat for
  // the comparison to mean something.
  EXPECT_GT(compared, 4000);
  // The picture spans 20 to 979 across and 20 to 739 down, so these points lie in the four bars.
  EXPECT_EQ(Pixel(10, 300), 0u);
  EXPECT_EQ(Pixel(990, 300), 0u);
  EXPECT_EQ(Pixel(500, 10), 0u);
  EXPECT_EQ(Pixel(500, 750), 0u);

  // A moved sprite reaches the window through the next frame alone.
  red->x = 400;
  red->y = 100;
  // Both the old and the new place must be marked: without the first the disc would stay visible
  // where it was, without the second it would not appear.
  InvalidatePageRect(display, {200, 150, 100, 80});
  InvalidatePageRect(display, {400, 100, 100, 80});
  UpdateScreen();
  PumpMessages();
  EXPECT_EQ(Shown(450, 140), 0x0000FFu);
  // The left place must show what the page now holds there, and the next check makes sure that
  // this is no longer the red of the disc.
  EXPECT_EQ(Shown(250, 190), uint32_t(ReadPageColour(*p, 250, 190)));
  EXPECT_NE(Shown(250, 190), 0x0000FFu);
}

}  // namespace
