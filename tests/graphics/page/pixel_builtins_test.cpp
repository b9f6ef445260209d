/*
 * Runs the pixel builtins as real script calls and compares the resulting bytes with the
 * arithmetic written out in the tests. Make builds a page from a function of position and channel,
 * Call assembles a small script around one builtin and runs it in a fresh runtime, and Px, Bgr and
 * Bytes read the page back. Pages outlive the runtime reset, so those made beforehand can be
 * passed to Call by id. Reports are searched with Reported, and marks collect in g_dirty until a
 * test clears it.
 */
#include "graphics/page/pixel_builtins.h"

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "graphics/sprite/dirty.h"
#include "runtime/resources/random.h"
#include "tests/support/vm_harness.h"

namespace {

using vmtest::BoxTexts;

std::vector<std::pair<PageId, Rect>> g_dirty;
void RecordDirty(PageId page, const Rect& rect) { g_dirty.emplace_back(page, rect); }

class PixelOps : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ReleaseAllPages();
    g_dirty.clear();
    // The hook in force is read before it is replaced and put back in TearDown, so whatever was
    // installed outside these tests keeps working.
    saved_hook_ = InvalidatePageRectHookSlot();
    SetInvalidatePageRectHook(RecordDirty);
  }
  void TearDown() override {
    SetInvalidatePageRectHook(saved_hook_);
    ReleaseAllPages();
    VmTest::TearDown();
  }
  InvalidatePageRectHook saved_hook_ = nullptr;
};

// kvoasm statements pushing one argument.
std::string I(int64_t v) { return "int " + std::to_string(int32_t(v)); }
std::string F(double v) { return "float " + std::to_string(v); }
// Pushes the whole global array, not one element. It refers to the array that Call makes when it
// is given a table.
const std::string kArr = "load global int[] \"@t#@GLOBAL\"";

// Runs one builtin call in a fresh runtime (so BoxTexts holds its reports
// alone) and answers its result. With a table, the global int array that
// kArr loads is made of its elements first.
int32_t Call(const std::string& builtin, const std::vector<std::string>& args,
             const std::vector<int32_t>& table = {}) {
  vmtest::ResetVm();
  SetThreadIdCounter(1, false);  // thread ids then draw nothing from Rand()
  std::string src = ".entry main\nmain:\n";
  // An empty table makes no array at all, which the tests use to pass something else in its place.
  if (!table.empty()) {
    src += "  int " + std::to_string(table.size()) + "\n  bcall dim_create# 1\n";
    src += "  set.ai.p global int[] \"@t#@GLOBAL\"\n";
    for (size_t k = 0; k < table.size(); ++k) {
      // Skipping zeros relies on new elements starting at 0 and keeps the script short for tables
      // that are mostly empty.
      if (table[k] == 0) continue;
      src +=
          "  " + I(table[k]) + "\n  " + I(int64_t(k)) + "\n  eset.i.p global int \"@t#@GLOBAL\"\n";
    }
  }
  // Arguments are pushed last to first, so the first one ends on top of the stack. The test a-- >
  // 0 compares before it decrements, which lets an unsigned counter reach element 0.
  for (size_t a = args.size(); a-- > 0;) src += "  " + args[a] + "\n";
  src += "  bcall " + builtin + " " + std::to_string(args.size()) + "\n";
  // The result goes through a global because the stack is gone when main has returned. The 0 that
  // follows is the return value of main itself.
  src += "  set.i.p global int \"@r@GLOBAL\"\n  int 0\n  ret\n";
  vmtest::AddScript("t", src);
  vmtest::RunMain("t");
  return vmtest::GlobalInt("@r@GLOBAL");
}

// Looks for a part of the text, so the script location in front of a report does not matter.
bool Reported(const std::string& text) {
  for (const std::string& t : BoxTexts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

using ByteFn = std::function<int(int x, int y, int k)>;  // k: 0 blue, 1 green, 2 red

// On an 8-bit page fn is called with k = 0 alone and gives the index. Results are cut to a byte,
// so 256 would be stored as 0.
PageId Make(
    int w, int h, bool is8bit, const ByteFn& fn = [](int, int, int) { return 0; }) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < PageBytesPerPixel(*p); ++k)
        PageRow(*p, y)[x * PageBytesPerPixel(*p) + k] = uint8_t(fn(x, y, k));
  return id;
}

// The alpha page is attached as owned, so releasing the page releases it too.
PageId WithAlpha(PageId page, const ByteFn& fn) {
  const Page* p = GetPage(page);
  PageId a = Make(p->width, p->height, true, fn);
  EXPECT_EQ(SetAlphaPage(page, a, 1), kAlphaAttached);
  return a;
}

int Px(PageId id, int x, int y, int k = 0) {
  const Page* p = GetPage(id);
  return PageRow(*p, y)[x * PageBytesPerPixel(*p) + k];
}

// The three bytes of a 24-bit pixel as {blue, green, red}.
std::vector<int> Bgr(PageId id, int x, int y) {
  return {Px(id, x, y, 0), Px(id, x, y, 1), Px(id, x, y, 2)};
}

// Copies whole rows with their padding, so a comparison before and after also catches writes
// beyond the last pixel of a row.
std::vector<uint8_t> Bytes(PageId id) {
  const Page* p = GetPage(id);
  return std::vector<uint8_t>(p->bits, p->bits + size_t(p->stride) * p->height);
}

// Compares the full list: a missing, extra or reordered mark fails.
bool DirtyIs(std::vector<std::pair<PageId, Rect>> want) { return g_dirty == want; }

// ---- pixels and fills --------------------------------------------------------------

