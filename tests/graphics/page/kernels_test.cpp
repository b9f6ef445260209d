/*
 * Checks the pixel kernels for fills, copies, blends, sprite modes, glyphs, rotation and
 * stretching against rules worked out separately in the tests. A typical test builds pages from
 * small functions of x, y and channel, runs one kernel, and compares the bytes left behind with a
 * reference formula. Many blend tests use 256 by 256 pages so that a single call meets each
 * pairing of source and destination byte. The fixture releases the pages around each test, while
 * the list of reported rectangles is a global that a recording test must clear itself.
 */
#include "graphics/page/kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "graphics/page/scaler.h"
#include "graphics/sprite/dirty.h"
#include "runtime/debug/error.h"

namespace {

// Pages and the invalidate hook outlive a single test, so both are reset here. Because TearDown
// releases whatever is left, a test may return early from a failed ASSERT, or simply end, without
// releasing its own pages.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForcePackagedMode(1);
    ReleaseAllPages();
  }
  void TearDown() override {
    ReleaseAllPages();
    // Without this, a hook installed by one test would keep appending to g_dirty during later
    // tests.
    SetInvalidatePageRectHook(nullptr);
  }
};

using ByteFn = std::function<int(int x, int y, int k)>;  // k: 0 blue, 1 green, 2 red

// A page whose bytes are given by fn; 8-bit pages take fn(x, y, 0).
PageId MakePage(int w, int h, bool is8bit, const ByteFn& fn) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  // Calls fn once per byte, row by row, left to right, blue first. Generators that carry state,
  // such as the random ones in the width test, depend on this order to be repeatable. Results are
  // cut to 8 bits, so 256 would be stored as 0.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (is8bit) {
        PageRow(*p, y)[x] = uint8_t(fn(x, y, 0));
      } else {
        for (int k = 0; k < 3; ++k) PageRow(*p, y)[x * 3 + k] = uint8_t(fn(x, y, k));
      }
    }
  }
  return id;
}

// Does no bounds checking. On an 8-bit page k must stay 0, since k = 1 would read the next pixel
// rather than another channel.
int At(PageId id, int x, int y, int k = 0) {
  const Page* p = GetPage(id);
  return PageRow(*p, y)[x * PageBytesPerPixel(*p) + k];
}

// Checks every byte of a page against expect(x, y, k) and names the first
// that differs (one report, not one per byte, so the sweeps stay fast).
testing::AssertionResult PageIs(PageId id, const ByteFn& expect) {
  const Page* p = GetPage(id);
  const int bpp = PageBytesPerPixel(*p);
  for (int y = 0; y < p->height; ++y) {
    const uint8_t* row = PageRow(*p, y);
    for (int x = 0; x < p->width; ++x) {
      for (int k = 0; k < bpp; ++k) {
        // Kept as an int on purpose: a rule that yields 256 or a negative number then fails the
        // comparison instead of wrapping into a byte that happens to match.
        const int want = expect(x, y, k);
        if (row[x * bpp + k] != want) {
          return testing::AssertionFailure() << "at x " << x << " y " << y << " channel " << k
                                             << ": " << int(row[x * bpp + k]) << ", expected " << want;
        }
      }
    }
  }
  return testing::AssertionSuccess();
}

// A 256 x 256 sweep: column x is the source value, row y the destination value.
const ByteFn kColumn = [](int x, int, int) { return x; };
const ByteFn kRow = [](int, int y, int) { return y; };
// With kColumn as source and kRow as destination, one call over this rectangle covers all 65,536
// byte pairs. That is why the expectation lambdas name their first argument as the source value
// and their second as the old destination value.
const Rect kAll{0, 0, 256, 256};
// Levels for the per-level sweeps (RowBlend itself is swept over every weight).
const int kLevels[] = {0, 1, 2, 63, 127, 128, 129, 200, 253, 254, 255};
// Colour bytes for sweeps whose rule is swept exhaustively elsewhere.
const int kBytes[] = {0, 1, 2, 100, 127, 128, 200, 254, 255};

// A palette whose channels differ, so a swapped channel shows.
void SetSweepPalette(PageId id) {
  // Entries are four bytes apart, in the same blue, green, red order as page pixels. The fourth
  // byte is left as it was.
  uint8_t* pal = GetPage(id)->palette;
  for (int i = 0; i < 256; ++i) {
    pal[i * 4 + 0] = uint8_t(i);
    pal[i * 4 + 1] = uint8_t(255 - i);
    pal[i * 4 + 2] = uint8_t(i ^ 0x5A);
  }
}
// Must mirror SetSweepPalette, as expectations are computed from it. It also serves to spread one
// byte over three different channels: 100 gives 100, 155 and 62.
int SweepPalette(int i, int k) { return k == 0 ? i : k == 1 ? 255 - i : i ^ 0x5A; }

// ---- the transparency rule ----------------------------------------------------

int ReferenceTransparency(int d, int s, int t) {
  // A high t keeps the destination. The two cut-offs are not just shortcuts: at t = 254 the
  // formula would turn d = 10, s = 0 into 2550 >> 8 = 9, and at t = 1 it would turn d = 0, s = 20
  // into 5100 >> 8 = 19. The weights add up to 257, yet the result cannot pass 255, because 257 *
  // 255 = 65535. Callers may pass alpha plus level, so t can exceed 255.
  if (t >= 254) return d;
  if (t <= 1) return s;
  return ((t + 1) * d + (256 - t) * s) >> 8;
}

