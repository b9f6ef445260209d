/*
 * Drives the page builtins the way a script does and checks four things: the returned value, the
 * page contents, the report box and the rectangles marked dirty. A test makes pages through Call
 * or straight from the page store, writes image files with the fixture encoders, runs a builtin
 * and reads the page back with GetPage and Pixels. RecordDirty is set as the invalidation hook and
 * appends to g_dirty, which SetUp empties. The sprite hooks have to be in place before a page
 * drawn by a sprite can count as in use.
 */
#include "graphics/page/page_handle_builtins.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "graphics/image/formats.h"
#include "graphics/page/kernels.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "runtime/debug/error.h"
#include "runtime/resources/settings.h"
#include "shell/msgbox.h"
#include "shell/window.h"
#include "tests/graphics/image/image_testing.h"

namespace {

using fixtures::Bytes;
using imagetest::Boxes;
using imagetest::F;
using imagetest::I;
using imagetest::Pixels;
using imagetest::S;

// The hook receives a page and a rectangle but no context pointer, so the records have to live in
// a global. They stay in call order: the first mark of a test is g_dirty[0].
std::vector<std::pair<PageId, Rect>> g_dirty;
void RecordDirty(PageId page, const Rect& rect) { g_dirty.emplace_back(page, rect); }

// Sprites are reset at both ends of a test because they refer to pages, and a page that a sprite
// refers to refuses page_release. A sprite left over from one test would change what the next one
// sees.
class PageBuiltins : public imagetest::ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    ResetSpritesForTests();
    InstallSpritePageHooks();
    g_dirty.clear();
    // Set after InstallSpritePageHooks, so that the recorder is the hook in force whatever the
    // sprite side has installed.
    SetInvalidatePageRectHook(RecordDirty);
  }
  // These hooks are process-wide state. A recorder or an in-use query left behind would still be
  // called for the pages of the next test.
  void TearDown() override {
    ResetSpritesForTests();
    SetInvalidatePageRectHook(nullptr);
    SetPageInUseQuery(nullptr);
    ResetPresentationForTests();
    ClearWindowHooksForTests();
    ImageTest::TearDown();
  }
  // The only report of the last call ("" when none), without the script
  // location in front.
  std::string Report() {
    std::vector<std::string> b = Boxes();
    // A second box fails the test here, so a test that may see several has to search Boxes()
    // itself.
    EXPECT_LE(b.size(), 1u);
    if (b.empty()) return "";
    // The location ends in ") : ", which is four bytes. A box "x(12) : page_release : text"
    // becomes "page_release : text"; the later " : " has no bracket before it and is not the one
    // found. A box without a location comes back whole.
    const size_t at = b[0].find(") : ");
    return at == std::string::npos ? b[0] : b[0].substr(at + 4);
  }
};

// ---- creating and releasing --------------------------------------------------------------

TEST_F(PageBuiltins, PageCreateTakesAtLeastOnePixelEachWay) {
  // Without a third argument the page is 24-bit; a third argument of 0 makes it 8-bit. A side of 0
  // or less is raised to 1 by itself, so (0, 5) gives 1 x 5, and the page is made even though the
  // call reports.
  struct Case {
    std::vector<std::string> args;
    int w, h, is8bit;
    bool reported;
  } cases[] = {
      {{I(3), I(2)}, 3, 2, 0, false},
      {{I(0), I(5)}, 1, 5, 0, true},
      {{I(-3), I(-3)}, 1, 1, 0, true},
      {{I(2), I(2), I(0)}, 2, 2, 1, false},
  };
  for (const Case& c : cases) {
    for (const char* name : {"page_create", "page_create_withalfa"}) {
      PageId id = Call(name, c.args);
      const Page* p = GetPage(id);
      ASSERT_NE(p, nullptr) << name;
      EXPECT_EQ(p->width, c.w) << name;
      EXPECT_EQ(p->height, c.h) << name;
      EXPECT_EQ(p->is8bit, c.is8bit) << name;
      EXPECT_EQ(p->protect, 0);
      // Pixels leaves out the row padding: the 3 x 2 colour page compares 18 bytes, although its
      // rows are stored 12 bytes apart.
      EXPECT_EQ(Pixels(id), Bytes(size_t(c.w) * c.h * (c.is8bit ? 1 : 3), 0));
      EXPECT_EQ(Report(), c.reported ? std::string(name) + " : 大きさが０以下のページは作成できません" : "") << name;
    }
  }
}

