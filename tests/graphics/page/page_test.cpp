/*
 * Tests the page store itself, without the script runtime: how pages are laid out, how their ids
 * live and die, how alpha pages are attached, and how rectangles are clipped. Pages are made and
 * released through the store's functions and then read back through GetPage, including the raw
 * bitmap header. The store is one process-wide table, so the fixture empties it before and after a
 * test, and counts of pages rely on that. Return codes follow one pattern here: 0 means done or
 * usable, nonzero refused, bad or empty, apart from the alpha codes, which have names.
 */
#include "graphics/page/page.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <vector>

#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"

namespace {

class PageStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In headless mode a message box is recorded instead of shown, which lets the tests read
    // reports from ShownBoxes without waiting for a click.
    platform::SetHeadless(true);
    platform::ClearShownBoxes();
    SetSaveRoot(std::filesystem::temp_directory_path().string());
    ForcePackagedMode(0);
    ReleaseAllPages();
  }
  void TearDown() override {
    ReleaseAllPages();
    SetPageInUseQuery(nullptr);
  }
};

// Header fields are little-endian and may be unaligned for a direct read. The top byte is widened
// to uint32_t first, because shifting an int of 128 or more by 24 would reach the sign bit. FD FF
// FF FF reads as uint32_t(-3).
uint32_t Get32(const Page& p, int offset) {
  const uint8_t* h = p.header.data() + offset;
  return h[0] | h[1] << 8 | h[2] << 16 | uint32_t(h[3]) << 24;
}
uint16_t Get16(const Page& p, int offset) {
  return uint16_t(p.header[offset] | p.header[offset + 1] << 8);
}

// ---- creation ----------------------------------------------------------------

TEST_F(PageStoreTest, StrideAndHeaderFollowTheBitmapLayout) {
  // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes in 24-bit and are stored
  // in 16, or 5 bytes in 8-bit and stored in 8. A positive height goes into the header negated,
  // which marks a top-down bitmap.
  struct Case {
    int32_t w, h;
    int is8bit;
    int32_t stride, rows;
    uint32_t header_height;
  } cases[] = {
      {1, 1, 0, 4, 1, uint32_t(-1)},
      {1, 1, 1, 4, 1, uint32_t(-1)},
      {5, 3, 0, 16, 3, uint32_t(-3)},
      {5, 3, 1, 8, 3, uint32_t(-3)},
      {4, -10, 0, 12, 10, 10},  // a negative height: same size, header says bottom-up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " 8bit=" << c.is8bit);
    Page* p = GetPage(CreatePage(c.w, c.h, c.is8bit, 0));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, c.w);
    EXPECT_EQ(p->height, c.rows);
    EXPECT_EQ(p->stride, c.stride);
    EXPECT_EQ(p->draw_mode, 0);
    EXPECT_EQ(p->alpha, kNoPage);
    // The offsets are those of BITMAPINFOHEADER: 0 its size, 4 width, 8 height, 12 planes, 14 bits
    // per pixel, 16 compression, 32 colours used.
    EXPECT_EQ(Get32(*p, 0), 40u);
    EXPECT_EQ(Get32(*p, 4), uint32_t(c.w));
    EXPECT_EQ(Get32(*p, 8), c.header_height);
    EXPECT_EQ(Get16(*p, 12), 1);
    EXPECT_EQ(Get16(*p, 14), c.is8bit ? 8 : 24);
    EXPECT_EQ(Get32(*p, 16), 0u);
    EXPECT_EQ(Get32(*p, 32), c.is8bit ? 256u : 0u);
    // An 8-bit header is followed by its palette: 40 + 256 * 4 = 1064 bytes.
    EXPECT_EQ(p->header_size, c.is8bit ? 1064 : 40);
    EXPECT_EQ(p->palette != nullptr, c.is8bit == 1);
    for (int i = 0; i < p->stride * p->height; ++i) ASSERT_EQ(p->bits[i], 0) << i;
  }
}

TEST_F(PageStoreTest, EightBitPagesGetTheGreyRamp) {
  Page* p = GetPage(CreatePage8Clear(3, 2, 0));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(p->palette[i * 4], i);
    EXPECT_EQ(p->palette[i * 4 + 1], i);
    EXPECT_EQ(p->palette[i * 4 + 2], i);
    EXPECT_EQ(p->palette[i * 4 + 3], 0);
  }
  // Red and blue are changed so that they differ from the grey 7 left in green. The answer
  // 0x300710 then shows the order: red in the low byte, blue in the third.
  p->palette[7 * 4 + 0] = 0x30;  // blue
  p->palette[7 * 4 + 2] = 0x10;  // red
  PageRow(*p, 1)[2] = 7;
  EXPECT_EQ(ReadPageColour(*p, 2, 1), 0x300710);
  EXPECT_EQ(ReadPageColour(*p, -1, 0), -1);
  EXPECT_EQ(ReadPageColour(*p, 3, 0), -1);
}