// The expected values are spelled out rather than taken from ReferenceTransparency, so the two
// check the rule independently. The last case shows the rounding: 128 * 255 = 32640, which is
// 127.5 * 256 and comes out as 127.
TEST(TransparencyRule, DocumentedPoints) {
  struct Case {
    int d, s, t, out;
  } cases[] = {
      {10, 20, 255, 10}, {10, 20, 254, 10},  {10, 20, 1000, 10},  // kept
      {10, 20, 1, 20},   {10, 20, 0, 20},    {10, 20, -50, 20},   // copied
      {10, 20, 2, (3 * 10 + 254 * 20) >> 8}, {10, 20, 253, (254 * 10 + 3 * 20) >> 8},
      {10, 20, 200, (201 * 10 + 56 * 20) >> 8}, {255, 255, 128, 255}, {0, 255, 128, 127},
  };
  for (const Case& c : cases) EXPECT_EQ(TransparencyBlend(c.d, c.s, c.t), c.out) << c.t;
}

// One input row is constant and the other a ramp, so each call covers 256 pairs for one weight.
// The first row is weighted f + 1 and the second 256 - f. The ends need no special case: f = 0
// gives exactly the second row and f = 255 exactly the first.
TEST(RowBlendRule, ExactForEveryWeightAndByte) {
  std::vector<uint8_t> a(256), b(256), out(256);
  for (int f = 0; f < 256; ++f) {
    for (int av = 0; av < 256; ++av) {
      std::fill(a.begin(), a.end(), uint8_t(av));
      for (int i = 0; i < 256; ++i) b[i] = uint8_t(i);
      RowBlend(out.data(), a.data(), b.data(), 256, f);
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(out[i], ((f + 1) * av + (256 - f) * i) >> 8) << f << " " << av << " " << i;
      }
    }
  }
}

// ---- fills ---------------------------------------------------------------------

std::vector<std::pair<PageId, Rect>> g_dirty;
// Keeps reports in call order, which lets a test check both how many there were and which came
// first.
void RecordDirty(PageId page, const Rect& rect) { g_dirty.push_back({page, rect}); }

TEST_F(KernelTest, BoxFillClipsPutsChannelsInPlaceAndReportsTheClippedRect) {
  g_dirty.clear();
  SetInvalidatePageRectHook(RecordDirty);
  PageId p24 = CreatePage24(4, 3, 0);
  PageId p8 = CreatePage8(4, 3, 0);
  // Rectangles are x, y, width, height. Columns -1 to 1 are clipped to 0 and 1, and rows 1 to 5 to
  // 1 and 2, which is why the report below reads {0, 1, 2, 2}.
  GrpBoxFill(p24, {-1, 1, 3, 5}, 0x00112233);
  // An 8-bit page takes only the low byte of the colour, 0x78. The width of 9 is cut to the 2
  // columns that remain from x = 2.
  GrpBoxFill(p8, {2, 0, 9, 1}, 0x12345678);
  GrpBoxFill(p8, {4, 0, 1, 1}, 0xFF);  // outside: nothing, no report
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      const bool in = x < 2 && y >= 1;
      EXPECT_EQ(At(p24, x, y, 0), in ? 0x11 : 0);  // blue: bits 16-23
      EXPECT_EQ(At(p24, x, y, 1), in ? 0x22 : 0);
      EXPECT_EQ(At(p24, x, y, 2), in ? 0x33 : 0);
      EXPECT_EQ(At(p8, x, y), (x >= 2 && y == 0) ? 0x78 : 0);
    }
  }
  // An ASSERT rather than an EXPECT, since the next lines index into the list.
  ASSERT_EQ(g_dirty.size(), 2u);
  EXPECT_EQ(g_dirty[0], std::make_pair(p24, Rect{0, 1, 2, 2}));
  EXPECT_EQ(g_dirty[1], std::make_pair(p8, Rect{2, 0, 2, 1}));
}

TEST_F(KernelTest, BlendFillSweepsEveryWeightOldValueAndColour) {
  // Row y is filled with weight y + 1, column x holds the old value.
  for (int c : kBytes) {
    PageId page = MakePage(256, 256, false, kColumn);
    // Packs blue c, green 255 - c and red c / 2 into one colour. The old value is weighted y + 1
    // and the colour 256 - y, so row 0 becomes the pure colour and row 255 keeps its old values.
    for (int y = 0; y < 256; ++y) GrpBlendFill(page, {0, y, 256, 1}, uint32_t(c << 16 | (255 - c) << 8 | c / 2), y + 1);
    const int channel[3] = {c, 255 - c, c / 2};
    ASSERT_TRUE(PageIs(page, [&](int x, int y, int k) { return ((y + 1) * x + (256 - y) * channel[k]) >> 8; }))
        << "colour " << c;
    ReleasePage(page, 1);
  }
  // Weight 256 leaves the page and 1 paints the colour; out-of-range weights clamp.
  PageId page = MakePage(2, 1, false, [](int, int, int) { return 77; });
  // At 256 the white colour adds only 255 to 256 * 77, which the shift drops, leaving 77. The -5
  // below acts as weight 1, giving (77 + 256 * 0) >> 8 = 0.
  GrpBlendFill(page, {0, 0, 1, 1}, 0xFFFFFF, 256);
  GrpBlendFill(page, {1, 0, 1, 1}, 0x000000, -5);
  EXPECT_EQ(At(page, 0, 0, 0), 77);
  EXPECT_EQ(At(page, 1, 0, 2), 0);
}