// The builtin makes the companion itself, 8-bit and of the same size, and sets owns_alpha. Because
// of that flag one page_release takes both pages, and neither id is valid afterwards.
TEST_F(PageBuiltins, APageWithAlphaOwnsItAndReleasesIt) {
  PageId page = Call("page_create_withalfa", {I(4), I(3)});
  PageId alpha = Call("get_alfapage", {I(page)});
  const Page* a = GetPage(alpha);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->is8bit);
  EXPECT_EQ(a->width, 4);
  EXPECT_EQ(a->height, 3);
  EXPECT_EQ(Pixels(alpha), Bytes(12, 0));
  EXPECT_EQ(GetPage(page)->owns_alpha, 1);
  EXPECT_EQ(Call("page_release", {I(page)}), 0);
  EXPECT_TRUE(IsBadPage(page));
  EXPECT_TRUE(IsBadPage(alpha));
  EXPECT_EQ(Report(), "");
}

TEST_F(PageBuiltins, PageReleaseRefusesWhatItMustNotRelease) {
  // Releasing an unknown id answers 0, just as a successful release does. The report is what tells
  // the two apart.
  EXPECT_EQ(Call("page_release", {I(12345)}), 0);
  EXPECT_EQ(Report(), "page_release : ページが存在しません");
  // A protected page is kept silently, unlike a page in use, which is kept with a report.
  PageId kept = CreatePage24(2, 2, 1);  // made during the global init script
  Call("page_release", {I(kept)});
  EXPECT_FALSE(IsBadPage(kept));
  EXPECT_EQ(Report(), "");
  PageId shown = CreatePage24(2, 2, 0), screen = CreatePage24(8, 8, 0);
  // The sprite refers to shown as its source and to screen as its destination. Either role is
  // enough to block the release.
  ASSERT_NE(CreateSprite(shown, 0, 0, 2, 2, screen), kNoSprite);
  for (PageId in_use : {shown, screen}) {
    Call("page_release", {I(in_use)});
    EXPECT_FALSE(IsBadPage(in_use));
    EXPECT_EQ(Report(), "page_release : 指定されたページはスプライトに参照されています\n先にスプライトを解放してください");
  }
  // Asking about an id that is no page is not an error here: the answer is 0 and no box appears.
  EXPECT_EQ(Call("page_is_exist", {I(shown)}), 1);
  EXPECT_EQ(Call("page_is_exist", {I(0)}), 0);
  EXPECT_EQ(Report(), "");
}

// ---- alpha pages and draw mode ------------------------------------------------------------

TEST_F(PageBuiltins, SetAntidataChecksInOrderAndReplacesTheOwnedPage) {
  PageId page = Call("page_create_withalfa", {I(4), I(4)});
  PageId owned = GetPage(page)->alpha;
  // other8 fits the page in depth and size. wrong_size is one column short, and colour has the
  // right size but 24 bits.
  PageId other8 = CreatePage8(4, 4, 0), wrong_size = CreatePage8(3, 4, 0), colour = CreatePage24(4, 4, 0);
  // The texts are compared whole, prefix included. The two rows about pages that do not exist use
  // the shorter name set_antidata, the other two the full builtin name.
  struct Case {
    PageId page, alpha;
    const char* report;
  } refusals[] = {
      {999, other8, "set_antidata : 設定の親ページが存在しません"},
      {page, 777, "set_antidata : αページが存在しません"},
      {page, colour, "page_set_antidata : αデータのページは８ビットで無いといけません"},
      {page, wrong_size, "page_set_antidata : ページの大きさをそろえる必要が有ります。"},
  };
  for (const Case& c : refusals) {
    Call("page_set_antidata", {I(c.page), I(c.alpha)});
    EXPECT_EQ(Report(), c.report);
    // A refused call has to leave the old attachment in place. If the owned page were released
    // before the checks, page would be left naming a dead alpha page.
    EXPECT_EQ(GetPage(page)->alpha, owned);
  }
  // Its own page again: still owned.
  Call("page_set_antidata", {I(page), I(owned)});
  EXPECT_EQ(GetPage(page)->owns_alpha, 1);
  // Another page: the owned one goes, the new one is not owned.
  Call("page_set_antidata", {I(page), I(other8)});
  EXPECT_TRUE(IsBadPage(owned));
  EXPECT_EQ(GetPage(page)->alpha, other8);
  EXPECT_EQ(GetPage(page)->owns_alpha, 0);
  EXPECT_EQ(Report(), "");
  // Zero detaches. other8 was attached without ownership, so it outlives the detaching, while the
  // owned page in the same place was released.
  Call("page_set_antidata", {I(page), I(0)});
  EXPECT_EQ(GetPage(page)->alpha, kNoPage);
  EXPECT_FALSE(IsBadPage(other8));
  // Detaching an owned page releases it.
  PageId second = Call("page_create_withalfa", {I(2), I(2)});
  PageId second_alpha = GetPage(second)->alpha;
  // Leaving out the second argument acts like passing 0.
  Call("page_set_antidata", {I(second)});
  EXPECT_TRUE(IsBadPage(second_alpha));
  // The count covers the whole test: creating, attaching and detaching mark nothing dirty.
  EXPECT_EQ(g_dirty.size(), 0u);
}