TEST_F(PageStoreTest, SizesOutsideTheLimitsAreRefusedAndReported) {
  // Covers zero on either axis, a negative width, one past the limit in both height directions,
  // and INT_MIN, which has no positive counterpart in 32 bits.
  const int32_t refused[][2] = {{0, 5},        {5, 0},       {-1, 1},      {kMaxPageSide + 1, 1},
                                {1, -kMaxPageSide - 1},      {1, INT_MIN}, {INT_MAX, INT_MAX}};
  for (auto& s : refused) {
    platform::ClearShownBoxes();
    EXPECT_EQ(CreatePage24(s[0], s[1], 0), kNoPage) << s[0] << "x" << s[1];
    ASSERT_EQ(platform::ShownBoxes().size(), 1u);
    // The box text is in code page 932, so it is converted before it is compared with the UTF-8
    // literal.
    EXPECT_NE(platform::Cp932ToUtf8(platform::ShownBoxes()[0].text).find("ページの大きさ"),
              std::string::npos);
  }
  EXPECT_EQ(CountPages(), 0);
  // The limit itself is allowed, and for a height also as a negative value.
  EXPECT_NE(CreatePage8(kMaxPageSide, 1, 0), kNoPage);
  EXPECT_NE(CreatePage24(1, -kMaxPageSide, 0), kNoPage);
}

// ---- ids and release ------------------------------------------------------------

TEST_F(PageStoreTest, IdsAreNonzeroInCreationOrderAndNeverForged) {
  PageId a = CreatePage24(2, 2, 0);
  PageId b = CreatePage8(2, 2, 0);
  PageId c = CreatePage24(2, 2, 1);
  EXPECT_GE(a, kFirstPageId);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(c, b + 1);
  EXPECT_EQ(CountPages(), 3);
  // a - 1 and c + 1 lie directly beside the valid ids, where a range check that is off by one
  // would let them through.
  for (PageId bad : {kNoPage, 1, -1, a - 1, c + 1, INT_MAX}) EXPECT_EQ(IsBadPage(bad), 1) << bad;
  EXPECT_EQ(IsBadPage(b), 0);
  EXPECT_EQ(ReleasePage(b, 0), 0);
  EXPECT_EQ(IsBadPage(b), 1);
  EXPECT_EQ(GetPage(b), nullptr);
  // A released id is not handed out again, so a stale handle stays bad.
  EXPECT_EQ(CreatePage24(2, 2, 0), c + 1);
  EXPECT_EQ(IsBadPage(b), 1);
}

TEST_F(PageStoreTest, ProtectedPagesSurviveUnforcedRelease) {
  PageId kept = CreatePage24(2, 2, 1);
  EXPECT_EQ(ReleasePage(kept, 0), 1);
  EXPECT_EQ(IsBadPage(kept), 0);
  EXPECT_EQ(ReleasePage(kept, 1), 0);
  EXPECT_EQ(IsBadPage(kept), 1);
  EXPECT_EQ(ReleasePage(kNoPage, 0), 0);
  EXPECT_EQ(ReleasePage(kept, 0), 0);  // no longer a page: nothing to do
}

// Protected pages sit at both ends with temporary ones between, so the loop has to step over some
// pages while it removes others. IsBadPage answers 0 or 1, so a sum of 2 means both are gone.
TEST_F(PageStoreTest, TempReleaseKeepsExactlyTheProtectedPages) {
  PageId p1 = CreatePage24(1, 1, 1);
  PageId t1 = CreatePage24(1, 1, 0);
  PageId t2 = CreatePage8(1, 1, 0);
  PageId p2 = CreatePage8(1, 1, 1);
  ReleaseTempPages();
  EXPECT_EQ(CountPages(), 2);
  EXPECT_EQ(IsBadPage(p1) + IsBadPage(p2), 0);
  EXPECT_EQ(IsBadPage(t1) + IsBadPage(t2), 2);

  PageId later = CreatePage24(1, 1, 0);
  // Turns the pages that exist now into kept ones, so the temporary page outlives
  // ReleaseTempPages. ReleaseAllPages still takes it.
  KeepAllPages();
  ReleaseTempPages();
  EXPECT_EQ(IsBadPage(later), 0);
  ReleaseAllPages();
  EXPECT_EQ(CountPages(), 0);
}

std::vector<PageId> g_heard;
void Listen(PageId page) { g_heard.push_back(page); }