TEST_F(KernelTest, BlendFillOnEightBitPagesUsesTheWholeColourIn64Bits) {
  for (uint32_t colour : {0x00000040u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
    PageId page = MakePage(256, 1, true, kColumn);
    for (int l : {1, 2, 128, 255, 256}) {
      // The fills build on one another in the same page, so each expectation needs the row as it
      // stood just before the call.
      std::vector<uint8_t> before(PageRow(*GetPage(page), 0), PageRow(*GetPage(page), 0) + 256);
      GrpBlendFill(page, {0, 0, 256, 1}, colour, l);
      for (int x = 0; x < 256; ++x) {
        // Bits above the low byte of the colour do reach the result. With 0x12345678, weight 1
        // fills the row with 0x78 = 120. Weight 2 then gives 34, whereas blending with the low
        // byte alone would have given 120.
        const uint64_t expect = (uint64_t(l) * before[x] + uint64_t(257 - l) * colour) >> 8;
        ASSERT_EQ(At(page, x, 0), int(expect & 0xFF)) << std::hex << colour << " " << l << " " << x;
      }
    }
    ReleasePage(page, 1);
  }
}

// ---- copies ---------------------------------------------------------------------

TEST_F(KernelTest, CopyWithinOnePageNeverSmears) {
  // Shifts by one pixel in every direction, including along the same row.
  const int shifts[][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {2, 3}, {-3, -2}};
  for (bool is8bit : {false, true}) {
    for (auto& sh : shifts) {
      auto fn = [](int x, int y, int k) { return (x * 7 + y * 31 + k * 3) & 0xFF; };
      PageId page = MakePage(10, 10, is8bit, fn);
      // Source and destination overlap, and the check below compares with the original pattern.
      // For a shift of (1, 0), copying pixels left to right in place would read column 4 after it
      // had been overwritten, repeating column 3 across the row.
      GrpCopyRect(page, {3, 3, 5, 4}, page, {3 + sh[0], 3 + sh[1], 5, 4});
      for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
          for (int k = 0; k < (is8bit ? 1 : 3); ++k) {
            ASSERT_EQ(At(page, 3 + sh[0] + x, 3 + sh[1] + y, k), fn(3 + x, 3 + y, is8bit ? 0 : k))
                << sh[0] << "," << sh[1] << " at " << x << "," << y;
          }
        }
      }
      ReleasePage(page, 1);
    }
  }
}

TEST_F(KernelTest, CopyConvertsDepthsAsDocumented) {
  PageId grey = MakePage(4, 1, true, [](int x, int, int) { return x * 60; });
  SetSweepPalette(grey);
  PageId colour = CreatePage24(4, 1, 0);
  GrpCopyRect(grey, {0, 0, 4, 1}, colour, {0, 0, 4, 1});
  for (int x = 0; x < 4; ++x) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(At(colour, x, 0, k), SweepPalette(x * 60, k));
  }
  // 8 -> 8 copies indices and leaves the destination palette alone; 24 -> 8 does nothing.
  PageId grey2 = CreatePage8(4, 1, 0);
  GrpCopyRect(grey, {0, 0, 4, 1}, grey2, {0, 0, 4, 1});
  EXPECT_EQ(At(grey2, 3, 0), 180);
  // A new 8-bit page starts with a grey ramp, so green at index 180 is 180. Had the sweep palette
  // come along with the indices, it would be 255 - 180 = 75.
  EXPECT_EQ(GetPage(grey2)->palette[180 * 4 + 1], 180);
  PageId grey3 = CreatePage8(4, 1, 0);
  // The source pixel at x = 3 is non-zero in all three channels, so a 0 in the destination proves
  // nothing was written.
  GrpCopyRect(colour, {0, 0, 4, 1}, grey3, {0, 0, 4, 1});
  EXPECT_EQ(At(grey3, 3, 0), 0);
}

TEST_F(KernelTest, SwapExchangesRectanglesOfEqualDepthOnly) {
  // The two patterns stay in separate ranges, 10 to 27 and 183 to 200, so a pixel found in the
  // wrong page cannot pass by coincidence.
  auto a_fn = [](int x, int y, int k) { return 10 + x + y * 4 + k; };
  auto b_fn = [](int x, int y, int k) { return 200 - x - y * 4 - k; };
  PageId a = MakePage(4, 4, false, a_fn);
  PageId b = MakePage(4, 4, false, b_fn);
  // The size comes from the first rectangle; the second supplies only a position, so its zero
  // width and height do not make the swap empty.
  GrpSwapRect(a, {1, 1, 2, 3}, b, {0, 0, 0, 0});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(At(a, 1 + x, 1 + y, 1), b_fn(x, y, 1));
      EXPECT_EQ(At(b, x, y, 1), a_fn(1 + x, 1 + y, 1));
    }
  }
  EXPECT_EQ(At(a, 0, 0), a_fn(0, 0, 0));
  PageId g = MakePage(4, 4, true, kColumn);
  GrpSwapRect(a, {0, 0, 4, 4}, g, {0, 0, 0, 0});
  EXPECT_EQ(At(g, 3, 0), 3);
  EXPECT_EQ(At(a, 0, 0), a_fn(0, 0, 0));
}

// ---- blends ------------------------------------------------------------------------

TEST_F(KernelTest, BlendCopyIsExactFromTwentyFourAndEightBitSourcesOfTheirOwnDepth) {
  // When both pages are 8-bit, the indices themselves are blended as plain numbers and no palette
  // is involved, so one formula serves both depths.
  for (bool is8bit : {false, true}) {
    PageId src = MakePage(256, 256, is8bit, kColumn);
    for (int level : kLevels) {
      // The blend overwrites its destination, so each level needs a fresh one for y to remain the
      // old value.
      PageId dst = MakePage(256, 256, is8bit, kRow);
      BlendCopy(src, kAll, dst, kAll, level);
      ASSERT_TRUE(PageIs(dst, [&](int s, int d, int) { return ((level + 1) * d + (256 - level) * s) >> 8; }))
          << "8bit=" << is8bit << " level " << level;
      ReleasePage(dst, 1);
    }
  }
}