TEST_F(PageBuiltins, GetAlfapageTakesPagesAndSprites) {
  PageId plain = CreatePage24(4, 4, 0), screen = CreatePage24(8, 8, 0);
  PageId with = Call("page_create_withalfa", {I(4), I(4)});
  // Sprite ids and page ids go through the same argument. A sprite answers with the alpha page of
  // its source page, and one whose source has none gives 0 without a report. 42 is neither a
  // sprite nor a page, so it gives 0 with a report.
  SpriteId bare = CreateSprite(plain, 0, 0, 4, 4, screen);
  SpriteId alpha_sprite = CreateSprite(with, 0, 0, 4, 4, screen);
  EXPECT_EQ(Call("get_alfapage", {I(bare)}), 0);
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(Call("get_alfapage", {I(alpha_sprite)}), GetPage(with)->alpha);
  EXPECT_EQ(Call("get_alfapage", {I(plain)}), 0);
  EXPECT_EQ(Call("get_alfapage", {I(42)}), 0);
  EXPECT_EQ(Report(), "get_alfapage : 指定ページが存在しません");
}

// A new page starts in mode 0, so setting 0 changes nothing and marks nothing. Mode 3 is a change
// and marks the full 5 x 6 page once, since the mode affects how all of it is shown.
TEST_F(PageBuiltins, DrawModeMarksTheWholePageOnlyWhenItChanges) {
  PageId page = CreatePage24(5, 6, 0), eight = CreatePage8(2, 2, 0);
  Call("page_drawmode", {I(page), I(0)});
  EXPECT_TRUE(g_dirty.empty());
  Call("page_drawmode", {I(page), I(3)});
  EXPECT_EQ(GetPage(page)->draw_mode, 3);
  ASSERT_EQ(g_dirty.size(), 1u);
  EXPECT_EQ(g_dirty[0].first, page);
  EXPECT_EQ(g_dirty[0].second, (Rect{0, 0, 5, 6}));
  Call("page_drawmode", {I(eight), I(1)});
  EXPECT_EQ(Report(), "page_drawmode : ８ビットページは変更できません");
  Call("page_drawmode", {I(5), I(1)});
  EXPECT_EQ(Report(), "page_drawmode : ページが存在しません");
}

// ---- sizes ------------------------------------------------------------------------------------

