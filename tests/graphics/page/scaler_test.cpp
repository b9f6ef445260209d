/*
 * Checks HQGrpModifyCopy, which scales a rectangle of one page into another, together with the
 * functions that split its rows among workers. Tests build source pages from a formula or a seeded
 * generator, run the copy, then compare the result with a reference computed here, with
 * hand-worked values, or with a second run under other settings. Pages, the forced worker count
 * and the vector width are process-wide state that outlives a single call, so the fixture clears
 * pages around each test and resets the workers afterwards.
 */
#include "graphics/page/scaler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "graphics/page/kernels.h"
#include "runtime/debug/error.h"

namespace {

// Tests create pages freely and don't release them one by one; the fixture drops them all before
// and after. Tests that force a worker count rely on TearDown to undo it.
class ScalerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForcePackagedMode(1);
    ReleaseAllPages();
  }
  void TearDown() override {
    SetScalerWorkers(0);
    ReleaseAllPages();
  }
};

using ByteFn = std::function<int(int x, int y, int k)>;

// Calls fn once per byte, row by row, then by column, then by channel; k stays 0 on an 8-bit page.
// Results are cut to a byte, so a formula also fed to Bilinear must stay within 0 to 255 or the
// two will disagree.
PageId MakePage(int w, int h, bool is8bit, const ByteFn& fn) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  const int bpp = PageBytesPerPixel(*p);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < bpp; ++k) PageRow(*p, y)[x * bpp + k] = uint8_t(fn(x, y, k));
    }
  }
  return id;
}

// Ignores the coordinates and depends on MakePage's fixed visiting order: the same size, depth and
// seed give the same page.
PageId RandomPage(int w, int h, bool is8bit, unsigned seed) {
  std::mt19937 rng(seed);
  return MakePage(w, h, is8bit, [&](int, int, int) { return int(rng() & 0xFF); });
}

int At(PageId id, int x, int y, int k = 0) {
  const Page* p = GetPage(id);
  return PageRow(*p, y)[x * PageBytesPerPixel(*p) + k];
}

// Sizes and depth are compared first so that no row is read past its end. Only the width's bytes
// count, leaving out any padding up to the stride.
bool SamePixels(PageId a, PageId b) {
  const Page* pa = GetPage(a);
  const Page* pb = GetPage(b);
  if (pa->width != pb->width || pa->height != pb->height || pa->is8bit != pb->is8bit) return false;
  const size_t bytes = size_t(pa->width) * PageBytesPerPixel(*pa);
  for (int y = 0; y < pa->height; ++y) {
    if (memcmp(PageRow(*pa, y), PageRow(*pb, y), bytes)) return false;
  }
  return true;
}

// The documented sample at a 2.14 position: the two source rows are each
// interpolated between the pixel at x >> 14 and its right neighbour, then
// blended with the top 8 bits of the vertical fraction.
int Bilinear(const ByteFn& src, int64_t x, int64_t y, int k) {
  const int sx = int(x >> 14), w = int(x & 16383);
  const int sy = int(y >> 14), f = int((y >> 6) & 255);
  auto h = [&](int row) { return (src(sx, row, k) * (16384 - w) + src(sx + 1, row, k) * w) >> 14; };
  // The weights add up to 257, not 256. With f = 0 the lower row still has weight 1, but (h1 + 256
  // * h0) >> 8 is h0 for byte values, and a flat 255 gives 65535 >> 8 = 255.
  return ((f + 1) * h(sy + 1) + (256 - f) * h(sy)) >> 8;
}

// At scale 1 every sample has a zero fraction, so the last column and row must be drawn although
// they have no neighbour. The 1x1 page has no neighbours at all.
TEST_F(ScalerTest, ScaleOneReproducesTheSourceIncludingTheLastColumnAndRow) {
  struct Case {
    int w, h;
    bool is8bit;
  } cases[] = {{37, 23, false}, {37, 23, true}, {1, 1, false}, {64, 130, false}, {5, 101, true}};
  for (const Case& c : cases) {
    PageId src = RandomPage(c.w, c.h, c.is8bit, unsigned(c.w * 1000 + c.h));
    PageId dst = c.is8bit ? CreatePage8(c.w, c.h, 0) : CreatePage24(c.w, c.h, 0);
    ASSERT_EQ(HQGrpModifyCopy(src, {0, 0, c.w, c.h}, dst, {0, 0, c.w, c.h}, 1.0, 1.0), 0);
    EXPECT_TRUE(SamePixels(src, dst)) << c.w << "x" << c.h << " 8bit=" << c.is8bit;
  }
}