TEST_F(KernelTest, BlendCopyFromAPaletteUsesTheTables) {
  PageId src = MakePage(256, 256, true, kColumn);
  SetSweepPalette(src);
  for (int level : kLevels) {
    PageId dst = MakePage(256, 256, false, kRow);
    BlendCopy(src, kAll, dst, kAll, level);
    ASSERT_TRUE(PageIs(dst, [&](int i, int d, int k) {
      // Each product is shifted on its own before the sum, so two fractions are lost instead of
      // one. At level 127 with both bytes 3, this gives 384 >> 8 plus 387 >> 8, or 1 + 1 = 2,
      // where a single shift of 771 would give 3.
      return ((d * (level + 1)) >> 8) + ((SweepPalette(i, k) * (256 - level)) >> 8);
    })) << "level " << level;
    ReleasePage(dst, 1);
  }
}

TEST_F(KernelTest, BlendCopyEdgeLevels) {
  auto fn = [](int x, int y, int k) { return (x * 13 + y * 7 + k) & 0xFF; };
  PageId src = MakePage(8, 8, false, fn);
  PageId copy = MakePage(8, 8, false, kRow);
  PageId blend = MakePage(8, 8, false, kRow);
  GrpCopyRect(src, {0, 0, 8, 8}, copy, {0, 0, 8, 8});
  // Level 0 has to equal a plain copy: (d + 256 * s) >> 8 is s whatever d was. The comparison runs
  // over whole strides, so any padding bytes must agree as well.
  BlendCopy(src, {0, 0, 8, 8}, blend, {0, 0, 8, 8}, 0);
  EXPECT_EQ(0, memcmp(GetPage(copy)->bits, GetPage(blend)->bits, GetPage(copy)->stride * 8));
  BlendCopy(src, {0, 0, 8, 8}, blend, {0, 0, 8, 8}, 255);
  EXPECT_EQ(0, memcmp(GetPage(copy)->bits, GetPage(blend)->bits, GetPage(copy)->stride * 8));
  // Exact: level 1, d = 1, s = 1 stays 1; the table path of a palette source gives 0.
  PageId one24 = MakePage(1, 1, false, [](int, int, int) { return 1; });
  PageId one8 = MakePage(1, 1, true, [](int, int, int) { return 1; });
  PageId d1 = MakePage(1, 1, false, [](int, int, int) { return 1; });
  PageId d2 = MakePage(1, 1, false, [](int, int, int) { return 1; });
  // The exact path computes (2 * 1 + 255 * 1) >> 8 = 257 >> 8 = 1, while the table path adds 2 >>
  // 8 and 255 >> 8, both 0.
  BlendCopy(one24, {0, 0, 1, 1}, d1, {0, 0, 1, 1}, 1);
  BlendCopy(one8, {0, 0, 1, 1}, d2, {0, 0, 1, 1}, 1);
  EXPECT_EQ(At(d1, 0, 0), 1);
  EXPECT_EQ(At(d2, 0, 0), 0);
}

// Every alpha value (column) and destination byte (row), for a set of
// source bytes spread over the three channels.
TEST_F(KernelTest, AlphaCopyFollowsTheTransparencyRuleForEveryByte) {
  PageId alpha = MakePage(256, 256, true, kColumn);
  for (int s : kBytes) {
    PageId src = MakePage(256, 256, false, [s](int, int, int k) { return SweepPalette(s, k); });
    // The same alpha page is attached again on each pass, so it has to survive the release of the
    // previous source.
    ASSERT_EQ(SetAlphaPage(src, alpha, 0), kAlphaAttached);
    PageId dst = MakePage(256, 256, false, kRow);
    AlphaCopy(src, kAll, dst, kAll, 0);
    ASSERT_TRUE(PageIs(dst, [&](int t, int d, int k) { return ReferenceTransparency(d, SweepPalette(s, k), t); }))
        << "source " << s;
    ReleasePage(src, 1);
    ReleasePage(dst, 1);
  }
}

// Rows of every width up to 200 from odd offsets, alpha in runs that are
// clear, opaque and mixed, on each vector path the processor offers: every
// path gives the rule's bytes, at the row ends too.
TEST_F(KernelTest, AlphaCopyGivesTheRulesBytesOnEveryPathAndWidth) {
  // A fixed seed makes a failure repeatable. The state is unsigned so that overflow wraps in a
  // defined way, and the upper bits are used because the low bits of such a generator repeat
  // quickly.
  uint32_t seed = 12345;
  auto rnd = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return int(seed >> 16);
  };
  const int w = 230, h = 24;
  PageId alpha = MakePage(w, h, true, [&](int x, int y, int) {
    // Alpha comes in blocks of 37 pixels, moved along by one block per row: one block all 255, one
    // all 0, then two mixed. The mixed values cluster around the cut-offs at 1 and 254, where an
    // error of one changes which rule applies.
    switch ((x / 37 + y) % 4) {
      case 0: return 255;
      case 1: return 0;
      default: return std::vector<int>{0, 1, 2, 3, 128, 252, 253, 254, 255}[size_t(rnd() % 9)];
    }
  });
  PageId src = MakePage(w, h, false, [&](int, int, int) { return rnd() & 255; });
  ASSERT_EQ(SetAlphaPage(src, alpha, 0), kAlphaAttached);
  const PageId before = MakePage(w, h, false, [&](int, int, int) { return rnd() & 255; });
  const Page* sp = GetPage(src);
  const Page* ap = GetPage(alpha);
  const Page* bp = GetPage(before);
  for (int widest : {0, 1, 2}) {
    SetKernelVectorWidthForTests(widest);
    for (int level : {0, 1, 100, 254}) {
      // Takes each width from 1 to 70, then steps of 13, ending exactly at 200.
      for (int width = 1; width <= 200; width += width < 70 ? 1 : 13) {
        PageId dst = CreatePage24(w, h, 0);
        Page* dp = GetPage(dst);
        // Copies raw rows, which works because both pages have the same width and depth and so the
        // same stride.
        std::memcpy(dp->bits, bp->bits, size_t(dp->stride) * h);
        // Offsets vary with the width but never cause clipping: the source reaches at most column
        // 228 and the destination at most 223 of 230. The source starts at row 1 and the
        // destination at row 0, hence the y + 1 in the reference lookups.
        const Rect sr{(width * 7) % 29, 1, width, h - 2}, dr{(width * 3) % 23 + 1, 0, width, h - 2};
        AlphaCopy(src, sr, dst, dr, level);
        // Only the rectangle changes, each byte by the rule.
        std::vector<uint8_t> want(bp->bits, bp->bits + size_t(bp->stride) * h);
        for (int y = 0; y < dr.h; ++y) {
          for (int x = 0; x < width; ++x) {
            for (int k = 0; k < 3; ++k) {
              // Starts out as the old destination byte, so it is both the input to the rule and
              // the place its result goes.
              uint8_t& d = want[size_t(y) * bp->stride + size_t(dr.x + x) * 3 + k];
              d = uint8_t(ReferenceTransparency(d, PageRow(*sp, y + 1)[(sr.x + x) * 3 + k],
                                                PageRow(*ap, y + 1)[sr.x + x] + level));
            }
          }
        }
        // Compares the whole buffer, so a vector store running past the end of a row fails even
        // when each pixel inside the rectangle is right.
        ASSERT_EQ(std::vector<uint8_t>(dp->bits, dp->bits + want.size()), want)
            << "path " << widest << ", level " << level << ", width " << width;
        ReleasePage(dst, 1);
      }
    }
  }
  // TearDown does not touch this setting, so the test has to end the override for those that
  // follow.
  SetKernelVectorWidthForTests(-1);
}