TEST_F(PageStoreTest, ReleaseListenersHearEveryPageNewestFirst) {
  // The listener stays registered when the test ends. Without this flag a repeated run in one
  // process would add it again and hear each release twice.
  static bool added = false;
  if (!added) AddPageReleaseListener(Listen);
  added = true;
  g_heard.clear();
  PageId a = CreatePage24(1, 1, 0);
  PageId b = CreatePage24(1, 1, 0);
  PageId kept = CreatePage24(1, 1, 1);
  ReleaseTempPages();
  EXPECT_EQ(g_heard, (std::vector<PageId>{b, a}));
  ReleaseAllPages();
  // The list was not cleared in between, so this also shows that a and b are not announced a
  // second time.
  EXPECT_EQ(g_heard, (std::vector<PageId>{b, a, kept}));
}

// ---- alpha pages -------------------------------------------------------------

TEST_F(PageStoreTest, AlphaAttachChecksEveryArgument) {
  PageId page = CreatePage24(4, 3, 0);
  PageId alpha = CreatePage8(4, 3, 0);
  PageId small = CreatePage8(4, 2, 0);
  PageId colour = CreatePage24(4, 3, 0);
  // The order of the rows matters: the one before last attaches alpha and the last detaches it,
  // which is why the page ends with none. The row that pairs alpha with itself has a fitting depth
  // and size, so nothing but the identity can refuse it.
  struct Case {
    PageId page, alpha;
    int result;
  } cases[] = {
      {kNoPage, alpha, kAlphaBadPage},  {alpha + 100, alpha, kAlphaBadPage},
      {page, 12345, kAlphaBadAlpha},    {page, colour, kAlphaNot8Bit},
      {page, small, kAlphaSizeMismatch}, {alpha, alpha, kAlphaSelf},
      {page, alpha, kAlphaAttached},     {page, kNoPage, kAlphaAttached},
  };
  for (const Case& c : cases) EXPECT_EQ(SetAlphaPage(c.page, c.alpha, 0), c.result);
  EXPECT_EQ(GetPage(page)->alpha, kNoPage);
}

TEST_F(PageStoreTest, ReleasingAnAlphaPageDetachesItEverywhere) {
  PageId alpha = CreatePage8(2, 2, 0);
  PageId a = CreatePage24(2, 2, 0);
  PageId b = CreatePage24(2, 2, 0);
  // a owns the alpha page and b merely refers to it. Releasing it has to clear both references, or
  // b would keep the id of a dead page.
  ASSERT_EQ(SetAlphaPage(a, alpha, 1), kAlphaAttached);
  ASSERT_EQ(SetAlphaPage(b, alpha, 0), kAlphaAttached);
  EXPECT_EQ(GetAlphaPage(*GetPage(a)), GetPage(alpha));
  ASSERT_EQ(ReleasePage(alpha, 0), 0);
  for (PageId p : {a, b}) {
    EXPECT_EQ(GetPage(p)->alpha, kNoPage);
    EXPECT_EQ(GetPage(p)->owns_alpha, 0);
    EXPECT_EQ(GetAlphaPage(*GetPage(p)), nullptr);
  }
}

TEST_F(PageStoreTest, ReplacingAnOwnedAlphaPageReleasesIt) {
  PageId page = CreatePage24(2, 2, 0);
  PageId first = CreatePage8(2, 2, 0);
  PageId second = CreatePage8(2, 2, 0);
  ASSERT_EQ(SetAlphaPage(page, first, 1), kAlphaAttached);
  // Attaching the page it already owns keeps it alive.
  ASSERT_EQ(SetAlphaPage(page, first, 1), kAlphaAttached);
  EXPECT_EQ(IsBadPage(first), 0);
  EXPECT_EQ(GetPage(page)->owns_alpha, 1);
  ASSERT_EQ(SetAlphaPage(page, second, 0), kAlphaAttached);
  EXPECT_EQ(IsBadPage(first), 1);
  EXPECT_EQ(GetPage(page)->owns_alpha, 0);
  // A page it does not own is left alone when replaced.
  ASSERT_EQ(SetAlphaPage(page, kNoPage, 0), kAlphaAttached);
  EXPECT_EQ(IsBadPage(second), 0);
}

TEST_F(PageStoreTest, UnusableAlphaReferencesAreNeverRead) {
  PageId page = CreatePage24(4, 4, 0);
  PageId wrong = CreatePage8(2, 2, 0);
  PageId colour = CreatePage24(4, 4, 0);
  for (PageId alpha : {wrong, colour, page, PageId(77)}) {
    // SetAlphaPage would refuse these, so the field is set directly. GetAlphaPage therefore has to
    // check again on use: wrong size, 24 bits, the page itself, and an id that is no page.
    GetPage(page)->alpha = alpha;  // written behind the store's back
    EXPECT_EQ(GetAlphaPage(*GetPage(page)), nullptr) << alpha;
  }
}

// ---- sprite seams -------------------------------------------------------------

PageId g_busy = kNoPage;
// Says yes for the one page in g_busy, standing in for the sprite side.
int BusyQuery(PageId page) { return page == g_busy; }