TEST_F(PageBuiltins, SizesOfPagesAndOfImageFilesOfEveryFormat) {
  PageId page = CreatePage8(7, 9, 0);
  EXPECT_EQ(Call("page_len_x", {I(page)}), 7);
  EXPECT_EQ(Call("page_len_y", {I(page)}), 9);
  EXPECT_EQ(Call("page_len_x", {I(3)}), 0);
  EXPECT_EQ(Report(), "page_len_x : ページが存在しません");
  EXPECT_EQ(Call("page_len_y", {I(3)}), 0);
  EXPECT_EQ(Report(), "page_len_y : ページが存在しません");

  // The widths run from 5 to 9, one for each format, so an answer taken from the wrong file shows
  // up at once.
  Bytes bgr = fixtures::TestPicture(5, 3, 1);
  Write("p.png", fixtures::MakePng(5, 3, fixtures::BgrToRgb(bgr), fixtures::PngSpec{}));
  Write("b.bmp", fixtures::MakeBmp(6, 3, fixtures::TestPicture(6, 3, 2), {}, fixtures::BmpSpec{}));
  Write("j.jpg", fixtures::MakeJpeg(7, 3, 3, fixtures::TestPicture(7, 3, 3)));
  Write("t.rct", fixtures::MakeRct(8, 3, fixtures::TestPicture(8, 3, 4)));
  // 27 index bytes cover 9 x 3 pixels; 768 bytes are 256 palette entries of three bytes.
  Write("e.rc8", fixtures::MakeRc8(9, 3, Bytes(27, 1), Bytes(768, 0)));
  // The height is asked with a directory and an extension that match no file. The lookup goes by
  // the bare name, so "p" with ".xyz" still finds p.png.
  for (auto [name, w] : {std::pair{"p", 5}, {"b", 6}, {"j", 7}, {"t", 8}, {"e", 9}}) {
    EXPECT_EQ(Call("pic_len_x", {S(name)}), w) << name;
    EXPECT_EQ(Call("pic_len_y", {S(std::string("cg\\\\") + name + ".xyz")}), 3) << name;
  }
  // From the cache when it holds the image.
  imagetest::LoadByName("p");
  // With the file deleted, the width 5 can come only from the image that LoadByName has put into
  // the cache.
  Remove("p.png");
  EXPECT_EQ(Call("pic_len_x", {S("p")}), 5);
  // A missing file in a packaged run answers 1 at once.
  EXPECT_EQ(Call("pic_len_y", {S("none")}, true), 1);
  EXPECT_TRUE(Boxes().empty());
}

// The death test runs in a child process whose boxes the parent cannot see. Printing the count to
// stderr on exit puts it where EXPECT_EXIT looks for its pattern.
void PrintBoxCount() { std::fprintf(stderr, "boxes=%zu\n", platform::ShownBoxes().size()); }

// The headless boxes answer Retry until the ninth unchanged one, which gets
// Cancel: the builtin asks again every time and the run ends.
TEST_F(PageBuiltins, PicLenAsksAgainAfterEveryRetryOutsidePackagedMode) {
  // The report carries the name pic_len_x for a call of pic_len_y too. The brackets around the
  // file name are escaped because the expected text is a regular expression.
  EXPECT_EXIT(
      {
        SetExitHook(PrintBoxCount);
        Call("pic_len_y", {S("none")});
      },
      ::testing::ExitedWithCode(255), "pic_len_x : ファイル\\[none\\]が存在しません.*boxes=9");
}

// ---- image files into pages ---------------------------------------------------------------------

TEST_F(PageBuiltins, PageCreateFileLoadsEveryFormatAsItsSource) {
  Bytes bgr = fixtures::TestPicture(7, 5, 6);
  Bytes idx(35);
  // The largest value is 34 * 7 = 238, so nothing wraps and all 35 indices differ.
  for (int i = 0; i < 35; ++i) idx[i] = uint8_t(i * 7);
  // One palette in two layouts: the BMP takes four bytes per entry with a zero last, the RC8
  // three. In both, entry i is blue i, green i / 2, red 255 - i.
  Bytes palette4, palette3;
  for (int i = 0; i < 256; ++i) {
    palette4.insert(palette4.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0});
    palette3.insert(palette3.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});
  }
  Bytes jpeg = fixtures::MakeJpeg(7, 5, 3, fixtures::BgrToRgb(bgr), 90);
  fixtures::BmpSpec eight;
  eight.bits = 8;
  Write("p.png", fixtures::MakePng(7, 5, fixtures::BgrToRgb(bgr), fixtures::PngSpec{}));
  Write("b.bmp", fixtures::MakeBmp(7, 5, bgr, {}, fixtures::BmpSpec{}));
  Write("b8.bmp", fixtures::MakeBmp(7, 5, idx, palette4, eight));
  Write("j.jpg", jpeg);
  Write("t.rct", fixtures::MakeRct(7, 5, bgr));
  Write("e.rc8", fixtures::MakeRc8(7, 5, idx, palette3));
  // The JPEG against libjpeg's own decode of the same bytes.
  MemorySource src{jpeg};
  std::string why;
  PageId reference = DecodeJpeg(MemoryReader(src), 0, &why);
  // JPEG is lossy, so its row cannot expect the original picture and compares with the reference
  // decode instead. The 8-bit rows expect raw indices.
  struct Case {
    const char* name;
    Bytes pixels;
    int is8bit;
  } cases[] = {
      {"p", bgr, 0}, {"b", bgr, 0}, {"t", bgr, 0}, {"j", Pixels(reference), 0}, {"b8", idx, 1}, {"e", idx, 1},
  };
  for (const Case& c : cases) {
    PageId page = Call("page_create_file", {S(c.name)});
    ASSERT_NE(GetPage(page), nullptr) << c.name;
    EXPECT_EQ(GetPage(page)->is8bit, c.is8bit) << c.name;
    EXPECT_EQ(GetPage(page)->protect, 0) << c.name;
    EXPECT_EQ(Pixels(page), c.pixels) << c.name;
    if (c.is8bit) {
      // Pixel (1, 0) has index 7, whose entry is blue 7, green 3, red 248. Colour values keep red
      // in the low byte, which gives 0x0703F8.
      EXPECT_EQ(ReadPageColour(*GetPage(page), 1, 0), 248 | 3 << 8 | 7 << 16) << c.name;
    }
    EXPECT_EQ(Report(), "") << c.name;
  }
}