TEST_F(ScalerTest, ScaleTwoSamplesAQuarterAndThreeQuartersPastEachPixel) {
  const ByteFn src_fn = [](int x, int y, int k) { return 40 * x + 10 * y + k; };
  PageId src = MakePage(4, 4, false, src_fn);
  PageId dst = MakePage(8, 8, false, [](int, int, int) { return 0xEE; });
  ASSERT_EQ(HQGrpModifyCopy(src, {0, 0, 4, 4}, dst, {0, 0, 8, 8}, 2.0, 2.0), 0);
  // Column and row c sample at -4096 + 8192 * c: -0.25 (outside, dropped),
  // 0.25, 0.75, ... 2.75, and 3.25 (no right neighbour, dropped).
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      for (int k = 0; k < 3; ++k) {
        // Column 6 samples at 2.75 and still has pixel 3 on its right. The 0xEE fill shows that
        // dropped border pixels keep what the destination held.
        const bool drawn = x >= 1 && x <= 6 && y >= 1 && y <= 6;
        const int want = drawn ? Bilinear(src_fn, -4096 + 8192 * x, -4096 + 8192 * y, k) : 0xEE;
        ASSERT_EQ(At(dst, x, y, k), want) << x << "," << y << " channel " << k;
      }
    }
  }
  // By hand at (1, 1): rows 0 and 1 give 10 and 20 at x = 0.25; f = 64.
  EXPECT_EQ(At(dst, 1, 1), (65 * 20 + 192 * 10) >> 8);
  EXPECT_EQ(At(dst, 1, 1), 12);
}

// A step of two source pixels starting at 0.5 puts the last sample at 6.5, between pixels 6 and 7,
// so unlike scale 2 no border is dropped.
TEST_F(ScalerTest, ScaleHalfAveragesPixelPairs) {
  const ByteFn src_fn = [](int x, int y, int k) { return 20 * x + 5 * y + k; };
  for (bool is8bit : {false, true}) {
    PageId src = MakePage(8, 8, is8bit, src_fn);
    PageId dst = is8bit ? CreatePage8(4, 4, 0) : CreatePage24(4, 4, 0);
    ASSERT_EQ(HQGrpModifyCopy(src, {0, 0, 8, 8}, dst, {0, 0, 4, 4}, 0.5, 0.5), 0);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        for (int k = 0; k < (is8bit ? 1 : 3); ++k) {
          ASSERT_EQ(At(dst, x, y, k), Bilinear(src_fn, 8192 + 32768 * x, 8192 + 32768 * y, k))
              << x << "," << y;
        }
      }
    }
    // By hand at (0, 0): rows 0 and 1 give 10 and 15 at x = 0.5; f = 128.
    EXPECT_EQ(At(dst, 0, 0), (129 * 15 + 128 * 10) >> 8);
  }
}