TEST_F(PageStoreTest, InUseQueryAndSpriteDestinationCheck) {
  PageId page = CreatePage24(2, 2, 0);
  PageId grey = CreatePage8(2, 2, 0);
  EXPECT_EQ(IsPageInUse(page), 0);  // nothing registered yet
  g_busy = page;
  SetPageInUseQuery(BusyQuery);
  EXPECT_EQ(IsPageInUse(page), 1);
  EXPECT_EQ(IsPageInUse(grey), 0);
  EXPECT_EQ(IsBadSpriteDestination(page), 0);
  EXPECT_EQ(IsBadSpriteDestination(grey), 1);
  EXPECT_EQ(IsBadSpriteDestination(kNoPage), 1);
  ReleasePage(page, 0);
  // g_busy still names this page and the query would say yes, so the answer 0 shows that the id is
  // checked first.
  EXPECT_EQ(IsPageInUse(page), 0);  // a dead id is never in use
}

// ---- clipping ----------------------------------------------------------------

TEST_F(PageStoreTest, ClipRectToPageCases) {
  PageId page = CreatePage24(100, 100, 0);
  // The first row spans -5 to 4 on both axes and keeps 0 to 4, hence 5 x 5. An empty result sets
  // the whole rectangle to zero, not just its size, and returns 1.
  struct Case {
    Rect in, out;
    int result;
  } cases[] = {
      {{-5, -5, 10, 10}, {0, 0, 5, 5}, 0},
      {{100, 0, 1, 1}, {0, 0, 0, 0}, 1},
      {{90, 95, 20, 20}, {90, 95, 10, 5}, 0},
      {{0, 0, 0, 5}, {}, 1},
      {{10, 10, -3, 5}, {}, 1},
      {{INT_MAX, 0, INT_MAX, 1}, {}, 1},       // x + w wraps in 32 bits
      {{INT_MIN, 0, INT_MAX, 1}, {}, 1},       // w + x wraps in 32 bits
      {{-10, 0, INT_MAX, 1}, {0, 0, 100, 1}, 0},
      {{50, INT_MIN, 1, INT_MAX}, {}, 1},
  };
  for (const Case& c : cases) {
    Rect r = c.in;
    EXPECT_EQ(ClipRectToPage(page, r), c.result) << c.in.x << "," << c.in.y;
    EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y;
  }
  Rect r{1, 1, 1, 1};
  EXPECT_EQ(ClipRectToPage(kNoPage, r), 1);
  EXPECT_EQ(r, Rect{});
}

TEST_F(PageStoreTest, ClipRectPairCases) {
  PageId src = CreatePage24(100, 100, 0);
  PageId dst = CreatePage24(5, 100, 0);
  // The width and height of the destination are ignored on input; 99 x 99 has no effect. In the
  // first row two columns are cut on the left, which moves the destination to x = 2, and a page 5
  // wide leaves room for 3. Both rectangles come back with the same size.
  struct Case {
    Rect s, d, s_out, d_out;
    int result;
  } cases[] = {
      {{-2, 0, 10, 10}, {0, 0, 99, 99}, {0, 0, 3, 10}, {2, 0, 3, 10}, 0},
      {{10, 10, 4, 4}, {-1, -2, 0, 0}, {11, 12, 3, 2}, {0, 0, 3, 2}, 0},
      {{98, 0, 10, 1}, {0, 0, 0, 0}, {98, 0, 2, 1}, {0, 0, 2, 1}, 0},
      {{0, 0, 10, 10}, {5, 0, 0, 0}, {}, {}, 1},
      {{0, 0, 10, 10}, {INT_MIN, INT_MIN, 0, 0}, {}, {}, 1},
      {{INT_MIN, 0, INT_MAX, 1}, {INT_MAX, 0, 0, 0}, {}, {}, 1},
      {{-5, 0, INT_MAX, 1}, {INT_MAX - 1, 0, 0, 0}, {}, {}, 1},
      {{0, 0, INT_MAX, INT_MAX}, {-3, 0, 0, 0}, {3, 0, 5, 100}, {0, 0, 5, 100}, 0},
  };
  for (const Case& c : cases) {
    Rect s = c.s, d = c.d;
    EXPECT_EQ(ClipRectPair(src, s, dst, d), c.result) << c.s.x << "," << c.d.x;
    EXPECT_EQ(s, c.s_out) << c.s.x << "," << c.d.x;
    EXPECT_EQ(d, c.d_out) << c.s.x << "," << c.d.x;
    // Already clipped rectangles come back unchanged.
    Rect s2 = s, d2 = d;
    if (!c.result) {
      EXPECT_EQ(ClipRectPair(src, s2, dst, d2), 0);
      EXPECT_EQ(s2, s);
      EXPECT_EQ(d2, d);
    }
  }
}

}  // namespace