TEST_F(KernelTest, AlphaCopyAddsTheLevelAndMergesTheDestinationAlpha) {
  PageId alpha = MakePage(256, 256, true, kColumn);
  PageId src = MakePage(256, 256, false, [](int, int, int k) { return 40 + k * 90; });
  SetAlphaPage(src, alpha, 0);
  for (int level : {100, 254, 255, 400, -7}) {
    PageId dst = MakePage(256, 256, false, kRow);
    // Holds the row number, so the merge can be read off directly: an old value of 200 under
    // source alpha 127 becomes 200 * 128 >> 8 = 100. Alpha 255 keeps the old value and alpha 0
    // clears it.
    PageId dst_alpha = MakePage(256, 256, true, kRow);
    SetAlphaPage(dst, dst_alpha, 1);
    AlphaCopy(src, kAll, dst, kAll, level);
    // The level is clamped before it is added to the alpha, so -7 acts as 0 and 400 as 255. From
    // 254 upwards each sum reaches the upper cut-off and the colours stay unchanged.
    const int lv = std::clamp(level, 0, 255);
    ASSERT_TRUE(PageIs(dst, [&](int a, int d, int k) { return ReferenceTransparency(d, 40 + k * 90, a + lv); }))
        << "level " << level;
    // The alpha merge runs whatever the level.
    ASSERT_TRUE(PageIs(dst_alpha, [](int a, int d, int) { return d * (a + 1) >> 8; })) << "level " << level;
    ReleasePage(dst, 1);
    ReleasePage(dst_alpha, 1);
  }
}

TEST_F(KernelTest, AlphaCopyFromAPaletteAndItsRefusals) {
  PageId src = MakePage(256, 1, true, kColumn);
  SetSweepPalette(src);
  PageId alpha = MakePage(256, 1, true, [](int, int, int) { return 100; });
  SetAlphaPage(src, alpha, 0);
  PageId dst = MakePage(256, 1, false, [](int, int, int) { return 200; });
  // Alpha 100 plus level 100 gives t = 200, hence the weights 201 and 56. Unlike BlendCopy from a
  // palette, both products are summed before the one shift.
  AlphaCopy(src, {0, 0, 256, 1}, dst, {0, 0, 256, 1}, 100);
  for (int i = 0; i < 256; ++i) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(At(dst, i, 0, k), (201 * 200 + 56 * SweepPalette(i, k)) >> 8);
    }
  }
  // No source alpha, or an 8-bit destination: nothing.
  PageId plain = MakePage(4, 1, false, [](int, int, int) { return 9; });
  PageId into = MakePage(4, 1, false, [](int, int, int) { return 1; });
  AlphaCopy(plain, {0, 0, 4, 1}, into, {0, 0, 4, 1}, 0);
  EXPECT_EQ(At(into, 0, 0), 1);
  PageId grey = CreatePage8(256, 1, 0);
  AlphaCopy(src, {0, 0, 256, 1}, grey, {0, 0, 256, 1}, 0);
  EXPECT_EQ(At(grey, 5, 0), 0);
}

int ReferenceAdd(int d, int s, int level) {
  // Level 0 needs its own case because the general formula would scale the source by 255 / 256,
  // turning 255 into 254. A negative level does go that way: its factor is clamped to 255, so it
  // adds slightly less than level 0.
  if (level == 255) return d;
  if (level == 0) return std::min(d + s, 255);
  // Widened to 64 bits because 255 - INT_MIN does not fit in an int. Levels above 255 clamp to a
  // factor of 0 and leave d alone.
  const int f = int(std::clamp<int64_t>(255 - int64_t(level), 0, 255));
  return std::min(d + (s * f >> 8), 255);
}
int ReferenceLighten(int d, int s, int level) {
  // Negative levels keep the destination here, whereas in the add rule they act almost like 0.
  if (level == 255 || level < 0) return d;
  if (level == 0) return std::max(d, s);
  // These weights add up to 256, not 257. At level 128, d = 100 and s = 200 give (12800 + 25600)
  // >> 8 = 150, and from 256 up the destination is kept.
  const int l = std::min(level, 256);
  return (l * d + (256 - l) * std::max(d, s)) >> 8;
}
int ReferenceMultiply(int d, int s, int level) {
  // Widened because INT_MAX + 1 would overflow. Negative levels act as 0 and levels from 255 up
  // keep d. At level 0 the product still carries only 255 of the 256 parts: d = 200, s = 127 gives
  // a product of 100 and a result of (200 + 25500) >> 8 = 100.
  const int b = int(std::clamp<int64_t>(int64_t(level) + 1, 1, 256));
  return (b * d + (256 - b) * (d * (s + 1) >> 8)) >> 8;
}

