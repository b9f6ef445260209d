#include "graphics/sprite/compose.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"

namespace {

std::vector<Rect> g_reported;
void RecordTile(const Rect& r) { g_reported.push_back(r); }

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetHeadless(true);
    platform::ClearShownBoxes();
    platform::UseFakeClock(true);
    platform::SetFakeTime(0);
    SetSaveRoot(std::filesystem::temp_directory_path().string());
    ForcePackagedMode(0);
    UseClientWidth(640);
    g_reported.clear();
  }
  void TearDown() override {
    ResetSpritesForTests();
    ResetComposeForTests();
    ReleaseAllPages();
    SetInvalidatePageRectHook(nullptr);
    SetPageInUseQuery(nullptr);
    ClearEnvValues();
    ResetSettingsForTests();
    platform::UseFakeClock(false);
  }

  // Settings are read once, so each width starts everything afresh.
  static void UseClientWidth(int width) {
    ResetSpritesForTests();
    ResetComposeForTests();
    ReleaseAllPages();
    ClearEnvValues();
    SetEnvValue("CLIENT_WIDTH", std::to_string(width));
    ResetSettingsForTests();
    InstallSpritePageHooks();
  }

  // A display page with its record (as the runtime reset leaves it).
  static PageId MakeDisplay(int w, int h) {
    PageId d = CreatePage24(w, h, 0);
    SetDisplayPage(d);
    AddExtPage(1);
    return d;
  }

  static std::vector<int> MarkedTiles(PageId page) {
    std::vector<int> out;
    const ExtPage* rec = FindExtPage(page);
    if (!rec) return out;
    for (size_t i = 0; i < rec->tiles.size(); ++i) {
      if (rec->tiles[i]) out.push_back(int(i));
    }
    return out;
  }
};

PageId Noise(int w, int h, bool is8bit, std::mt19937& rng) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(rng());
  return id;
}

std::vector<uint8_t> Pixels(PageId id) {
  const Page* p = GetPage(id);
  return std::vector<uint8_t>(p->bits, p->bits + size_t(p->stride) * size_t(p->height));
}

// ---- tiles ---------------------------------------------------------------------

TEST_F(ComposeTest, TileSizeFollowsClientWidthOnly) {
  struct Case {
    int client_width;
    int tile_w, tile_h;
    int page_w, page_h, across, down;
  } cases[] = {
      {640, 40, 72, 640, 480, 16, 7},  {800, 50, 89, 800, 600, 16, 7},
      {1024, 64, 114, 1024, 768, 16, 7}, {1280, 80, 143, 1280, 720, 16, 6},
      {17, 2, 2, 5, 3, 3, 2},          {1, 1, 1, 3, 2, 3, 2},
      {0, 1, 1, 2, 2, 2, 2},  // no usable width still gives one-pixel tiles
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client_width);
    UseClientWidth(c.client_width);
    SetEnvValue("CLIENT_HEIGHT", "1");  // the height plays no part
    TileSize t = GetTileSize();
    EXPECT_EQ(t.w, c.tile_w);
    EXPECT_EQ(t.h, c.tile_h);
    PageId d = MakeDisplay(c.page_w, c.page_h);
    const ExtPage* rec = FindExtPage(d);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->tiles_across, c.across);
    EXPECT_EQ(rec->tiles_down, c.down);
    EXPECT_EQ(rec->tiles.size(), size_t(c.across * c.down));
  }
}