TEST_F(ScalerTest, OutputDoesNotDependOnTheNumberOfWorkers) {
  struct Case {
    int sw, sh, dw, dh;
    bool is8bit;
    double xs, ys;
  } cases[] = {
      {300, 260, 640, 480, false, 640.0 / 300, 480.0 / 260},
      {320, 240, 200, 150, true, 0.625, 0.625},
      {160, 300, 160, 510, false, 1.0, 1.7},  // columns straight through, rows scaled
      {50, 40, 333, 277, false, 6.66, 6.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    PageId src = RandomPage(c.sw, c.sh, c.is8bit, 7);
    std::vector<PageId> outs;
    for (int workers : {1, 2, 3, 8}) {
      SetScalerWorkers(workers);
      // The extra 6 columns and 4 rows leave a margin around the drawn rectangle, so a worker
      // writing outside it in one run also shows up as a difference.
      PageId dst = c.is8bit ? CreatePage8(c.dw + 6, c.dh + 4, 0) : CreatePage24(c.dw + 6, c.dh + 4, 0);
      ASSERT_EQ(HQGrpModifyCopy(src, {0, 0, c.sw, c.sh}, dst, {3, 2, c.dw, c.dh}, c.xs, c.ys), 0);
      outs.push_back(dst);
    }
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_TRUE(SamePixels(outs[0], outs[i])) << "run " << i;
    // Identical outputs would also result if no run drew anything; a non-zero byte at the centre
    // rules that out. The fixed seed keeps this repeatable.
    EXPECT_NE(At(outs[0], 3 + c.dw / 2, 2 + c.dh / 2), 0);
  }
}

// The vector paths sample as the plain loop does, at every scale and at the
// edges of the source rows (the last pixel's neighbour, a window that would
// reach past the row).
TEST_F(ScalerTest, VectorPathsGiveThePlainLoopsBytes) {
  // One generator supplies every round's sizes, scales and offsets in sequence, so adding or
  // removing a draw changes all later cases.
  std::mt19937 rng(3);
  for (int round = 0; round < 60; ++round) {
    const int sw = 1 + int(rng() % 90), sh = 1 + int(rng() % 40);
    const double xs = 0.7 + double(rng() % 600) / 100.0, ys = 0.5 + double(rng() % 400) / 100.0;
    // Offsets from -2 to 2 with the full page size make the rectangle stick out of the source on
    // either side, which exercises clipping as well as sampling.
    const Rect sr{int(rng() % 5) - 2, int(rng() % 5) - 2, sw, sh};
    const int dw = int(sw * xs) + int(rng() % 9), dh = int(sh * ys) + 3;
    const bool is8bit = round % 5 == 0;
    SCOPED_TRACE(testing::Message() << sw << "x" << sh << " by " << xs << ", " << ys);
    PageId src = RandomPage(sw, sh, is8bit, unsigned(round));
    std::vector<PageId> outs;
    // The run with width 0 is the plain-loop reference; -1 is also the value restored after the
    // loop.
    for (int widest : {0, -1}) {
      SetKernelVectorWidthForTests(widest);
      // Both runs start from the same fill, so a pixel drawn by one path and skipped by the other
      // fails the comparison.
      PageId dst = MakePage(dw + 4, dh + 4, is8bit, [](int, int, int) { return 0x77; });
      ASSERT_EQ(HQGrpModifyCopy(src, sr, dst, {2, 2, dw, dh}, xs, ys), 0);
      outs.push_back(dst);
    }
    SetKernelVectorWidthForTests(-1);
    ASSERT_TRUE(SamePixels(outs[0], outs[1]));
  }
}

// Source and destination overlap here. Rows 1 and 2 both sample source rows 0 and 1, so writing
// row 1 in place before row 2 is computed would spoil row 2.
TEST_F(ScalerTest, ScalingAPageIntoItselfReadsTheOriginal) {
  PageId original = RandomPage(200, 200, false, 3);
  PageId copy = CreatePage24(200, 200, 0);
  ASSERT_EQ(HQGrpModifyCopy(original, {0, 0, 100, 100}, copy, {0, 0, 200, 200}, 2.0, 2.0), 0);
  for (int workers : {1, 8}) {
    SetScalerWorkers(workers);
    PageId self = CreatePage24(200, 200, 0);
    // Copies whole strides, which works because both pages have the same size and depth.
    memcpy(GetPage(self)->bits, GetPage(original)->bits, size_t(GetPage(self)->stride) * 200);
    ASSERT_EQ(HQGrpModifyCopy(self, {0, 0, 100, 100}, self, {0, 0, 200, 200}, 2.0, 2.0), 0);
    // Only the drawn area is compared: the copy's undrawn border is black.
    for (int y = 1; y < 199; ++y) {
      // Skipping 3 bytes passes over column 0, and 198 pixels end at column 198. Column 199 would
      // sample at 99.25, with no right neighbour inside the source rectangle.
      ASSERT_EQ(0, memcmp(PageRow(*GetPage(self), y) + 3, PageRow(*GetPage(copy), y) + 3, 198 * 3))
          << "workers " << workers << " row " << y;
    }
  }
}

TEST_F(ScalerTest, RefusesBadScalesAndUnsupportedPages) {
  PageId src = RandomPage(8, 8, false, 1);
  PageId grey = CreatePage8(8, 8, 0);
  PageId dst = CreatePage24(8, 8, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The limit lies in the 2.14 step, 16384 / scale: 7e-6 gives about 2.34e9, beyond a signed
  // 32-bit integer, while the 1e-5 accepted below gives about 1.64e9.
  const double scales[] = {0.0, -0.0, -1.0, nan, inf, -inf, 1e-300, 5e-324, 7e-6};
  for (double s : scales) {
    EXPECT_EQ(HQGrpModifyCopy(src, {0, 0, 8, 8}, dst, {0, 0, 8, 8}, s, 1.0), 1) << s;
    EXPECT_EQ(HQGrpModifyCopy(src, {0, 0, 8, 8}, dst, {0, 0, 8, 8}, 1.0, s), 1) << s;
  }
  EXPECT_EQ(HQGrpModifyCopy(src, {0, 0, 8, 8}, grey, {0, 0, 8, 8}, 1.0, 1.0), 1);
  EXPECT_EQ(HQGrpModifyCopy(grey, {0, 0, 8, 8}, dst, {0, 0, 8, 8}, 1.0, 1.0), 1);
  EXPECT_EQ(HQGrpModifyCopy(kNoPage, {0, 0, 8, 8}, dst, {0, 0, 8, 8}, 1.0, 1.0), 1);
  // Refused calls must leave the destination untouched. This has to run before the accepted calls
  // below, which may draw into dst.
  for (int i = 0; i < GetPage(dst)->stride * 8; ++i) ASSERT_EQ(GetPage(dst)->bits[i], 0);
  for (int i = 0; i < GetPage(grey)->stride * 8; ++i) ASSERT_EQ(GetPage(grey)->bits[i], 0);
  // Tiny but representable steps and huge scales run; empty rectangles draw nothing.
  EXPECT_EQ(HQGrpModifyCopy(src, {0, 0, 8, 8}, dst, {0, 0, 8, 8}, 1e-5, 1e5), 0);
  EXPECT_EQ(HQGrpModifyCopy(src, {0, 0, 0, 8}, dst, {0, 0, 8, 8}, 1.0, 1.0), 0);
  // Adding this destination's left edge and width overflows 32 bits. Only the return value is
  // checked for these extreme rectangles.
  EXPECT_EQ(HQGrpModifyCopy(src, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, dst,
                            {INT32_MAX, 0, INT32_MAX, 8}, 3.0, 3.0), 0);
  // Here the rectangles span the pages, but page column 0 lies 2000000000 pixels into the
  // destination, so its 2.14 source offset needs more than 32 bits.
  EXPECT_EQ(HQGrpModifyCopy(src, {-1000000000, -1000000000, 2000000008, 2000000008}, dst,
                            {-2000000000, 0, INT32_MAX, 8}, 3.0, 0.25), 0);
}

// Needs no pages, hence no fixture. The expected worker count is the largest power of two not
// above the processor count, kept between 1 and 8: 7 gives 4 and 64 gives 8.
TEST(ScalerShares, WorkersByProcessorCountAndRowShares) {
  const int workers[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 4}, {7, 4}, {8, 8}, {64, 8}};
  for (auto& w : workers) EXPECT_EQ(ScalerWorkersFor(w[0]), w[1]) << w[0];

  // In these cases the last share takes the remainder: 17 rows over 8 workers is seven shares of 2
  // and one of 3.
  struct Case {
    int rows, workers;
    std::vector<int> sizes;
  } cases[] = {{17, 8, {2, 2, 2, 2, 2, 2, 2, 3}}, {100, 4, {25, 25, 25, 25}}, {5, 2, {2, 3}}, {7, 1, {7}}};
  for (const Case& c : cases) {
    std::vector<ScalerRowShare> shares = ScalerRowShares(c.rows, c.workers);
    ASSERT_EQ(shares.size(), c.sizes.size());
    // Each share must start where the previous one ended and the last must end at the row count,
    // so no row is skipped or scaled twice.
    int next = 0;
    for (size_t i = 0; i < shares.size(); ++i) {
      EXPECT_EQ(shares[i].first, next);
      EXPECT_EQ(shares[i].end - shares[i].first, c.sizes[i]) << c.rows << "/" << c.workers << " share " << i;
      next = shares[i].end;
    }
    EXPECT_EQ(next, c.rows);
  }
}

}  // namespace