TEST_F(KernelTest, SpriteModesSweepEveryByteAtTheirEdgeLevels) {
  struct Mode {
    const char* name;
    void (*kernel)(PageId, Rect, PageId, Rect, int32_t);
    int (*reference)(int, int, int);
  } modes[] = {{"add", AddCopy, ReferenceAdd},
               {"lighten", LightenCopy, ReferenceLighten},
               {"multiply", MultiplyCopy, ReferenceMultiply}};
  // The extremes are there for the level arithmetic, where a 32-bit subtraction or addition would
  // overflow.
  const int levels[] = {0, 1, 2, 128, 254, 255, 256, 1000, -1, INT_MIN, INT_MAX};
  PageId src = MakePage(256, 256, false, kColumn);
  for (const Mode& m : modes) {
    for (int level : levels) {
      PageId dst = MakePage(256, 256, false, kRow);
      m.kernel(src, kAll, dst, kAll, level);
      ASSERT_TRUE(PageIs(dst, [&](int s, int d, int) { return m.reference(d, s, level); }))
          << m.name << " level " << level;
      ReleasePage(dst, 1);
    }
  }
  // The documented points: add at level 1 adds s * 254 >> 8; multiply at 255 keeps d.
  EXPECT_EQ(ReferenceAdd(0, 255, 1), 253);
  EXPECT_EQ(ReferenceMultiply(77, 3, 255), 77);
  // 8-bit pages take no sprite mode.
  PageId grey = MakePage(4, 1, true, kColumn);
  PageId grey_dst = MakePage(4, 1, true, [](int, int, int) { return 5; });
  AddCopy(grey, {0, 0, 4, 1}, grey_dst, {0, 0, 4, 1}, 0);
  EXPECT_EQ(At(grey_dst, 3, 0), 5);
}

TEST_F(KernelTest, GlyphFillPaintsThroughTheMaskAndMergesAlpha) {
  PageId mask = MakePage(256, 256, true, kColumn);
  for (int c : kBytes) {
    PageId dst = MakePage(256, 256, false, kRow);
    PageId dst_alpha = MakePage(256, 256, true, kRow);
    SetAlphaPage(dst, dst_alpha, 1);
    // Blue sits in bits 16 to 23 and red in the low byte, so c = 100 becomes 0x649B3E.
    const uint32_t colour = uint32_t(SweepPalette(c, 0) << 16 | SweepPalette(c, 1) << 8 | SweepPalette(c, 2));
    GlyphFill(mask, kAll, dst, kAll, colour);
    ASSERT_TRUE(PageIs(dst, [&](int t, int d, int k) { return ReferenceTransparency(d, SweepPalette(c, k), t); }))
        << "colour " << c;
    // The mask byte plays the part that the source alpha plays in AlphaCopy, for the colour and
    // for the merge alike.
    ASSERT_TRUE(PageIs(dst_alpha, [](int t, int d, int) { return d * (t + 1) >> 8; }));
    ReleasePage(dst, 1);
  }
}

TEST_F(KernelTest, CopyAndBlendKernelsReportNothingDirty) {
  g_dirty.clear();
  // Installed before the pages are made, so creating pages and attaching alpha must not report
  // anything either.
  SetInvalidatePageRectHook(RecordDirty);
  PageId a = MakePage(4, 4, false, kColumn);
  PageId b = MakePage(4, 4, false, kRow);
  PageId alpha = CreatePage8(4, 4, 0);
  SetAlphaPage(a, alpha, 0);
  const Rect r{0, 0, 4, 4};
  GrpCopyRect(a, r, b, r);
  GrpSwapRect(a, r, b, r);
  BlendCopy(a, r, b, r, 9);
  AlphaCopy(a, r, b, r, 9);
  AddCopy(a, r, b, r, 9);
  LightenCopy(a, r, b, r, 9);
  MultiplyCopy(a, r, b, r, 9);
  GlyphFill(alpha, r, b, r, 0);
  StretchCopy(a, r, b, {0, 0, 2, 2});
  // An angle of 30 takes the rotating path rather than the unrotated one.
  ModifyCopy(a, r, b, r, 30, 1, 1);
  EXPECT_TRUE(g_dirty.empty());
}

// ---- rotate and scale ------------------------------------------------------------