TEST_F(ComposeTest, RectanglesMarkTilesByTruncatingDivision) {
  PageId d = MakeDisplay(640, 480);  // 16 x 7 tiles of 40 x 72
  struct Case {
    Rect r;
    std::vector<int> tiles;
  } cases[] = {
      {{-20, 0, 10, 1}, {0}},      // ends less than a tile left of the page
      {{-60, 0, 10, 1}, {}},       // ends further out
      {{-5, 0, 50, 1}, {0, 1}},
      {{39, 71, 2, 2}, {0, 1, 16, 17}},
      {{580, 430, 500, 500}, {94, 95, 110, 111}},  // cut at the last column and row
      {{0, -80, 1, 10}, {0}},  // ends 70 above: less than a tile
      {{0, -90, 1, 10}, {}},
      {{640, 0, 10, 10}, {}},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {}},  // no wrap-around
      {{10, 0, INT_MAX, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {{INT_MIN, 0, 10, 1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h);
    ExtPage* rec = FindExtPage(d);
    std::fill(rec->tiles.begin(), rec->tiles.end(), 0);
    InvalidatePageRect(d, c.r);
    EXPECT_EQ(MarkedTiles(d), c.tiles);
  }
  // The whole page.
  InvalidatePageRect(d, {0, 0, 9999, 9999});
  EXPECT_EQ(MarkedTiles(d).size(), 16u * 7u);
}

TEST_F(ComposeTest, RecomposedTilesAreReportedCutToThePage) {
  PageId d = MakeDisplay(640, 480);
  SetDisplayInvalidateHook(RecordTile);
  InvalidatePageRect(d, {630, 470, 20, 20});  // the bottom-right tile only
  InvalidatePageRect(d, {45, 10, 1, 1});
  UpdateScreen();
  ASSERT_EQ(g_reported.size(), 2u);
  EXPECT_EQ(g_reported[0], (Rect{40, 0, 40, 72}));     // row by row
  EXPECT_EQ(g_reported[1], (Rect{600, 432, 40, 48}));  // the last row covers 432..479
  g_reported.clear();
  UpdateScreen();
  EXPECT_TRUE(g_reported.empty());  // marks are cleared by the redraw

  // Pages other than the display page are reported too, in their own
  // coordinates.
  std::mt19937 rng(3);
  PageId off = CreatePage24(30, 20, 0);
  SpriteId sp = CreateSprite(Noise(8, 8, false, rng), 0, 0, 8, 8, off);
  ASSERT_NE(sp, kNoSprite);
  InvalidatePageRect(off, {0, 0, 1, 1});
  UpdateScreen();
  EXPECT_EQ(g_reported, (std::vector<Rect>{{0, 0, 30, 20}}));
}

// ---- marking through sprites ---------------------------------------------------

TEST_F(ComposeTest, ChangesReachThePagesThatShowThem) {
  std::mt19937 rng(5);
  PageId d = MakeDisplay(640, 480);
  PageId src = Noise(200, 200, false, rng);
  PageId alpha = Noise(200, 200, true, rng);
  ASSERT_EQ(SetAlphaPage(src, alpha, 1), kAlphaAttached);
  Sprite* s = GetSprite(CreateSprite(src, 100, 100, 20, 20, d));
  s->x = 200;
  s->y = 80;
  const int tile_of_200_80 = 1 * 16 + 5;

  struct Case {
    const char* what;
    PageId page;
    Rect r;
    std::vector<int> tiles;
  } cases[] = {
      // shifted by the sprite's offset, not cut to its source rectangle
      {"source inside", src, {100, 100, 1, 1}, {tile_of_200_80}},
      {"source outside the rectangle", src, {0, 0, 1, 1}, {0 * 16 + 2}},
      {"alpha page", alpha, {100, 100, 1, 1}, {tile_of_200_80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::fill(FindExtPage(d)->tiles.begin(), FindExtPage(d)->tiles.end(), 0);
    InvalidatePageRect(c.page, c.r);
    EXPECT_EQ(MarkedTiles(d), c.tiles);
  }

  // A transformed sprite: a change in its image is placed by the image
  // position; a change in its source marks the whole destination and asks for
  // a new image.
  std::fill(FindExtPage(d)->tiles.begin(), FindExtPage(d)->tiles.end(), 0);
  PageId image = Noise(100, 100, false, rng);
  s->transformed = 1;
  s->image = image;
  s->image_w = s->image_h = 100;
  s->image_x = 400;
  s->image_y = 300;
  s->image_stamp = 77;
  InvalidatePageRect(image, {0, 0, 1, 1});
  EXPECT_EQ(MarkedTiles(d), (std::vector<int>{4 * 16 + 10}));
  EXPECT_EQ(s->image_stamp, 77);
  InvalidatePageRect(src, {0, 0, 1, 1});
  EXPECT_EQ(MarkedTiles(d).size(), 16u * 7u);
  EXPECT_EQ(s->image_stamp, 0);

  // While held nothing is marked at all.
  std::fill(FindExtPage(d)->tiles.begin(), FindExtPage(d)->tiles.end(), 0);
  FindExtPage(d)->dirty = 0;
  HoldScreen();
  InvalidatePageRect(d, {0, 0, 640, 480});
  InvalidatePageRect(src, {0, 0, 200, 200});
  EXPECT_TRUE(MarkedTiles(d).empty());
  EXPECT_EQ(FindExtPage(d)->dirty, 0);
  ResumeScreen();
}

TEST_F(ComposeTest, MarkingEndsOnCyclesAndNeverWrapsOffsets) {
  PageId d = MakeDisplay(640, 480);
  PageId a = CreatePage24(100, 100, 0);
  PageId b = CreatePage24(100, 100, 0);
  // a shown in b, b shown in a, and a in the display page.
  Sprite* ab = GetSprite(CreateSprite(a, 0, 0, 100, 100, b));
  Sprite* ba = GetSprite(CreateSprite(b, 0, 0, 100, 100, a));
  Sprite* ad = GetSprite(CreateSprite(a, 0, 0, 100, 100, d));
  ab->x = ab->y = ba->x = ba->y = 0;
  ad->x = 50;
  ad->y = 0;
  InvalidatePageRect(a, {0, 0, 1, 1});
  EXPECT_FALSE(MarkedTiles(a).empty());
  EXPECT_FALSE(MarkedTiles(b).empty());
  EXPECT_EQ(MarkedTiles(d), (std::vector<int>{1}));
  UpdateScreen();  // composes the cycle once and stops

  // Offsets that wrap in 32 bits would land on the page; in 64 bits they lie
  // far outside.
  ad->x = INT32_MAX - 10;
  ad->src_x = INT32_MIN + 10;
  InvalidatePageRect(a, {0, 0, 100, 100});
  EXPECT_TRUE(MarkedTiles(d).empty());
}

// ---- composition ---------------------------------------------------------------

std::vector<std::string> g_log;
void LogStep(Sprite& s) { g_log.push_back("step " + std::to_string(s.width)); }
void LogTile(const Rect& r) { g_log.push_back("tile " + std::to_string(r.w)); }

TEST_F(ComposeTest, UpdateScreenComposesOtherPagesBeforeTheDisplayPage) {
  std::mt19937 rng(7);
  PageId d = MakeDisplay(100, 60);  // one 40-wide tile is enough to tell
  PageId off = CreatePage24(30, 30, 0);
  PageId src = Noise(10, 10, false, rng);
  CreateSprite(src, 0, 0, 1, 1, d);    // stepped second
  CreateSprite(src, 0, 0, 2, 2, off);  // stepped first
  Sprite* shows_off = GetSprite(CreateSprite(off, 0, 0, 3, 3, d));
  shows_off->x = shows_off->y = 0;
  SetStepSpriteHook(LogStep);
  SetDisplayInvalidateHook(LogTile);
  g_log.clear();
  InvalidatePageRect(off, {0, 0, 1, 1});  // reaches d through the third sprite
  UpdateScreen();
  EXPECT_EQ(g_log, (std::vector<std::string>{"step 2", "tile 30", "step 3", "step 1", "tile 40"}));

  // Held: the sprites are stepped, nothing is redrawn, the marks stay.
  g_log.clear();
  InvalidatePageRect(off, {0, 0, 1, 1});
  HoldScreen();
  UpdateScreen();
  EXPECT_EQ(g_log, (std::vector<std::string>{"step 2", "step 3", "step 1"}));
  ResumeScreen();
  g_log.clear();
  UpdateScreen();
  EXPECT_EQ(g_log.size(), 5u);
}

// Tiles are drawn one by one, each cutting the sprite; together they must
// give what one blit of the whole sprite gives.
TEST_F(ComposeTest, TilesAddUpToOneWholeBlit) {
  UseClientWidth(100);  // 7 x 12 tiles
  std::mt19937 rng(11);
  PageId d = MakeDisplay(64, 48);
  PageId ref = CreatePage24(64, 48, 0);
  PageId plain = Noise(50, 40, false, rng);
  PageId with_alpha = Noise(50, 40, false, rng);
  SetAlphaPage(with_alpha, Noise(50, 40, true, rng), 1);
  PageId additive = Noise(50, 40, false, rng);
  GetPage(additive)->draw_mode = 1;
  struct Case {
    PageId src;
    int transparency;
    Rect src_rect;
    int32_t x, y;
  } cases[] = {
      {plain, 0, {0, 0, 50, 40}, -7, -5},     {plain, 100, {3, 2, 40, 30}, 20, 9},
      {with_alpha, 0, {5, 5, 45, 35}, -13, 30}, {with_alpha, 60, {0, 0, 50, 40}, 33, -21},
      {additive, 0, {1, 1, 49, 39}, 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    ResetSpritesForTests();
    for (PageId page : {d, ref}) GrpBoxFill(page, {0, 0, 64, 48}, 0x203040);
    Sprite* s = GetSprite(CreateSprite(c.src, c.src_rect.x, c.src_rect.y, c.src_rect.w,
                                       c.src_rect.h, d));
    s->x = c.x;
    s->y = c.y;
    s->transparency = c.transparency;
    InvalidatePageRect(d, {0, 0, 64, 48});
    UpdateScreen();
    BlitSprite(c.src, c.src_rect, ref, {c.x, c.y, c.src_rect.w, c.src_rect.h}, c.transparency);
    EXPECT_EQ(Pixels(d), Pixels(ref));
  }
}

TEST_F(ComposeTest, BlitFollowsDrawModeAndAlphaPages) {
  PageId d = MakeDisplay(40, 40);
  PageId dst_alpha = CreatePage8(40, 40, 0);
  GrpBoxFill(dst_alpha, {0, 0, 40, 40}, 255);
  ASSERT_EQ(SetAlphaPage(d, dst_alpha, 1), kAlphaAttached);
  GrpBoxFill(d, {0, 0, 40, 40}, 0x404040);
  PageId plain = CreatePage24(4, 4, 0);
  GrpBoxFill(plain, {0, 0, 4, 4}, 0x808080);
  PageId add = CreatePage24(4, 4, 0);
  GrpBoxFill(add, {0, 0, 4, 4}, 0x101010);
  GetPage(add)->draw_mode = 1;
  PageId with_alpha = CreatePage24(4, 4, 0);
  GrpBoxFill(with_alpha, {0, 0, 4, 4}, 0xC0C0C0);
  PageId a = CreatePage8(4, 4, 0);  // zero: opaque
  SetAlphaPage(with_alpha, a, 1);

  struct Case {
    PageId src;
    int transparency;
    int32_t x;
    int colour, alpha;
  } cases[] = {
      {plain, 0, 0, 0x80, 0},          // copy; the destination alpha becomes opaque
      {plain, 128, 10, 0x60, 128},     // blend; the alpha blended at the same level
      {add, 0, 20, 0x50, 255},         // additive mode leaves the alpha alone
      {with_alpha, 0, 30, 0xC0, 0},    // through the source's alpha
  };
  for (const Case& c : cases) {
    Sprite* s = GetSprite(CreateSprite(c.src, 0, 0, 4, 4, d));
    s->x = c.x;
    s->y = 0;
    s->transparency = c.transparency;
  }
  // Never drawn: a hidden sprite and one at 255.
  Sprite* hidden = GetSprite(CreateSprite(plain, 0, 0, 4, 4, d));
  hidden->x = 0;
  hidden->y = 10;
  hidden->hide = -1;
  Sprite* clear = GetSprite(CreateSprite(plain, 0, 0, 4, 4, d));
  clear->x = 10;
  clear->y = 10;
  clear->transparency = 255;
  InvalidatePageRect(d, {0, 0, 40, 40});
  UpdateScreen();
  const Page* p = GetPage(d);
  const Page* pa = GetPage(dst_alpha);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(PageRow(*p, 1)[(c.x + 1) * 3], c.colour);
    EXPECT_EQ(PageRow(*pa, 1)[c.x + 1], c.alpha);
  }
  EXPECT_EQ(PageRow(*p, 11)[1 * 3], 0x40);
  EXPECT_EQ(PageRow(*p, 11)[11 * 3], 0x40);
}

// The core property: after any sequence of sprite changes, composing only
// the marked tiles gives the same pixels as composing every tile of pages
// cleared to black. Each page has an opaque full-page sprite at the bottom,
// as a scene does, since tiles are not cleared before they are drawn.
struct Scene {
  std::mt19937 rng;
  PageId display = kNoPage, off = kNoPage, off_alpha = kNoPage;
  std::vector<PageId> sources;
  std::vector<SpriteId> fixed;   // backgrounds, never changed
  std::vector<SpriteId> live;
  int done[12] = {};  // operations run, by kind
  explicit Scene(uint32_t seed) : rng(seed) {}

  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  SpriteId Pick() { return live.empty() ? kNoSprite : live[size_t(Rand(0, int(live.size()) - 1))]; }
  PageId RandomDestination() { return Rand(0, 2) ? display : off; }

  static Rect Drawn(const Sprite& s) {
    if (s.transformed && !IsBadPage(s.image)) return {s.image_x, s.image_y, s.image_w, s.image_h};
    if (s.transformed) return {s.x - s.width / 2, s.y - s.height / 2, s.width, s.height};
    return {s.x, s.y, s.width, s.height};
  }

  void Build() {
    display = CreatePage24(160, 120, 0);
    SetDisplayPage(display);
    AddExtPage(1);
    off = CreatePage24(90, 70, 0);
    off_alpha = CreatePage8(90, 70, 0);
    SetAlphaPage(off, off_alpha, 1);
    PageId bg_display = Noise(160, 120, false, rng);
    PageId bg_off = Noise(90, 70, false, rng);
    fixed.push_back(CreateSprite(bg_display, 0, 0, 160, 120, display));
    fixed.push_back(CreateSprite(bg_off, 0, 0, 90, 70, off));
    for (SpriteId id : fixed) GetSprite(id)->x = GetSprite(id)->y = 0;
    SpritePriorityLow(fixed[0], kNoSprite);
    SpritePriorityLow(fixed[1], kNoSprite);
    sources.push_back(Noise(64, 64, false, rng));
    PageId with_alpha = Noise(48, 40, false, rng);
    SetAlphaPage(with_alpha, Noise(48, 40, true, rng), 1);
    sources.push_back(with_alpha);
    PageId grey = Noise(32, 32, true, rng);  // 8-bit, through its alpha page
    SetAlphaPage(grey, Noise(32, 32, true, rng), 1);
    sources.push_back(grey);
    PageId additive = Noise(40, 40, false, rng);
    GetPage(additive)->draw_mode = 1;
    sources.push_back(additive);
    PageId multiply = Noise(30, 30, false, rng);
    GetPage(multiply)->draw_mode = 3;
    sources.push_back(multiply);
    // The offscreen page shown in the display page.
    SpriteId chain = CreateSprite(off, 0, 0, 90, 70, display);
    GetSprite(chain)->x = 40;
    GetSprite(chain)->y = 30;
    live.push_back(chain);
  }

  void Create() {
    PageId src = sources[size_t(Rand(0, int(sources.size()) - 1))];
    const Page* p = GetPage(src);
    // Source rectangles start inside the page: one that starts outside is
    // clipped without moving the drawing position, so a change in its source
    // is marked a little off where it shows.
    SpriteId id = CreateSprite(src, Rand(0, p->width - 4), Rand(0, p->height - 4),
                               Rand(1, p->width + 8), Rand(1, p->height + 8),
                               RandomDestination());
    ASSERT_NE(id, kNoSprite);
    Sprite& s = *GetSprite(id);
    switch (Rand(0, 4)) {
      case 0: {  // transformed, with an image of its own
        s.transformed = 1;
        s.image = Noise(Rand(10, 60), Rand(10, 60), false, rng);
        s.image_w = GetPage(s.image)->width;
        s.image_h = GetPage(s.image)->height;
        s.image_x = s.x - s.image_w / 2;
        s.image_y = s.y - s.image_h / 2;
        break;
      }
      case 1:  // transformed, image not built yet
        s.transformed = 1;
        break;
      case 2:  // cross-faded frames
        s.smooth = 1;
        s.smooth_page = Noise(std::max(1, s.width), std::max(1, s.height), false, rng);
        break;
      default: break;
    }
    live.push_back(id);
    MoveTo(s, Rand(-40, 170), Rand(-40, 130));
  }

  void MoveTo(Sprite& s, int x, int y) {
    InvalidatePageRect(s.dst, Drawn(s));
    if (s.transformed) {
      s.image_x += x - s.x;
      s.image_y += y - s.y;
    }
    s.x = x;
    s.y = y;
    InvalidatePageRect(s.dst, Drawn(s));
  }

  void Step() {
    SpriteId id = Pick();
    Sprite* s = GetSprite(id);
    int op = Rand(0, 13);
    if (!s || op > 11) op = 0;  // creation weighs more, so scenes grow
    ++done[op];
    switch (op) {
      case 0: Create(); break;
      case 1: MoveTo(*s, Rand(-40, 170), Rand(-40, 130)); break;
      case 2:  // push does not mark; a script marks the area itself
        PushSprite(id);
        InvalidatePageRect(s->dst, Drawn(*s));
        break;
      case 3: PopSprite(id); break;
      case 4: {
        SpriteId ref = Rand(0, 1) ? Pick() : kNoSprite;
        int which = Rand(0, 3);
        if (which == 0) SpritePriorityLow(id, ref);
        if (which == 1) SpritePriorityHigh(id, ref);
        if (which == 2) SpritePriorityLowSingle(id, ref);
        if (which == 3) SpritePriorityHighSingle(id, ref);
        // Low without a reference goes under the background: still composed.
        MarkSpriteArea(*s);
        break;
      }
      case 5: {
        static const int levels[] = {0, 1, 64, 128, 200, 254, 255};
        s->transparency = levels[Rand(0, 6)];
        MarkSpriteArea(*s);
        break;
      }
      case 6:
        MarkSpriteArea(*s);
        FreeSprite(id);
        std::erase(live, id);
        break;
      case 7: {  // new pixels in a source or its alpha page
        PageId page = sources[size_t(Rand(0, int(sources.size()) - 1))];
        if (Rand(0, 1) && !IsBadPage(GetPage(page)->alpha)) page = GetPage(page)->alpha;
        GrpBoxFill(page, {Rand(-5, 40), Rand(-5, 40), Rand(1, 20), Rand(1, 20)},
                   uint32_t(rng()) & 0xFFFFFF);
        break;
      }
      case 8: {  // never into its own source page
        PageId dst = RandomDestination();
        if (dst != s->src) SetSpriteDestination(id, dst);
        break;
      }
      case 9: {  // a new source rectangle
        MarkSpriteArea(*s);
        s->src_x = Rand(0, 40);
        s->src_y = Rand(0, 40);
        MarkSpriteArea(*s);
        break;
      }
      case 10:  // a change in the offscreen page itself
        GrpBoxFill(off, {Rand(0, 80), Rand(0, 60), Rand(1, 30), Rand(1, 30)}, 0x00FF00);
        break;
      default:
        s->hide = 0;
        MarkSpriteArea(*s);
        InvalidatePageRect(s->dst, Drawn(*s));
        break;
    }
  }
};

TEST_F(ComposeTest, IncrementalCompositionEqualsFullRecomposition) {
  for (int width : {640, 333, 100, 40}) {
    SCOPED_TRACE(testing::Message() << "CLIENT_WIDTH " << width);
    UseClientWidth(width);
    Scene scene(1234 + uint32_t(width));
    scene.Build();
    InvalidatePageRect(scene.display, {0, 0, 9999, 9999});
    InvalidatePageRect(scene.off, {0, 0, 9999, 9999});
    UpdateScreen();
    for (int round = 0; round < 60; ++round) {
      int ops = scene.Rand(1, 8);
      for (int i = 0; i < ops; ++i) scene.Step();
      UpdateScreen();
      std::vector<uint8_t> display = Pixels(scene.display), off = Pixels(scene.off),
                           off_alpha = Pixels(scene.off_alpha);
      // From scratch: black pages, every tile marked.
      auto from_scratch = [&scene] {
        for (PageId page : {scene.display, scene.off, scene.off_alpha}) {
          Page* p = GetPage(page);
          std::memset(p->bits, 0, size_t(p->stride) * size_t(p->height));
        }
        InvalidatePageRect(scene.display, {0, 0, 9999, 9999});
        InvalidatePageRect(scene.off, {0, 0, 9999, 9999});
        UpdateScreen();
      };
      from_scratch();
      ASSERT_EQ(Pixels(scene.off), off) << "round " << round;
      ASSERT_EQ(Pixels(scene.off_alpha), off_alpha) << "round " << round;
      ASSERT_EQ(Pixels(scene.display), display) << "round " << round;
      // Drawn tile by tile, as runs of tiles are not: the same bytes.
      SetComposeTileByTileForTests(true);
      from_scratch();
      SetComposeTileByTileForTests(false);
      ASSERT_EQ(Pixels(scene.off), off) << "round " << round << ", tile by tile";
      ASSERT_EQ(Pixels(scene.off_alpha), off_alpha) << "round " << round << ", tile by tile";
      ASSERT_EQ(Pixels(scene.display), display) << "round " << round << ", tile by tile";
    }
    for (int op = 0; op < 12; ++op) EXPECT_GT(scene.done[op], 0) << "operation " << op;
    EXPECT_GT(CountSprites(), 5);
  }
}

// A sprite that shows the page it draws into reads what the tiles before it
// wrote: such a page is still drawn tile by tile, in tile order.
TEST_F(ComposeTest, APageShownInsideItselfIsDrawnInTileOrder) {
  auto compose = [](bool by_tile) {
    UseClientWidth(640);
    SetComposeTileByTileForTests(by_tile);
    std::mt19937 rng(5);
    PageId d = MakeDisplay(200, 150);
    Page* p = GetPage(d);
    for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(i * 13 + 7);
    Sprite* bg = GetSprite(CreateSprite(Noise(200, 150, false, rng), 0, 0, 200, 150, d));
    bg->x = bg->y = 0;
    bg->transparency = 100;
    Sprite* mirror = GetSprite(CreateSprite(d, 0, 0, 120, 100, d));
    mirror->x = 30;
    mirror->y = 20;
    mirror->transparency = 50;
    InvalidatePageRect(d, {0, 0, 9999, 9999});
    UpdateScreen();
    return Pixels(d);
  };
  EXPECT_EQ(compose(false), compose(true));
}

// ---- pacing and the hold counter ------------------------------------------------

TEST_F(ComposeTest, FramesAreDueEveryFrameIntervalAndNeverWhileHeld) {
  struct Case {
    const char* max_fps;
    uint32_t interval;
  } cases[] = {{nullptr, 12}, {"80", 12}, {"500", 12}, {"30", 33}, {"1", 1000}, {"0", 1000},
               {"-5", 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_fps ? c.max_fps : "default");
    ResetComposeForTests();
    ClearEnvValues();
    if (c.max_fps) SetEnvValue("MAX_FPS", c.max_fps);
    platform::SetFakeTime(5000);
    ASSERT_EQ(FrameDue(0), 1);  // long after the clock's start
    platform::AdvanceFakeTime(c.interval - 1);
    EXPECT_EQ(FrameDue(0), 0);
    platform::AdvanceFakeTime(1);
    EXPECT_EQ(FrameDue(0), 1);
    EXPECT_EQ(FrameDue(0), 0);
    EXPECT_EQ(FrameDue(1), 1);  // forced
    // The rate was read once.
    SetEnvValue("MAX_FPS", "1");
    platform::AdvanceFakeTime(c.interval);
    EXPECT_EQ(FrameDue(0), 1);
    // A clock that went back counts by distance.
    platform::SetFakeTime(5000);
    EXPECT_EQ(FrameDue(0), 1);
  }

  ResetComposeForTests();
  platform::SetFakeTime(100000);
  HoldScreen();
  HoldScreen();
  ResumeScreen();
  EXPECT_EQ(IsScreenHeld(), 1);
  EXPECT_EQ(FrameDue(0), 0);
  EXPECT_EQ(FrameDue(1), 0);
  ResumeScreen();
  ResumeScreen();  // unmatched: negative, still held
  EXPECT_EQ(IsScreenHeld(), -1);
  EXPECT_EQ(FrameDue(1), 0);
  ResetSprites();  // the runtime reset clears the counter
  EXPECT_EQ(IsScreenHeld(), 0);
  EXPECT_EQ(FrameDue(0), 1);
}

}  // namespace