TEST_F(PixelOps, PointGetAnswersColourValuesAndMinusOneOutside) {
  PageId p24 = Make(3, 2, false, [](int x, int y, int k) { return x * 10 + y * 100 + k; });
  PageId p8 = Make(2, 2, true, [](int x, int, int) { return x ? 7 : 0; });
  // Entry 7 becomes blue 0x11, green 0x22, red 0x33. With red in the low byte that is the value
  // 0x00112233.
  uint8_t* e = GetPage(p8)->palette + 7 * 4;
  e[0] = 0x11, e[1] = 0x22, e[2] = 0x33;
  struct {
    PageId page;
    int x, y;
    int32_t want;
  } cases[] = {
      {p24, 2, 1, 122 | 121 << 8 | 120 << 16},  // stored blue 120, green 121, red 122
      {p24, -1, 0, -1},
      {p24, 3, 0, -1},
      {p24, 0, 2, -1},
      {p8, 1, 0, 0x00112233},  // the palette colour, not the index
      {p8, 0, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call("grp_point_get", {I(c.page), I(c.x), I(c.y)}), c.want) << c.x << "," << c.y;
  EXPECT_TRUE(BoxTexts().empty());
  // A page that does not exist answers 0 with a report, while a position outside a good page
  // answers -1 without one.
  EXPECT_EQ(Call("grp_point_get", {I(p24 + 100), I(0), I(0)}), 0);
  EXPECT_TRUE(Reported("grp_point_get : ページが存在しません"));
}

TEST_F(PixelOps, PointSetWritesOnePixelOfEitherDepth) {
  PageId p24 = Make(2, 2, false);
  PageId p8 = Make(2, 2, true);
  // The colour 0x00332211 is red 0x11, green 0x22, blue 0x33. A 24-bit page stores it as blue,
  // green, red; an 8-bit page keeps the low byte 0x11 as its index.
  Call("grp_point_set", {I(p24), I(1), I(0), I(0x00332211)});
  Call("grp_point_set", {I(p8), I(0), I(1), I(0x00332211)});
  EXPECT_EQ(Bgr(p24, 1, 0), (std::vector<int>{0x33, 0x22, 0x11}));
  EXPECT_EQ(Px(p8, 0, 1), 0x11);
  EXPECT_TRUE(DirtyIs({{p24, {1, 0, 1, 1}}, {p8, {0, 1, 1, 1}}}));
  g_dirty.clear();
  const std::vector<uint8_t> before = Bytes(p24);
  // Positions outside the page are ignored without a mark. The colour -1 would write 255 bytes if
  // one of them got through.
  Call("grp_point_set", {I(p24), I(-1), I(0), I(-1)});
  Call("grp_point_set", {I(p24), I(INT_MAX), I(INT_MAX), I(-1)});
  EXPECT_EQ(Bytes(p24), before);
  EXPECT_TRUE(g_dirty.empty());
}

// Every fill on a 3 x 1 page of known channels with one colour, checked
// against the per-channel rule.
TEST_F(PixelOps, FillsFollowTheirChannelRules) {
  // The values include both ends of the range and the pair 127 and 128, where the overlay rule
  // changes from one branch to the other.
  const int v[3][3] = {{0, 100, 200}, {127, 128, 255}, {1, 254, 50}};  // {b, g, r} per pixel
  const int c[3] = {128, 7, 255};  // blue, green, red of the colour
  const int32_t colour = c[0] << 16 | c[1] << 8 | c[2];
  // The level of grp_extboxfill is a transparency, clamped to 0..255. With (level + 1) * old +
  // (256 - level) * colour, shifted by 8, level 0 gives exactly the colour and 255 exactly the old
  // value. At level 100, old 0 and colour 128 give 156 * 128 >> 8 = 78.
  struct Case {
    const char* builtin;
    std::vector<std::string> extra;  // after page and rectangle
    std::function<int(int v, int c)> rule;
  } cases[] = {
      {"grp_boxfill", {I(colour)}, [](int, int c) { return c; }},
      {"grp_extboxfill", {I(colour), I(0)}, [](int, int c) { return c; }},
      {"grp_extboxfill", {I(colour), I(255)}, [](int v, int) { return v; }},
      {"grp_extboxfill", {I(colour), I(1000)}, [](int v, int) { return v; }},
      {"grp_extboxfill",
       {I(colour), I(100)},
       [](int v, int c) { return (101 * v + 156 * c) >> 8; }},
      {"grp_mulboxfill", {I(colour)}, [](int v, int c) { return v * (c + 1) >> 8; }},
      {"grp_overlayboxfill",
       {I(colour)},
       [](int v, int c) { return v < 128 ? 2 * v * c / 255 : 2 * (v + c - v * c / 255) - 255; }},
      {"grp_reverse", {}, [](int v, int) { return 255 - v; }},
  };
  for (const Case& k : cases) {
    PageId p = Make(3, 1, false, [&](int x, int, int ch) { return v[x][ch]; });
    std::vector<std::string> args = {I(p), I(0), I(0), I(3), I(1)};
    args.insert(args.end(), k.extra.begin(), k.extra.end());
    g_dirty.clear();
    EXPECT_EQ(Call(k.builtin, args), 0);
    for (int x = 0; x < 3; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(Px(p, x, 0, ch), k.rule(v[x][ch], c[ch]))
            << k.builtin << " " << k.extra.size() << " x " << x << " ch " << ch;
    EXPECT_TRUE(DirtyIs({{p, {0, 0, 3, 1}}})) << k.builtin;
    EXPECT_TRUE(BoxTexts().empty()) << k.builtin;
    ReleasePage(p, 1);
  }
}

TEST_F(PixelOps, OverlayKnownValues) {
  PageId p = Make(2, 1, false, [](int x, int, int) { return x ? 100 : 200; });
  Call("grp_overlayboxfill", {I(p), I(0), I(0), I(2), I(1), I(0x00808080)});
  // 200 is in the upper branch: 200 * 128 / 255 is cut to 100, so 2 * (200 + 128 - 100) - 255 =
  // 201. 100 is in the lower one: 2 * 100 * 128 / 255 = 100.
  EXPECT_EQ(Bgr(p, 0, 0), (std::vector<int>{201, 201, 201}));
  EXPECT_EQ(Bgr(p, 1, 0), (std::vector<int>{100, 100, 100}));
}

TEST_F(PixelOps, FillsOnEightBitPages) {
  PageId p = Make(2, 1, true, [](int, int, int) { return 100; });
  Call("grp_boxfill", {I(p), I(0), I(0), I(1), I(1), I(0x123456)});
  // An 8-bit page takes the low byte of the colour as an index; no nearest palette colour is
  // looked up.
  EXPECT_EQ(Px(p, 0, 0), 0x56);
  Call("grp_extboxfill", {I(p), I(1), I(0), I(1), I(1), I(200), I(127)});
  // Indices are blended as plain numbers: (12800 + 25800) >> 8 = 150.
  EXPECT_EQ(Px(p, 1, 0), (128 * 100 + 129 * 200) >> 8);
  // The report for grp_overlayboxfill begins with the name grp_mulboxfill, and the expected text
  // follows that.
  struct {
    const char* builtin;
    const char* text;
  } refused[] = {
      {"grp_mulboxfill", "grp_mulboxfill : 256色には対応していません。"},
      {"grp_overlayboxfill", "grp_mulboxfill : 256色には対応していません。"},
      {"grp_reverse", "grp_reverse : 256色には対応していません。"},
  };
  const std::vector<uint8_t> before = Bytes(p);
  g_dirty.clear();
  for (const auto& r : refused) {
    Call(r.builtin, {I(p), I(0), I(0), I(2), I(1), I(0)});
    EXPECT_TRUE(Reported(r.text)) << r.builtin;
  }
  EXPECT_EQ(Bytes(p), before);
  EXPECT_TRUE(g_dirty.empty());
}

TEST_F(PixelOps, HostileRectanglesAreClipped) {
  // The edges have to be worked out so that x + w cannot overflow. {-5, -5, 7, 6} ends at 2 and 1,
  // and {-1, -1} with the largest size still covers the whole page.
  struct {
    Rect r;
    Rect clipped;  // {0, 0, 0, 0}: nothing
  } cases[] = {
      {{-5, -5, 7, 6}, {0, 0, 2, 1}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {}},
      {{-1, -1, INT_MAX, INT_MAX}, {0, 0, 4, 3}},
      {{2, 1, INT_MAX, INT_MAX}, {2, 1, 2, 2}},
      {{INT_MAX, 0, INT_MAX, 1}, {}},
      {{0, 0, INT_MIN, 3}, {}},
      {{4, 0, 1, 1}, {}},
  };
  for (const char* builtin : {"grp_boxfill", "grp_reverse", "grp_mulboxfill", "grp_sepia"}) {
    for (const auto& c : cases) {
      // With colour 0 each of the four builtins turns 50 into something else: 0 for the fill, the
      // multiply and the sepia, 205 for the reverse. A pixel that still holds 50 was therefore not
      // touched.
      PageId p = Make(4, 3, false, [](int, int, int) { return 50; });
      g_dirty.clear();
      // The two zeros at the end are the two colours grp_sepia needs; the other builtins are
      // handed them as well.
      Call(builtin, {I(p), I(c.r.x), I(c.r.y), I(c.r.w), I(c.r.h), I(0), I(0)});
      const bool empty = c.clipped.w == 0;
      EXPECT_EQ(g_dirty.size(), empty ? 0u : 1u) << builtin << " " << c.r.x << "," << c.r.w;
      if (!empty && !g_dirty.empty()) {
        EXPECT_EQ(g_dirty[0].second, c.clipped) << builtin;
      }
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
          const bool inside = x >= c.clipped.x && x < c.clipped.x + c.clipped.w &&
                              y >= c.clipped.y && y < c.clipped.y + c.clipped.h;
          EXPECT_EQ(Px(p, x, y) != 50, inside) << builtin << " at " << x << "," << y;
        }
      ReleasePage(p, 1);
    }
  }
}

// For a grey value v the weight m is 7 * v + 1, and a channel becomes (m * light + (2049 - m) *
// dark) >> 11. White has m = 1786, so with black and white as the tones it reaches 222 and not
// 255.
TEST_F(PixelOps, SepiaTonesBetweenDarkAndLight) {
  // Pixel 0 black (m = 1), pixel 1 white (m = 1786), pixel 2 mid grey.
  auto grey = [](int x, int, int) { return x == 0 ? 0 : x == 1 ? 255 : 128; };
  PageId p = Make(3, 1, false, grey);
  Call("grp_sepia", {I(p), I(0), I(0), I(3), I(1), I(0), I(0xFFFFFF)});
  EXPECT_EQ(Bgr(p, 0, 0), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(Bgr(p, 1, 0), (std::vector<int>{222, 222, 222}));
  const int m = 7 * 128 + 1;
  // 128 gives m = 897, and 897 * 255 >> 11 is 111.
  EXPECT_EQ(Px(p, 2, 0), (m * 255) >> 11);

  // Red dark and blue light: black turns red, white mostly blue.
  PageId q = Make(2, 1, false, [](int x, int, int) { return x ? 255 : 0; });
  Call("grp_sepia", {I(q), I(0), I(0), I(2), I(1), I(0x0000FF), I(0xFF0000)});
  // The two weights add up to 2049. Black takes 1 part light and 2048 parts dark, which leaves
  // blue at 0 and red at 255; white takes 1786 and 263, blue 222 and red 32.
  EXPECT_EQ(Bgr(q, 0, 0), (std::vector<int>{(1 * 255) >> 11, 0, (2048 * 255) >> 11}));
  EXPECT_EQ(Bgr(q, 1, 0), (std::vector<int>{(1786 * 255) >> 11, 0, (263 * 255) >> 11}));

  // The strength weighs the old colour by strength + 1, clamped to 0..255.
  struct {
    int32_t strength;
    // At strength 100 the white pixel becomes (101 * 255 + 156 * 222) / 256 = 235. Strength 0
    // gives the full sepia value 222, and 255 leaves the old 255.
    int want;  // white pixel, sepia value 222
  } strengths[] = {{0, (1 * 255 + 256 * 222) / 256},
                   {255, (256 * 255 + 1 * 222) / 256},
                   {100, (101 * 255 + 156 * 222) / 256},
                   {-50, (1 * 255 + 256 * 222) / 256},
                   {INT_MAX, (256 * 255 + 1 * 222) / 256}};
  for (const auto& s : strengths) {
    PageId w = Make(1, 1, false, [](int, int, int) { return 255; });
    Call("grp_sepia", {I(w), I(0), I(0), I(1), I(1), I(0), I(0xFFFFFF), I(s.strength)});
    EXPECT_EQ(Bgr(w, 0, 0), (std::vector<int>(3, s.want))) << s.strength;
    ReleasePage(w, 1);
  }
}

TEST_F(PixelOps, SepiaOnEightBitPagesTonesThePaletteAndDirtiesThePage) {
  PageId p = Make(5, 4, true, [](int x, int, int) { return x; });
  const std::vector<uint8_t> pixels = Bytes(p);
  g_dirty.clear();
  // The rectangle is a single pixel, but changing the palette changes the look of all pixels. The
  // mark therefore covers the full 5 x 4 page.
  Call("grp_sepia", {I(p), I(1), I(1), I(1), I(1), I(0), I(0xFFFFFF)});
  EXPECT_EQ(Bytes(p), pixels);  // indices stay
  const uint8_t* pal = GetPage(p)->palette;
  EXPECT_EQ(pal[0], 0);
  EXPECT_EQ(pal[255 * 4 + 2], 222);
  EXPECT_EQ(pal[100 * 4 + 1], ((7 * 100 + 1) * 255) >> 11);
  EXPECT_TRUE(DirtyIs({{p, {0, 0, 5, 4}}}));
  // Nothing left after clipping: the palette is left alone too.
  g_dirty.clear();
  // Both tones are white, so toning the palette by mistake would turn entry 0 from 0 to 255.
  Call("grp_sepia", {I(p), I(5), I(0), I(1), I(1), I(0xFFFFFF), I(0xFFFFFF)});
  EXPECT_EQ(pal[0], 0);
  EXPECT_TRUE(g_dirty.empty());
}

// ---- copies between pages --------------------------------------------------------

TEST_F(PixelOps, CopyConvertsThroughThePaletteAndRefusesTwentyFourToEight) {
  // Pixel (x, y) holds index x + 3 * y, so the six pixels use six different palette entries.
  PageId p8 = Make(3, 2, true, [](int x, int y, int) { return x + 3 * y; });
  Page* pp = GetPage(p8);
  for (int i = 0; i < 6; ++i)
    pp->palette[i * 4] = uint8_t(10 + i), pp->palette[i * 4 + 1] = 0,
                    pp->palette[i * 4 + 2] = uint8_t(200 - i);
  PageId p24 = Make(3, 2, false);
  // The destination position defaults to the source's.
  Call("grp_copy", {I(p8), I(1), I(1), I(5), I(5), I(p24)});
  EXPECT_EQ(Bgr(p24, 1, 1), (std::vector<int>{14, 0, 196}));
  EXPECT_EQ(Bgr(p24, 2, 1), (std::vector<int>{15, 0, 195}));
  EXPECT_EQ(Bgr(p24, 0, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_TRUE(DirtyIs({{p24, {1, 1, 2, 1}}}));

  const std::vector<uint8_t> before = Bytes(p8);
  g_dirty.clear();
  // The way back would need a search for palette colours, so it is refused and the 8-bit page
  // keeps its bytes.
  Call("grp_copy", {I(p24), I(0), I(0), I(3), I(2), I(p8), I(0), I(0)});
  EXPECT_TRUE(Reported("grp_copy : 24Bit->8Bitのコピーです"));
  EXPECT_EQ(Bytes(p8), before);
  EXPECT_TRUE(g_dirty.empty());
}

TEST_F(PixelOps, CopyCarriesAlphaPagesAndClipsThePair) {
  // Each byte names its place: 1 + x + 4 * y plus 16 for each channel step, so source pixel (0, 0)
  // is 1, 17, 33.
  PageId s = Make(4, 4, false, [](int x, int y, int k) { return 1 + x + 4 * y + 16 * k; });
  PageId sa = WithAlpha(s, [](int x, int y, int) { return 100 + x + 4 * y; });
  PageId d = Make(3, 3, false);
  PageId da = WithAlpha(d, [](int, int, int) { return 255; });
  // Source from (-1, 0): one column cut, the destination moves right by one.
  Call("grp_copy", {I(s), I(-1), I(0), I(3), I(2), I(d), I(0), I(2)});
  EXPECT_TRUE(DirtyIs({{d, {1, 2, 2, 1}}, {da, {1, 2, 2, 1}}}));
  EXPECT_EQ(Bgr(d, 1, 2), (std::vector<int>{1, 17, 33}));
  EXPECT_EQ(Bgr(d, 2, 2), (std::vector<int>{2, 18, 34}));
  EXPECT_EQ(Px(da, 1, 2), 100);
  EXPECT_EQ(Px(da, 2, 2), 101);
  EXPECT_EQ(Px(da, 0, 2), 255);
  EXPECT_EQ(Px(d, 0, 0), 0);
  (void)sa;

  // One page onto itself, one row down: no smearing.
  PageId o = Make(1, 4, false, [](int, int y, int) { return 10 * (y + 1); });
  // Source and destination overlap. Copying row by row from the top would read rows already
  // overwritten and give 10 everywhere below.
  Call("grp_copy", {I(o), I(0), I(0), I(1), I(3), I(o), I(0), I(1)});
  EXPECT_EQ((std::vector<int>{Px(o, 0, 0), Px(o, 0, 1), Px(o, 0, 2), Px(o, 0, 3)}),
            (std::vector<int>{10, 10, 20, 30}));
}

TEST_F(PixelOps, CopiesClipHostileRectanglePairs) {
  struct {
    Rect src;
    int dx, dy;
    Rect clipped;  // the destination rectangle, {0, 0, 0, 0}: nothing
  } cases[] = {
      {{-3, -3, INT_MAX, INT_MAX}, -2, -2, {1, 1, 3, 3}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, {}},
      {{0, 0, 4, 4}, INT_MIN, INT_MIN, {}},
      {{2, 2, INT_MAX, INT_MAX}, INT_MAX, 0, {}},
      {{INT_MAX, 0, INT_MAX, 4}, 0, 0, {}},
  };
  // All base values map to transparency 0, so the tabled copy draws the source in full.
  std::vector<int32_t> table(256, 0);
  for (const char* builtin : {"grp_copy", "grp_swap", "grp_extcopy", "grp_mulcopy",
                              "grp_revmulcopy", "grp_alfa_tabled_copy", "make_mosaic"}) {
    // The search also matches grp_revmulcopy; these two take 8-bit pages on both sides.
    const bool is8 = std::string(builtin).find("mulcopy") != std::string::npos;
    for (const auto& c : cases) {
      PageId s = Make(4, 4, is8, [](int, int, int) { return 128; });
      // 128 copied or combined over 9 never gives 9: the plain copies give 128, the multiply 4,
      // the reverse multiply 132. Counting pixels that differ from 9 therefore counts the pixels
      // written.
      PageId d = Make(4, 4, is8, [](int, int, int) { return 9; });
      PageId base = Make(4, 4, true);
      const bool tabled = std::string(builtin) == "grp_alfa_tabled_copy";
      std::vector<std::string> args = {I(s),       I(c.src.x), I(c.src.y), I(c.src.w),
                                       I(c.src.h), I(d),       I(c.dx),    I(c.dy)};
      if (tabled) args.insert(args.end(), {I(base), kArr});
      if (std::string(builtin) == "make_mosaic") args.push_back(I(2));
      g_dirty.clear();
      Call(builtin, args, table);
      EXPECT_TRUE(BoxTexts().empty()) << builtin;
      int changed = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) changed += Px(d, x, y) != 9;
      EXPECT_EQ(changed, c.clipped.w * c.clipped.h) << builtin << " " << c.src.x << " " << c.dx;
      bool found = false;
      // The expected mark is searched among all of them, because grp_swap marks the source page as
      // well.
      for (const auto& [page, rect] : g_dirty) found |= page == d && rect == c.clipped;
      EXPECT_EQ(found, c.clipped.w > 0) << builtin << " " << c.src.x << " " << c.dx;
      if (c.clipped.w == 0) {
        EXPECT_TRUE(g_dirty.empty()) << builtin;
      }
      ReleaseAllPages();
    }
  }
}

// Both pages change, so both are marked, the first argument first. A copy may go from 8 to 24 bits
// through the palette, but a swap would also have to go back, so unequal depths are refused in
// either order.
TEST_F(PixelOps, SwapExchangesBothRectanglesAndNeedsEqualDepths) {
  PageId a = Make(2, 2, false, [](int, int, int) { return 1; });
  PageId b = Make(3, 3, false, [](int, int, int) { return 2; });
  Call("grp_swap", {I(a), I(0), I(0), I(1), I(2), I(b), I(2), I(0)});
  EXPECT_EQ(Px(a, 0, 0), 2);
  EXPECT_EQ(Px(a, 0, 1), 2);
  EXPECT_EQ(Px(a, 1, 0), 1);
  EXPECT_EQ(Px(b, 2, 1), 1);
  EXPECT_EQ(Px(b, 1, 1), 2);
  EXPECT_TRUE(DirtyIs({{a, {0, 0, 1, 2}}, {b, {2, 0, 1, 2}}}));

  PageId c8 = Make(2, 2, true);
  g_dirty.clear();
  Call("grp_swap", {I(a), I(0), I(0), I(1), I(1), I(c8)});
  EXPECT_TRUE(Reported("grp_swap : 24Bit->8Bitのコピーです"));
  Call("grp_swap", {I(c8), I(0), I(0), I(1), I(1), I(a)});
  EXPECT_TRUE(Reported("grp_swap : 8Bit->24Bitのコピーです"));
  EXPECT_TRUE(g_dirty.empty());
}

TEST_F(PixelOps, ExtCopyBlendsWithALevelOrThroughAlpha) {
  struct {
    int32_t level;
    int want;  // source 255 over destination 0
  } levels[] = {{0, 255}, {128, 127}, {255, 0}, {-7, 255}, {1000, 0}};
  for (const auto& l : levels) {
    PageId s = Make(1, 1, false, [](int, int, int) { return 255; });
    PageId d = Make(1, 1, false);
    Call("grp_extcopy", {I(s), I(0), I(0), I(1), I(1), I(d), I(0), I(0), I(l.level)});
    EXPECT_EQ(Px(d, 0, 0), l.want) << l.level;
    ReleasePage(s, 1);
    ReleasePage(d, 1);
  }
  // A source with an alpha page draws through it: T = alpha + level.
  PageId s = Make(3, 1, false, [](int, int, int) { return 200; });
  WithAlpha(s, [](int x, int, int) { return x == 0 ? 0 : x == 1 ? 254 : 100; });
  PageId d = Make(3, 1, false, [](int, int, int) { return 40; });
  PageId da = WithAlpha(d, [](int, int, int) { return 200; });
  g_dirty.clear();
  Call("grp_extcopy", {I(s), I(0), I(0), I(3), I(1), I(d), I(0), I(0), I(100)});
  // T = 0 + 100 gives (4040 + 31200) >> 8 = 137. The second pixel has T = 354 and is left alone;
  // the third has T = 200 and gives 75.
  EXPECT_EQ(Px(d, 0, 0), (101 * 40 + 156 * 200) >> 8);  // T = 100
  EXPECT_EQ(Px(d, 1, 0), 40);                           // T >= 254
  EXPECT_EQ(Px(d, 2, 0), (201 * 40 + 56 * 200) >> 8);   // T = 200
  // The destination's alpha is scaled by the source's alpha value plus 1, without the level. The
  // first pixel has 0 there, so 200 * 1 >> 8 = 0, although its colour was blended with T = 100.
  EXPECT_EQ(Px(da, 0, 0), 200 * 1 >> 8);
  EXPECT_EQ(Px(da, 2, 0), 200 * 101 >> 8);
  EXPECT_TRUE(DirtyIs({{d, {0, 0, 3, 1}}, {da, {0, 0, 3, 1}}}));

  // 8 -> 8 blends indices; an 8-bit destination takes nothing else.
  PageId s8 = Make(1, 1, true, [](int, int, int) { return 255; });
  PageId d8 = Make(1, 1, true);
  Call("grp_extcopy", {I(s8), I(0), I(0), I(1), I(1), I(d8), I(0), I(0), I(128)});
  EXPECT_EQ(Px(d8, 0, 0), 127);
  EXPECT_TRUE(BoxTexts().empty());
  // The same 8-bit pair worked just above. With an alpha page on the source it is refused, as is a
  // 24-bit source.
  WithAlpha(s8, [](int, int, int) { return 0; });
  for (PageId src : {s8, s}) {
    Call("grp_extcopy", {I(src), I(0), I(0), I(1), I(1), I(d8), I(0), I(0), I(0)});
    EXPECT_TRUE(Reported("grp_extcopy : 転送先に8ビットは指定できません"));
    EXPECT_EQ(Px(d8, 0, 0), 127);
  }
}

TEST_F(PixelOps, MultiplyCopiesOfEightBitPages) {
  struct {
    const char* builtin;
    int s, d, want;
  } cases[] = {
      {"grp_mulcopy", 255, 200, 200},    {"grp_mulcopy", 0, 200, 0},
      {"grp_mulcopy", 127, 200, 100},    {"grp_revmulcopy", 0, 100, 100},
      {"grp_revmulcopy", 255, 100, 255}, {"grp_revmulcopy", 128, 100, 255 - (155 * 128 >> 8)},
  };
  for (const auto& c : cases) {
    PageId s = Make(2, 1, true, [&](int, int, int) { return c.s; });
    PageId d = Make(2, 1, true, [&](int, int, int) { return c.d; });
    g_dirty.clear();
    Call(c.builtin, {I(s), I(1), I(0), I(1), I(1), I(d), I(0), I(0)});
    EXPECT_EQ(Px(d, 0, 0), c.want) << c.builtin << " " << c.s << " " << c.d;
    EXPECT_EQ(Px(d, 1, 0), c.d);
    EXPECT_TRUE(DirtyIs({{d, {0, 0, 1, 1}}}));
    ReleasePage(s, 1);
    ReleasePage(d, 1);
  }
  PageId p24 = Make(1, 1, false), p8 = Make(1, 1, true);
  for (const char* b : {"grp_mulcopy", "grp_revmulcopy"}) {
    // One page of each depth is not enough in either order: both sides have to be 8-bit.
    Call(b, {I(p24), I(0), I(0), I(1), I(1), I(p8)});
    EXPECT_TRUE(Reported(std::string(b) + " : 転送元、転送先共にに8ビットしか指定できません"));
    Call(b, {I(p8), I(0), I(0), I(1), I(1), I(p24)});
    EXPECT_TRUE(Reported(std::string(b) + " : 転送元、転送先共にに8ビットしか指定できません"));
  }
}

TEST_F(PixelOps, AlfaTabledCopyDrawsThroughTheMappedBase) {
  // Base values 0, 1, 2 map to transparencies 0, 255 (300 clamped), 200.
  std::vector<int32_t> table(256, 0);
  table[0] = -5;
  table[1] = 300;
  table[2] = 200;
  PageId s = Make(4, 1, false, [](int, int, int) { return 200; });
  // Being 3 wide, the base also limits the copy. The fourth source column has no base value, so
  // nothing is drawn and the mark is 3 wide.
  PageId base = Make(3, 1, true, [](int x, int, int) { return x; });  // narrower than the source
  PageId d = Make(4, 1, false, [](int, int, int) { return 40; });
  PageId da = WithAlpha(d, [](int, int, int) { return 100; });
  Call("grp_alfa_tabled_copy", {I(s), I(0), I(0), I(4), I(1), I(d), I(0), I(0), I(base), kArr},
       table);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(Px(d, 0, 0), 200);
  EXPECT_EQ(Px(d, 1, 0), 40);
  EXPECT_EQ(Px(d, 2, 0), (201 * 40 + 56 * 200) >> 8);
  EXPECT_EQ(Px(d, 3, 0), 40);  // beyond the base: cut off
  // The destination's alpha is scaled by the mapped transparency plus 1: 0 where the source is
  // opaque, unchanged at 255, and 100 * 201 >> 8 = 78 at 200.
  EXPECT_EQ(Px(da, 0, 0), 100 * 1 >> 8);
  EXPECT_EQ(Px(da, 1, 0), 100);
  EXPECT_EQ(Px(da, 2, 0), 100 * 201 >> 8);
  EXPECT_EQ(Px(da, 3, 0), 100);
  EXPECT_TRUE(DirtyIs({{d, {0, 0, 3, 1}}, {da, {0, 0, 3, 1}}}));
  EXPECT_EQ(GetPage(s)->alpha, kNoPage);  // the source keeps no alpha page

  PageId p24 = Make(1, 1, false), p8 = Make(1, 1, true);
  // A table of 255 is one element short for a byte-sized base value. The row with a size of 0
  // makes no array and passes the int 0 instead, which gets the same report.
  struct {
    std::vector<std::string> args;
    size_t table_size;
    const char* text;
  } refused[] = {
      {{I(s), I(0), I(0), I(1), I(1), I(d), I(0), I(0), I(p24), kArr},
       256,
       "αのページが８ビットでは有りません"},
      {{I(s), I(0), I(0), I(1), I(1), I(d), I(0), I(0), I(d + 999), kArr},
       256,
       "αのベースページが存在しません"},
      {{I(s), I(0), I(0), I(1), I(1), I(p8), I(0), I(0), I(base), kArr},
       256,
       "24Bit->8Bitのコピーです"},
      {{I(s), I(0), I(0), I(1), I(1), I(d), I(0), I(0), I(base), kArr},
       255,
       "配列の要素が不足しています。"},
      {{I(s), I(0), I(0), I(1), I(1), I(d), I(0), I(0), I(base), I(0)},
       0,
       "配列の要素が不足しています。"},
      {{I(p8), I(0), I(0), I(1), I(1), I(p8), I(0), I(0), I(base), kArr},
       256,
       "8Bit->8Bitのコピーです"},
  };
  const std::vector<uint8_t> before = Bytes(d);
  g_dirty.clear();
  for (const auto& r : refused) {
    std::vector<int32_t> t(r.table_size, 0);
    Call("grp_alfa_tabled_copy", r.args, t);
    EXPECT_TRUE(Reported(std::string("grp_alfa_tabled_copy : ") + r.text)) << r.text;
  }
  EXPECT_EQ(Bytes(d), before);
  EXPECT_TRUE(g_dirty.empty());
}

// The mosaic of a 10 x 6 rectangle in blocks of 4 from a fixed seed,
// against the block layout and draw order worked out by hand.
TEST_F(PixelOps, MosaicBlocksFromAFixedSeed) {
  // The factors differ for column, row and channel, so a sample taken from the wrong place is very
  // likely to give another value.
  auto src_fn = [](int x, int y, int k) { return (x * 23 + y * 41 + k * 67) & 255; };
  PageId s = Make(14, 8, false, src_fn);
  PageId d = Make(13, 9, false, [](int, int, int) { return 7; });
  const int sx = 3, sy = 1, dx = 2, dy = 1;
  // Columns start at dx - 3 (widths 1, 4, 4, 1), rows at dy - 3 (heights 1, 4, 1);
  // column by column, top to bottom.
  const int cols[][2] = {{0, 1}, {1, 4}, {5, 4}, {9, 1}};
  const int rows[][2] = {{0, 1}, {1, 4}, {5, 1}};
  SeedRandom(12345);
  // 7 is the untouched value of the destination, so pixels outside the rectangle are checked along
  // with the mosaic.
  std::vector<std::vector<int>> want(9 * 13, std::vector<int>{7, 7, 7});
  for (const auto& c : cols) {
    for (const auto& r : rows) {
      int sum[3] = {0, 0, 0};
      for (int n = 0; n < 3; ++n) {
        // The order of the draws is part of what is tested: the row comes before the column, three
        // times for a block. Separate initialisers in one declaration run left to right, so the
        // order is fixed. The block gets the mean of the three samples, cut to whole numbers.
        const int row = Rand() % r[1], col = Rand() % c[1];
        for (int k = 0; k < 3; ++k) sum[k] += src_fn(sx + c[0] + col, sy + r[0] + row, k);
      }
      for (int y = 0; y < r[1]; ++y)
        for (int x = 0; x < c[1]; ++x)
          want[(dy + r[0] + y) * 13 + dx + c[0] + x] = {sum[0] / 3, sum[1] / 3, sum[2] / 3};
    }
  }
  const uint32_t after = RandomState();
  // The same seed again, so the builtin has to repeat the sequence just used. This works because
  // Call keeps thread ids from drawing numbers, and the equal end state proves 72 draws, no more
  // and no fewer.
  SeedRandom(12345);
  Call("make_mosaic", {I(s), I(sx), I(sy), I(10), I(6), I(d), I(dx), I(dy), I(4)});
  EXPECT_EQ(RandomState(), after);  // 12 blocks, six draws each
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) EXPECT_EQ(Bgr(d, x, y), want[y * 13 + x]) << x << "," << y;
  EXPECT_TRUE(DirtyIs({{d, {2, 1, 10, 6}}}));
}

TEST_F(PixelOps, MosaicEdgeCases) {
  PageId s = Make(4, 4, false, [](int x, int, int) { return x * 30; });
  PageId d = Make(4, 4, false, [](int, int, int) { return 1; });
  // A width of 0 becomes 1: one column, blocks of 1 copy the pixel itself.
  Call("make_mosaic", {I(s), I(2), I(0), I(0), I(2), I(d), I(0), I(0), I(1)});
  EXPECT_EQ(Px(d, 0, 0), 60);
  EXPECT_EQ(Px(d, 0, 1), 60);
  EXPECT_EQ(Px(d, 1, 0), 1);
  EXPECT_EQ(Px(d, 0, 2), 1);
  // A huge block: one block per axis covers the rectangle and stays in bounds.
  Call("make_mosaic", {I(s), I(0), I(0), I(4), I(4), I(d), I(0), I(0), I(INT_MAX)});
  EXPECT_TRUE(BoxTexts().empty());
  const std::vector<uint8_t> before = Bytes(d);
  // Taken before the refused calls: they must stop before the first random number is drawn, or
  // later random results in a script would shift.
  const uint32_t state = RandomState();
  g_dirty.clear();
  PageId p8 = Make(4, 4, true);
  // A block size of 0 would divide by zero when the blocks are laid out, so it is reported
  // instead.
  Call("make_mosaic", {I(s), I(0), I(0), I(4), I(4), I(d), I(0), I(0), I(0)});
  EXPECT_TRUE(Reported("make_mosaic : "));
  Call("make_mosaic", {I(s), I(0), I(0), I(4), I(4), I(p8), I(0), I(0), I(2)});
  EXPECT_TRUE(Reported("make_mosaic : 8Bitには対応していません"));
  EXPECT_EQ(Bytes(d), before);
  EXPECT_EQ(RandomState(), state);
  EXPECT_TRUE(g_dirty.empty());
}

// One pixel per operation code: table page value x selects op[x].
TEST_F(PixelOps, FuchidoriCopyOperations) {
  const int s[3] = {100, 150, 200}, d[3] = {200, 100, 50};  // blue, green, red
  const int32_t colour = 10 << 16 | 60 << 8 | 255;          // blue 10, green 60, red 255
  // The high digit of the code selects the operation. 0 blends with the low digit times 17 as
  // transparency: code 0x05 has T = 85, and blue becomes (86 * 200 + 171 * 100) >> 8 = 133. 1 adds
  // the table colour to the source and 2 subtracts it, 5 and 6 do so to the destination, all held
  // to 0..255. Codes 8 to B write the table colour itself. The rows that keep the destination also
  // keep its alpha of 200.
  struct Case {
    int op;
    std::vector<int> bgr;
    int alpha;  // source alpha 100, destination alpha 200
  } cases[] = {
      {0x00, {100, 150, 200}, 100}, {0x05, {133, 133, 150}, 100}, {0x10, {110, 210, 255}, 100},
      {0x2F, {90, 90, 0}, 100},     {0x30, {200, 100, 50}, 200},  {0x4F, {200, 100, 50}, 200},
      {0x50, {210, 160, 255}, 200}, {0x6A, {190, 40, 0}, 200},    {0x70, {200, 100, 50}, 200},
      {0x80, {10, 60, 255}, 78},    {0x83, {10, 60, 255}, 51},    {0xBF, {10, 60, 255}, 100},
      {0xC0, {200, 100, 50}, 200},  {0xFF, {200, 100, 50}, 200},
  };
  const int n = int(std::size(cases));
  std::vector<int32_t> table(256, 0);
  // The code sits in the top byte above the colour. The shift is done unsigned because codes from
  // 0x80 on reach the sign bit of the table's int.
  for (int k = 0; k < n; ++k) table[k] = int32_t(uint32_t(cases[k].op) << 24 | uint32_t(colour));
  // The colours must be the same with and without alpha pages.
  for (bool alpha : {true, false}) {
    PageId src = Make(n, 2, false, [&](int, int, int k) { return s[k]; });
    PageId dst = Make(n + 1, 2, false, [&](int, int, int k) { return d[k]; });
    // The copy takes its size from the table page as well: one row here, although the source has
    // two.
    PageId tab = Make(n, 1, true, [](int x, int, int) { return x; });  // one row: h = 1
    PageId da = kNoPage;
    if (alpha) {
      WithAlpha(src, [](int, int, int) { return 100; });
      da = WithAlpha(dst, [](int, int, int) { return 200; });
    }
    g_dirty.clear();
    // The target position is (1, 1), so column 0 and row 0 of the destination stay outside and are
    // checked for their old colour below.
    Call("fuchidori_copy", {I(src), I(dst), I(tab), I(1), I(1), kArr}, table);
    EXPECT_TRUE(BoxTexts().empty());
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(Bgr(dst, k + 1, 1), cases[k].bgr) << std::hex << cases[k].op;
      if (alpha) {
        EXPECT_EQ(Px(da, k + 1, 1), cases[k].alpha) << std::hex << cases[k].op;
      }
    }
    EXPECT_EQ(Bgr(dst, 0, 1), (std::vector<int>{200, 100, 50}));
    EXPECT_EQ(Bgr(dst, 1, 0), (std::vector<int>{200, 100, 50}));
    const std::vector<std::pair<PageId, Rect>> with{{dst, {1, 1, n, 1}}, {da, {1, 1, n, 1}}};
    EXPECT_TRUE(DirtyIs(alpha ? with : decltype(with){{dst, {1, 1, n, 1}}}));
    ReleaseAllPages();
  }
}

TEST_F(PixelOps, FuchidoriCopyRefusals) {
  PageId s = Make(2, 2, false), d = Make(2, 2, false), t = Make(2, 2, true);
  PageId s8 = Make(2, 2, true), t24 = Make(2, 2, false);
  struct {
    std::vector<std::string> args;
    size_t table_size;
    const char* text;
  } cases[] = {
      {{I(s + 99), I(d), I(t), I(0), I(0), kArr}, 256, "転送元ページが存在しません"},
      {{I(s), I(d + 99), I(t), I(0), I(0), kArr}, 256, "転送先ページが存在しません"},
      {{I(s), I(d), I(t + 99), I(0), I(0), kArr}, 256, "αテーブルページが存在しません"},
      {{I(s), I(d), I(t24), I(0), I(0), kArr}, 256, "αテーブルページが８ビットでは有りません"},
      {{I(s8), I(d), I(t), I(0), I(0), kArr}, 256, "8bitには対応していません"},
      {{I(s), I(s8), I(t), I(0), I(0), kArr}, 256, "8bitには対応していません"},
      {{I(s), I(d), I(t), I(0), I(0), kArr}, 100, "配列の要素が不足しています。"},
  };
  const std::vector<uint8_t> before = Bytes(d);
  for (const auto& c : cases) {
    // Code 0x80 would paint the table's white over the destination, so unchanged bytes show that
    // nothing was drawn before the refusal.
    Call("fuchidori_copy", c.args, std::vector<int32_t>(c.table_size, 0x80FFFFFF));
    EXPECT_TRUE(Reported(std::string("fuchidori_copy : ") + c.text)) << c.text;
    // The checks stop at the first failure: one call gives one report.
    EXPECT_EQ(BoxTexts().size(), 1u) << c.text;
  }
  EXPECT_EQ(Bytes(d), before);
  EXPECT_TRUE(g_dirty.empty());
}

// ---- transforming copies and alpha tables --------------------------------------------

TEST_F(PixelOps, ModCopyStretchesColoursAndAlphaAndReportsTheGivenRectangle) {
  PageId s = Make(4, 1, false, [](int x, int, int) { return 10 * (x + 1); });
  WithAlpha(s, [](int x, int, int) { return x; });
  PageId d = Make(6, 1, false);
  PageId da = WithAlpha(d, [](int, int, int) { return 255; });
  Call("grp_modcopy", {I(s), I(0), I(0), I(4), I(1), I(d), I(-2), I(0), I(8), I(1)});
  // 4 onto 8 from x = -2: source pixels 0 0 1 1 2 2 3 3, the first two cut off.
  std::vector<int> colours, alphas;
  for (int x = 0; x < 6; ++x) colours.push_back(Px(d, x, 0)), alphas.push_back(Px(da, x, 0));
  EXPECT_EQ(colours, (std::vector<int>{20, 20, 30, 30, 40, 40}));
  EXPECT_EQ(alphas, (std::vector<int>{1, 1, 2, 2, 3, 3}));
  // The marks carry the rectangle as it was passed, reaching from -2 to 6, and not the part that
  // lies on the page. A receiver of these marks has to clip for itself.
  EXPECT_TRUE(DirtyIs({{d, {-2, 0, 8, 1}}, {da, {-2, 0, 8, 1}}}));
}

TEST_F(PixelOps, ModifyCopyRotatesAndReportsTheGivenRectangle) {
  PageId s = Make(3, 1, false, [](int x, int, int) { return 10 * (x + 1); });
  PageId d = Make(3, 3, false);
  // A half turn of a row is the row reversed about the centres.
  Call("grp_modify_copy",
       {I(s), I(0), I(0), I(3), I(1), I(d), I(0), I(1), I(3), I(1), F(180.0), F(1.0), F(1.0)});
  EXPECT_EQ((std::vector<int>{Px(d, 0, 1), Px(d, 1, 1), Px(d, 2, 1)}),
            (std::vector<int>{30, 20, 10}));
  EXPECT_TRUE(DirtyIs({{d, {0, 1, 3, 1}}}));
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PixelOps, MakeAlfaTableMapsTheCommonArea) {
  PageId s = Make(3, 2, true, [](int x, int y, int) { return x + 3 * y; });
  PageId d = Make(2, 3, true, [](int, int, int) { return 9; });
  std::vector<int32_t> table(256, 0);
  // The entries used are -50, 50, 150 and 250 for the indices 0 to 3, and 4 is raised to 1000 just
  // below. Clamped to a byte they become 0, 50, 150, 250 and 255.
  for (int i = 0; i < 6; ++i) table[i] = 100 * i - 50;  // -50 0 50 100 150 200 ... clamped below
  table[4] = 1000;
  Call("make_alfa_table", {I(s), I(d), kArr}, table);
  // A source of 3 x 2 and a destination of 2 x 3 share 2 x 2 pixels. Row 1 holds indices 3 and 4,
  // so 250 and 255, and row 2 keeps its 9.
  EXPECT_EQ((std::vector<int>{Px(d, 0, 0), Px(d, 1, 0), Px(d, 0, 1), Px(d, 1, 1), Px(d, 0, 2)}),
            (std::vector<int>{0, 50, 250, 255, 9}));
  // The mark covers the full destination page, including the row that was not written.
  EXPECT_TRUE(DirtyIs({{d, {0, 0, 2, 3}}}));

  PageId p24 = Make(2, 2, false);
  struct {
    std::vector<std::string> args;
    size_t table_size;
    const char* text;
  } refused[] = {
      {{I(0), I(d), kArr}, 256, "転送元ページが存在しません"},
      {{I(s), I(-1), kArr}, 256, "転送先ページが存在しません"},
      {{I(p24), I(d), kArr}, 256, "転送元αのページが８ビットでは有りません"},
      {{I(s), I(p24), kArr}, 256, "転送先αのページが８ビットでは有りません"},
      {{I(s), I(d), kArr}, 1, "配列の要素が不足しています。"},
  };
  g_dirty.clear();
  for (const auto& r : refused) {
    Call("make_alfa_table", r.args, std::vector<int32_t>(r.table_size, 1));
    EXPECT_TRUE(Reported(std::string("make_alfa_table : ") + r.text)) << r.text;
  }
  EXPECT_EQ(Px(d, 0, 2), 9);
  EXPECT_TRUE(g_dirty.empty());
}

// Every builtin checks its pages first and names itself and the page it
// missed; the result is 0 and nothing is reported dirty.
TEST_F(PixelOps, BadPageIdsAreReportedByName) {
  PageId p = Make(2, 2, false);
  PageId q = Make(2, 2, false);
  const std::string bad = I(0x7FFFFFFF);
  const std::string ok = I(p), other = I(q), z = I(0);
  // Builtins with a source and a destination have the bad id in one of the two places, and the
  // text says which side it was.
  struct {
    const char* builtin;
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {"grp_point_set", {bad, z, z, z}, "ページが存在しません"},
      {"grp_boxfill", {bad, z, z, I(1), I(1), z}, "ページが存在しません"},
      {"grp_extboxfill", {bad, z, z, I(1), I(1), z, z}, "ページが存在しません"},
      {"grp_mulboxfill", {bad, z, z, I(1), I(1), z}, "ページが存在しません"},
      {"grp_reverse", {bad, z, z, I(1), I(1)}, "ページが存在しません"},
      {"grp_sepia", {bad, z, z, I(1), I(1), z, z}, "ページが存在しません"},
      {"grp_copy", {bad, z, z, I(1), I(1), other}, "転送元ページが存在しません"},
      {"grp_copy", {ok, z, z, I(1), I(1), bad}, "転送先ページが存在しません"},
      {"grp_swap", {ok, z, z, I(1), I(1), bad}, "転送先ページが存在しません"},
      {"grp_extcopy", {bad, z, z, I(1), I(1), other}, "転送元ページが存在しません"},
      {"grp_mulcopy", {ok, z, z, I(1), I(1), bad}, "転送先ページが存在しません"},
      {"grp_revmulcopy", {bad, z, z, I(1), I(1), other}, "転送元ページが存在しません"},
      {"grp_alfa_tabled_copy",
       {bad, z, z, I(1), I(1), other, z, z, other, kArr},
       "転送元ページが存在しません"},
      {"make_mosaic", {ok, z, z, I(1), I(1), bad, z, z, I(1)}, "転送先ページが存在しません"},
      {"grp_modify_copy",
       {bad, z, z, I(1), I(1), other, z, z, I(1), I(1), F(0), F(1), F(1)},
       "転送元ページが存在しません"},
      {"grp_modcopy", {ok, z, z, I(1), I(1), bad, z, z, I(1), I(1)}, "転送先ページが存在しません"},
  };
  const std::vector<uint8_t> before = Bytes(q);
  for (const auto& c : cases) {
    // A full table is always made, so that rows passing kArr find their array and fail for the
    // page alone.
    EXPECT_EQ(Call(c.builtin, c.args, std::vector<int32_t>(256, 0)), 0) << c.builtin;
    EXPECT_TRUE(Reported(std::string(c.builtin) + " : " + c.text)) << c.builtin;
    EXPECT_EQ(BoxTexts().size(), 1u) << c.builtin;
  }
  EXPECT_EQ(Bytes(q), before);
  EXPECT_TRUE(g_dirty.empty());
}

TEST_F(PixelOps, MistypedArgumentsGiveZeroAndChangeNothing) {
  PageId p = Make(2, 2, false, [](int, int, int) { return 5; });
  // A string stands where x is expected. The call stops with a report that begins with the
  // builtin's name, and the fill with 0 never happens.
  EXPECT_EQ(Call("grp_boxfill", {I(p), "str \"x\"", I(0), I(2), I(2), I(0)}), 0);
  EXPECT_TRUE(Reported("grp_boxfill : "));
  EXPECT_EQ(Px(p, 0, 0), 5);
  EXPECT_TRUE(g_dirty.empty());
}

}  // namespace