TEST_F(KernelTest, ModifyCopyWholeTurnAtScaleOneIsACentredCopy) {
  auto fn = [](int x, int y, int k) { return 1 + x + y * 3 + k * 50; };
  PageId src = MakePage(3, 2, false, fn);
  // Whole turns in either direction, and an angle as small as 0.0004, must all behave like no
  // rotation.
  for (double angle : {0.0, 360.0, -720.0, 0.0004}) {
    PageId dst = CreatePage24(8, 8, 0);
    PageId dst_alpha = MakePage(8, 8, true, [](int, int, int) { return 99; });
    SetAlphaPage(dst, dst_alpha, 1);
    // Centred at (1 + (6 - 3 + 1) / 2, 1 + (5 - 2 + 1) / 2) = (3, 3).
    ModifyCopy(src, {0, 0, 3, 2}, dst, {1, 1, 6, 5}, angle, 1.0, 1.0);
    for (int y = 0; y < 8; ++y) {
      for (int x = 0; x < 8; ++x) {
        const bool in = x >= 3 && x < 6 && y >= 3 && y < 5;
        ASSERT_EQ(At(dst, x, y, 2), in ? fn(x - 3, y - 3, 2) : 0) << angle << " " << x << "," << y;
        // Without a source alpha the destination alpha is cleared over the whole rectangle.
        const bool in_rect = x >= 1 && x < 7 && y >= 1 && y < 6;
        // The colour changes only where the 3 by 2 image lands, but the alpha is cleared over all
        // of {1, 1, 6, 5}.
        ASSERT_EQ(At(dst_alpha, x, y), in_rect ? 0 : 99);
      }
    }
    ReleasePage(dst, 1);
  }
}

TEST_F(KernelTest, ModifyCopyUnrotatedPositiveScalesIsTheBilinearScaler) {
  auto fn = [](int x, int y, int k) { return (x * 37 + y * 11 + k * 5) & 0xFF; };
  PageId src = MakePage(10, 6, false, fn);
  PageId via_modify = CreatePage24(24, 16, 0);
  PageId via_scaler = CreatePage24(24, 16, 0);
  ModifyCopy(src, {0, 0, 10, 6}, via_modify, {2, 2, 20, 12}, 360.0, 2.0, 2.0);
  ASSERT_EQ(HQGrpModifyCopy(src, {0, 0, 10, 6}, via_scaler, {2, 2, 20, 12}, 2.0, 2.0), 0);
  const Page* a = GetPage(via_modify);
  EXPECT_EQ(0, memcmp(a->bits, GetPage(via_scaler)->bits, size_t(a->stride) * a->height));
  // Guards against the comparison passing merely because both pages were left blank.
  EXPECT_NE(At(via_modify, 10, 8, 0), 0);
}

TEST_F(KernelTest, ModifyCopyNegativeScaleMirrorsAboutTheCentres) {
  PageId src = MakePage(4, 1, false, [](int x, int, int) { return 10 + x; });
  PageId src_alpha = MakePage(4, 1, true, [](int x, int, int) { return 100 + x; });
  SetAlphaPage(src, src_alpha, 1);
  PageId dst = MakePage(4, 1, false, [](int, int, int) { return 1; });
  PageId dst_alpha = MakePage(4, 1, true, [](int, int, int) { return 1; });
  SetAlphaPage(dst, dst_alpha, 1);
  ModifyCopy(src, {0, 0, 4, 1}, dst, {0, 0, 4, 1}, 0.0, -1.0, 1.0);
  // u = (4 - X) << 16: column 0 samples past the source and stays.
  const int expect[4] = {1, 13, 12, 11};
  // Source alpha is carried over with the pixel, not merged: column 1 samples source column 3 and
  // receives 103. Column 0 has no sample and keeps its alpha of 1, unlike the case without a
  // source alpha, which clears the rectangle.
  const int expect_alpha[4] = {1, 103, 102, 101};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(At(dst, x, 0, 1), expect[x]) << x;
    EXPECT_EQ(At(dst_alpha, x, 0), expect_alpha[x]) << x;
  }
}

TEST_F(KernelTest, ModifyCopyRotatesAQuarterTurn) {
  auto fn = [](int x, int y, int) { return 1 + x + y * 3; };
  for (bool is8bit : {false, true}) {
    PageId src = MakePage(3, 3, is8bit, fn);
    PageId dst = CreatePage24(3, 3, 0);
    ModifyCopy(src, {0, 0, 3, 3}, dst, {0, 0, 3, 3}, 90.0, 1.0, 1.0);
    for (int y = 0; y < 3; ++y) {
      // The source corner (0, 0) lands at (2, 0) and the centre stays put. For the 8-bit source,
      // the green taken from its grey palette equals the index, so the same expectation holds.
      for (int x = 0; x < 3; ++x) EXPECT_EQ(At(dst, x, y, 1), fn(y, 2 - x, 0)) << x << "," << y;
    }
  }
}

TEST_F(KernelTest, ModifyCopyRefusals) {
  PageId src = MakePage(4, 4, false, kColumn);
  PageId grey = CreatePage8(4, 4, 0);
  PageId dst = CreatePage24(4, 4, 0);
  // NaN makes ordinary comparisons false, so a check that only asks whether a scale is too small
  // would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    PageId s, d;
    double angle, xs, ys;
  } cases[] = {{src, dst, 0, 0.002, 1},  {src, dst, 10, 1, -0.002}, {src, grey, 10, 1, 1},
               {src, dst, nan, 1, 1},    {src, dst, 0, inf, 1},     {src, dst, 0, -inf, 1},
               {src, dst, 0, 1, nan}};
  for (const Case& c : cases) {
    ModifyCopy(c.s, {0, 0, 4, 4}, c.d, {0, 0, 4, 4}, c.angle, c.xs, c.ys);
  }
  // Starts at 1 because source column 0 is 0 in this pattern and could not be told from an
  // untouched pixel.
  for (int x = 1; x < 4; ++x) EXPECT_EQ(At(dst, x, 1), 0) << x;
  EXPECT_EQ(At(grey, 3, 3), 0);
}

// ---- stretch ------------------------------------------------------------------------