TEST_F(PageBuiltins, AMissingOrBrokenFileGivesAOnePixelPage) {
  // Fifty x bytes have no PNG signature: the file is found but cannot be decoded. It gets the same
  // text as a file that does not exist, but with its extension in the name.
  Write("broken.png", Bytes(50, 'x'));
  // A name ending in an underscore is that of a companion, so its substitute page is 8-bit and
  // holds one byte. The other names give a 24-bit pixel of three.
  struct Case {
    const char* arg;
    const char* report;
    int is8bit;
  } cases[] = {
      {"nothing", "page_create_file : ファイル[nothing]が存在しません", 0},
      {"cg\\\\nothing_.bmp", "page_create_file : ファイル[nothing_]が存在しません", 1},
      {"broken", "page_create_file : ファイル[broken.png]が存在しません", 0},
  };
  for (const Case& c : cases) {
    for (const char* builtin : {"page_create_file", "page_create_file_withalfa"}) {
      platform::ClearShownBoxes();
      PageId page = Call(builtin, {S(c.arg)});
      const Page* p = GetPage(page);
      ASSERT_NE(p, nullptr) << c.arg;
      EXPECT_EQ(p->width, 1);
      EXPECT_EQ(p->height, 1);
      EXPECT_EQ(p->is8bit, c.is8bit) << c.arg;
      EXPECT_EQ(Pixels(page), Bytes(c.is8bit ? 1 : 3, 0));
      // Report() accepts one box at most. Searching them all lets a call leave more than one, as
      // long as the expected text is among them.
      std::vector<std::string> boxes = Boxes();
      bool found = false;
      for (const std::string& b : boxes) found |= b.find(c.report) != std::string::npos;
      EXPECT_TRUE(found) << c.arg << " " << builtin;
    }
  }
}

TEST_F(PageBuiltins, WithAlphaAttachesAnEightBitCompanionOfTheSameSize) {
  Bytes rgba;
  // The PNG channel holds opacity while an alpha page holds transparency, so the stored value is
  // 255 - a: 0 becomes 255 and 50 becomes 205.
  for (int i = 0; i < 6; ++i) rgba.insert(rgba.end(), {9, 8, 7, uint8_t(i * 50)});
  fixtures::PngSpec with_channel;
  with_channel.type = fixtures::kPngRgba;
  Write("ch.png", fixtures::MakePng(3, 2, rgba, with_channel));
  fixtures::BmpSpec eight;
  eight.bits = 8;
  Write("f.bmp", fixtures::MakeBmp(3, 2, Bytes(18, 1), {}, fixtures::BmpSpec{}));
  // f_.bmp is the companion of f. Its indices are transparencies already and are taken over
  // unchanged, so the all-zero palette of 256 x 4 bytes does not matter.
  Write("f_.bmp", fixtures::MakeBmp(3, 2, {0, 50, 100, 150, 200, 250}, Bytes(1024, 0), eight));
  Write("c24.bmp", fixtures::MakeBmp(3, 2, Bytes(18, 1), {}, fixtures::BmpSpec{}));
  // c24_ has the wrong depth, and small_ is 2 pixels wide where the picture has 3. In both cases
  // the picture loads and simply gets no alpha page.
  Write("c24_.bmp", fixtures::MakeBmp(3, 2, Bytes(18, 1), {}, fixtures::BmpSpec{}));
  Write("small.bmp", fixtures::MakeBmp(3, 2, Bytes(18, 1), {}, fixtures::BmpSpec{}));
  Write("small_.bmp", fixtures::MakeBmp(2, 2, Bytes(4, 0), Bytes(1024, 0), eight));

  PageId ch = Call("page_create_file_withalfa", {S("ch")});
  ASSERT_NE(GetPage(ch)->alpha, kNoPage);
  EXPECT_EQ(GetPage(ch)->owns_alpha, 1);
  EXPECT_EQ(Pixels(GetPage(ch)->alpha), (Bytes{255, 205, 155, 105, 55, 5}));
  PageId f = Call("page_create_file_withalfa", {S("dir\\\\f.png")});
  EXPECT_EQ(Pixels(GetPage(f)->alpha), (Bytes{0, 50, 100, 150, 200, 250}));
  for (const char* name : {"c24", "small"}) {
    PageId p = Call("page_create_file_withalfa", {S(name)});
    EXPECT_EQ(GetPage(p)->alpha, kNoPage) << name;
  }
  // page_create_file looks for no companion.
  EXPECT_EQ(GetPage(Call("page_create_file", {S("f")}))->alpha, kNoPage);
  EXPECT_EQ(Report(), "");
}