TEST_F(KernelTest, StretchPicksSourcePixelsByErrorTerms) {
  struct Case {
    int from, to;
    std::vector<int> picks;
  } cases[] = {
      {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
      {8, 4, {1, 3, 5, 7}},
      {2, 3, {0, 0, 1}},
      {3, 2, {0, 2}},
      {5, 5, {0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Horizontal, and the same proportions vertically.
    PageId row = MakePage(c.from, 1, false, [](int x, int, int) { return 10 + x; });
    PageId out = CreatePage24(c.to, 1, 0);
    StretchCopy(row, {0, 0, c.from, 1}, out, {0, 0, c.to, 1});
    // The vertical run uses 8-bit pages and the horizontal one 24-bit pages, so both depths are
    // covered. Values start at 10 so that a pixel never written, still 0, shows up.
    PageId column = MakePage(1, c.from, true, [](int, int y, int) { return 10 + y; });
    PageId out_col = CreatePage8(1, c.to, 0);
    StretchCopy(column, {0, 0, 1, c.from}, out_col, {0, 0, 1, c.to});
    for (int i = 0; i < c.to; ++i) {
      EXPECT_EQ(At(out, i, 0, 2), 10 + c.picks[i]) << c.from << "->" << c.to << " at " << i;
      EXPECT_EQ(At(out_col, 0, i), 10 + c.picks[i]) << c.from << "->" << c.to << " at " << i;
    }
  }
}

TEST_F(KernelTest, StretchShrinksTheOtherRectangleWhenOneIsClipped) {
  PageId src = MakePage(8, 1, false, [](int x, int, int) { return 10 + x; });
  // In the last case, source columns 8 and 9 lie off the page, so the source width drops from 4 to
  // 2. The destination shrinks in proportion and columns 2 and 3 stay 0.
  struct Case {
    Rect s, d;
    std::vector<int> row;  // destination row afterwards, 0 untouched
  } cases[] = {
      // Source x -2: the destination moves right by 2 * 8 / 4 and keeps half its width.
      {{-2, 0, 4, 1}, {0, 0, 8, 1}, {0, 0, 0, 0, 10, 10, 11, 11}},
      // Destination x -4: the source moves right by 4 * 4 / 8 and keeps half its width.
      {{0, 0, 4, 1}, {-4, 0, 8, 1}, {12, 12, 13, 13, 0, 0, 0, 0}},
      {{6, 0, 4, 1}, {0, 0, 4, 1}, {16, 17, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PageId dst = CreatePage24(8, 1, 0);
    StretchCopy(src, c.s, dst, c.d);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(At(dst, x, 0, 0), c.row[x]) << c.s.x << "," << c.d.x << " at " << x;
    ReleasePage(dst, 1);
  }
}

TEST_F(KernelTest, StretchDuplicatesRowsAndConvertsDepths) {
  PageId grey = MakePage(2, 2, true, [](int x, int y, int) { return 1 + x + 2 * y; });
  SetSweepPalette(grey);
  PageId dst = CreatePage24(4, 4, 0);
  StretchCopy(grey, {0, 0, 2, 2}, dst, {0, 0, 4, 4});
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(At(dst, x, y, 1), SweepPalette(1 + x / 2 + 2 * (y / 2), 1)) << x << "," << y;
    }
  }
  PageId colour = MakePage(2, 2, false, kColumn);
  PageId into_grey = CreatePage8(4, 4, 0);
  // The nearest source pixel for (3, 3) is 1, so a 0 there shows that 24-bit to 8-bit stretching
  // is refused.
  StretchCopy(colour, {0, 0, 2, 2}, into_grey, {0, 0, 4, 4});
  EXPECT_EQ(At(into_grey, 3, 3), 0);
}

// ---- hostile rectangles -----------------------------------------------------------

// Every kernel with rectangles that wrap in 32 bits or lie far outside:
// nothing may be written outside the pages (the sanitizer build checks the
// reads), and fully outside rectangles change nothing.
TEST_F(KernelTest, HostileRectanglesStayInsideThePages) {
  // The large positions and sizes overflow a 32-bit x + width, and others have negative or zero
  // sizes. {2, 2, 1, 1} is an ordinary rectangle, so each bad one is also paired with a good one,
  // as source and as destination.
  const Rect rects[] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                        {-5, -5, INT_MAX, INT_MAX},           {INT_MIN, 0, -1, 1},
                        {3, 3, INT_MIN, INT_MIN},             {-1000000, -1000000, 3, 3},
                        {0, 0, 0, 0},                         {2, 2, 1, 1}};
  PageId a = MakePage(5, 5, false, kColumn);
  PageId b = MakePage(5, 5, false, kRow);
  PageId g = MakePage(5, 5, true, kColumn);
  PageId ga = MakePage(5, 5, true, kRow);
  SetAlphaPage(a, ga, 0);
  SetAlphaPage(b, CreatePage8(5, 5, 0), 1);
  for (const Rect& s : rects) {
    for (const Rect& d : rects) {
      GrpBoxFill(a, s, 0x010203);
      GrpBlendFill(g, s, 7, 100);
      GrpCopyRect(a, s, b, d);
      GrpCopyRect(g, s, b, d);
      GrpSwapRect(a, s, b, d);
      BlendCopy(g, s, b, d, 50);
      AlphaCopy(a, s, b, d, 0);
      AddCopy(a, s, b, d, 0);
      LightenCopy(a, s, b, d, 0);
      MultiplyCopy(a, s, b, d, 0);
      GlyphFill(g, s, b, d, 0xFFFFFF);
      StretchCopy(a, s, b, d);
      // Source and destination are the same page here, so the two rectangles may also overlap.
      StretchCopy(g, s, g, d);
      for (double angle : {0.0, 33.0}) {
        for (double scale : {1.0, 2.5, -1.0}) ModifyCopy(a, s, b, d, angle, scale, scale);
      }
    }
  }
  // Getting here is the whole check: no page contents are compared, so a failure would show as a
  // crash or a sanitizer report.
  SUCCEED();
}

}  // namespace