TEST_F(PageBuiltins, PicUnpackCopiesThroughTheCompanion) {
  Bytes bgr = fixtures::TestPicture(4, 3, 8);
  Write("img.rct", fixtures::MakeRct(4, 3, bgr));
  fixtures::BmpSpec eight;
  eight.bits = 8;
  // One transparency per pixel of the 4 x 3 picture, row by row: 0 draws the picture, 255 keeps
  // the page, and values between mix the two.
  Bytes t = {0, 255, 128, 0, 1, 254, 60, 200, 0, 0, 255, 10};
  Write("img_.bmp", fixtures::MakeBmp(4, 3, t, Bytes(1024, 0), eight));
  PageId dst = CreatePage24(6, 5, 0);
  Page* d = GetPage(dst);
  std::memset(d->bits, 77, size_t(d->stride) * d->height);
  Call("pic_unpack", {I(dst), S("img"), I(1), I(2)});
  EXPECT_EQ(Report(), "");
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 6; ++x) {
      for (int k = 0; k < 3; ++k) {
        int want = 77;
        // Turns a page position into a picture position. Page pixel (2, 2) is picture pixel (1,
        // 0), whose transparency 255 keeps the 77; positions outside 0..3 and 0..2 must hold 77 as
        // well.
        const int sx = x - 1, sy = y - 2;
        if (sx >= 0 && sx < 4 && sy >= 0 && sy < 3)
          want = TransparencyBlend(77, bgr[(sy * 4 + sx) * 3 + k], t[sy * 4 + sx]);
        EXPECT_EQ(PageRow(*d, y)[x * 3 + k], want) << x << "," << y;
      }
    }
  }
  ASSERT_EQ(g_dirty.size(), 1u);
  EXPECT_EQ(g_dirty[0].second, (Rect{1, 2, 4, 3}));
  EXPECT_EQ(ImageCacheCount(), 2);  // both went through the cache
}

TEST_F(PageBuiltins, PicUnpackOfEightBitImagesAndItsRefusals) {
  Bytes idx = {1, 2, 3, 4};
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
  Write("e.rc8", fixtures::MakeRc8(2, 2, idx, palette));
  Write("e_.rc8", fixtures::MakeRc8(2, 2, {255, 255, 255, 255}, palette));  // fully clear
  Write("c.png", fixtures::MakePng(2, 2, Bytes(12, 5), fixtures::PngSpec{}));
  // Into an 8-bit page: indices, the companion left out.
  PageId eight = CreatePage8(3, 3, 0);
  // At x = -1 the left column of the picture falls off the page, so indices 2 and 4 land in column
  // 0 of rows 1 and 2.
  Call("pic_unpack", {I(eight), S("e"), I(-1), I(1)});
  EXPECT_EQ(Pixels(eight), (Bytes{0, 0, 0, 2, 0, 0, 4, 0, 0}));
  // Into a 24-bit page the companion applies: fully clear keeps the page.
  PageId colour = CreatePage24(2, 2, 0);
  Call("pic_unpack", {I(colour), S("e")});
  EXPECT_EQ(Pixels(colour), Bytes(12, 0));
  Remove("e_.rc8");
  // Deleting the file is not enough, because the draw before has left the companion in the image
  // cache. Once that is dropped the picture is drawn opaque, and index 4 gives its palette entry
  // {4, 8, 12}.
  ResetImagesForTests();
  Call("pic_unpack", {I(colour), S("e")});
  EXPECT_EQ(Pixels(colour), (Bytes{1, 2, 3, 2, 4, 6, 3, 6, 9, 4, 8, 12}));
  // Refusals.
  Call("pic_unpack", {I(eight), S("c")});
  EXPECT_EQ(Report(), "pic_unpack : ファイル[c.png]を8bitページに転送しています");
  Call("pic_unpack", {I(3), S("c")});
  EXPECT_EQ(Report(), "pic_unpack : ページが存在しません");
  Call("pic_unpack", {I(colour), S("missing")});
  EXPECT_EQ(Report(), "pic_unpack : ファイル[missing]が存在しません");
  g_dirty.clear();
  Call("pic_unpack", {I(colour), S("c"), I(5), I(5)});  // entirely outside
  EXPECT_TRUE(g_dirty.empty());
  EXPECT_EQ(Report(), "");
}

TEST_F(PageBuiltins, PicKeySetOpensScrambledFiles) {
  Bytes bgr = fixtures::TestPicture(3, 3, 1);
  fixtures::RcSpec spec;
  spec.key = "月の鍵";
  // The encoder needs the key as Sj gives it, while the script call below passes the plain
  // literal. Both have to end up as the same key for the file to open.
  spec.key = imagetest::Sj(spec.key);
  Write("s.rct", fixtures::MakeRct(3, 3, bgr, spec));
  Call("pic_key_set", {S("")});
  // Before the right key is set the page already has the picture's size, but its 3 x 3 x 3 bytes
  // are zero. That result must not stick to the name, since the same call has to give the real
  // pixels afterwards.
  EXPECT_EQ(Pixels(Call("page_create_file", {S("s")})), Bytes(27, 0));
  Call("pic_key_set", {S("月の鍵")});
  EXPECT_EQ(Pixels(Call("page_create_file", {S("s")})), bgr);
}

// ---- colour values and the displayed picture ----------------------------------------------------

TEST_F(PageBuiltins, ColourValuesAreClamped) {
  // The channels are clamped one by one and packed with red lowest: 300 becomes 0xFF, -5 becomes 0
  // and 128 lands in the third byte.
  EXPECT_EQ(Call("rgb", {I(300), I(-5), I(128)}), 0x800000 | 0x0000FF);
  // Alpha takes the top byte, so 255 makes the signed result negative; hence the cast of the
  // expected value.
  EXPECT_EQ(Call("rgba", {I(1), I(2), I(3), I(255)}), int32_t(0xFF030201u));
  EXPECT_EQ(Call("rgba", {I(1), I(2), I(3), I(999)}), int32_t(0xFF030201u));
  EXPECT_EQ(Call("rgb", {F(1.9), I(0), I(0)}), 1);
}

TEST_F(PageBuiltins, ShakeAndZoomMoveTheDisplayedPicture) {
  ResetPresentationForTests();
  SetDisplayPage(CreatePage24(640, 480, 1));
  Call("screen_shake", {I(3), I(-4)});
  EXPECT_EQ(GetPresentationState().shake_x, 3);
  EXPECT_EQ(GetPresentationState().shake_y, -4);
  Call("grp_zoom", {F(2.0)});
  // Doubling 640 x 480 gives 1280 x 960. Zooming also clears the shake that was set just before.
  const PresentationState& s = GetPresentationState();
  EXPECT_EQ(s.x_scale, 2.0);
  EXPECT_EQ(s.present_width, 1280);
  EXPECT_EQ(s.present_height, 960);
  EXPECT_EQ(s.shake_x, 0);
  // The centre of the page stays at the centre of the client area.
  EXPECT_EQ(PageToWindowX(320), 320);
  EXPECT_EQ(PageToWindowY(240), 240);
  Call("grp_zoom", {F(1.0)});
  EXPECT_EQ(GetPresentationState().x_scale, 1.0);
  EXPECT_EQ(PageToWindowX(10), 10);
  Call("grp_zoom", {F(0.5015)});  // 501 lowered to 500
  EXPECT_EQ(GetPresentationState().x_scale, 0.5);
  EXPECT_EQ(PageToWindowX(320), 320);
  Call("grp_zoom", {F(0.0)});
  EXPECT_EQ(GetPresentationState().x_scale, -1.0);  // blanked
  SetDisplayPage(kNoPage);
}

}  // namespace
