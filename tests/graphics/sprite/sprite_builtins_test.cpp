/*
 * Exercises the sprite builtins by name and checks what they return, what they report and what
 * state they leave. Call runs a builtin with arguments formatted by I, F and S, and Report then
 * yields the message it left. The tests next look beneath the builtin, at the Sprite and Page
 * records, the sprite list, the display page's tile marks or the composed pixels. Screen results
 * need a Frame or UpdateScreen call first, because the builtins change records and marks while the
 * picture follows later. Page ownership is checked by comparing page counts, or by asking whether
 * a page id has gone bad.
 */
#include "graphics/sprite/sprite_builtins.h"

#include <set>
#include <string>
#include <vector>

#include "tests/graphics/sprite/sprite_testing.h"
#include "tests/support/image_fixtures.h"

namespace {

using spritetest::CellColour;
using spritetest::F;
using spritetest::I;
using spritetest::S;

// Adds nothing to the fixture. It gives these tests a suite name of their own, apart from
// SpriteFiles below, which needs extra helpers.
class SpriteBuiltins : public spritetest::SpriteFixture {};

// ---- argument counts and messages --------------------------------------------------

// Every builtin that takes a sprite first, given one that does not exist (a
// stale id, then a page id), reports its own missing-sprite message and
// gives its neutral result.
TEST_F(SpriteBuiltins, MissingSpritesAreReportedWithEachBuiltinsMessage) {
  // This page serves twice: it is the source of the sprite freed below, and its own live id is the
  // second bad argument. An id that is valid for a page must still be refused where a sprite is
  // expected.
  const PageId page = CreatePage24(8, 8, 0);
  const SpriteId stale = CreateSprite(page, 0, 0, 8, 8, display);
  ASSERT_EQ(FreeSprite(stale), 0);
  struct Case {
    const char* builtin;
    std::vector<std::string> more;  // the arguments after the sprite
    // Kept as a separate column because the prefix cannot be derived from the builtin's name:
    // sprite_is_move reports as "is_sprite_move :", sprite_len_y as "sprite_len_x :", and the
    // spacing before the colon varies. The strings are compared exactly.
    const char* message;            // before " スプライトが存在しません"
  } cases[] = {
      {"sprite_clip", {I(0), I(0), I(1), I(1)}, "sprite_clip:"},
      {"sprite_release", {}, "sprite_release :"},
      {"sprite_page_auto_release", {}, "sprite_page_auto_release :"},
      {"sprite_paste", {I(page)}, "sprite_paste :"},
      {"sprite_move", {I(1), I(2)}, "sprite_move :"},
      {"sprite_get_pos_x", {}, "sprite_get_pos_x :"},
      {"sprite_get_pos_y", {}, "sprite_get_pos_y :"},
      {"sprite_is_move", {}, "is_sprite_move :"},
      {"sprite_len_x", {}, "sprite_len_x :"},
      {"sprite_len_y", {}, "sprite_len_x :"},
      {"sprite_get_page", {}, "ps_sprite_get_page: :"},
      {"sprite_push", {}, "sprite_push:"},
      {"sprite_pop", {}, "sprite_pop:"},
      {"sprite_animate_define", {}, "sprite_animate_define :"},
      {"sprite_animate_define", {I(0), I(10)}, "sprite_animate_define :"},
      {"sprite_animate_add", {I(0), I(10)}, "sprite_animate_add :"},
      {"sprite_animate_define_sync", {I(0), I(10)}, "sprite_animate_define :"},
      {"sprite_alfa_define", {I(0), I(10)}, "sprite_alfa_define :"},
      {"sprite_alfa_define_sync", {I(0), I(10)}, "sprite_alfa_define :"},
      {"sprite_alfa_set", {I(10)}, "sprite_alfa_set :"},
      {"sprite_tl_set", {I(10)}, "sprite_tl_set :"},
      {"sprite_set_smooth_animation", {}, "ps_sprite_set_smooth_animation: :"},
      {"sprite_rotate", {F(10)}, "sprite_rotate :"},
      {"sprite_xmodify_define", {F(2), I(10)}, "sprite_xmodify_define :"},
      {"sprite_ymodify_define", {F(2), I(10)}, "sprite_ymodify_define :"},
      {"sprite_xmodify_set", {F(2)}, "sprite_xmodify_set :"},
      {"sprite_ymodify_set", {F(2)}, "sprite_ymodify_set :"},
      {"sprite_move_wait", {}, "sprite_move_wait :"},
      {"sprite_animate_wait", {}, "sprite_animate_wait :"},
      {"sprite_alfa_wait", {}, "sprite_alfa_wait :"},
  };
  for (const Case& c : cases) {
    for (SpriteId bad : {stale, SpriteId(page)}) {
      SCOPED_TRACE(testing::Message() << c.builtin << " " << bad);
      // The bad id goes in first and the row's other arguments follow, so a row such as
      // sprite_move is called with (bad, 1, 2). With its arguments complete, the missing sprite is
      // what gets reported.
      std::vector<std::string> args{I(bad)};
      args.insert(args.end(), c.more.begin(), c.more.end());
      EXPECT_EQ(Call(c.builtin, args), 0);
      EXPECT_EQ(Report(), std::string(c.message) + " スプライトが存在しません");
    }
  }
  // These two answer 1 for a missing sprite where the table's builtins answer 0, and they return a
  // float, so they need CallFloat and a loop of their own.
  for (const char* getter : {"sprite_xmodify_get%", "sprite_ymodify_get%"}) {
    EXPECT_EQ(CallFloat(getter, {I(stale)}), 1.0f);
    EXPECT_EQ(Report(), std::string("ps_") + getter + ": : スプライトが存在しません");
  }
  // sprite_is_exist says nothing.
  EXPECT_EQ(Call("sprite_is_exist", {I(stale)}), 0);
  // With no argument at all the answer is also 0, again without a message.
  EXPECT_EQ(Call("sprite_is_exist", {}), 0);
  // The loops above left many messages, yet this must be empty: reading a report also clears it. A
  // test that skips a Report call would therefore find the old message in its next check.
  EXPECT_EQ(Report(), "");
  // The only sprite made here was freed at the start, so 0 shows that no refused call created one.
  EXPECT_EQ(CountSprites(), 0);
}

TEST_F(SpriteBuiltins, ArgumentCountsDecideWhatTheBuiltinsRead) {
  const PageId page = CreatePage24(30, 20, 0);
  const PageId other = CreatePage24(50, 50, 0);
  const PageId grey = CreatePage8(50, 50, 0);
  // Expected for any count other than 1, 5 or 6, but it does not stop the call. Three arguments
  // fall back to the whole page, 30 x 20. Seven use the first six and ignore the last.
  const std::string count_message =
      "sprite_create : パラメータは１個か５個か６個(_no, _x, _y, _xl, _y, _topage)のどれかにして下さい";
  struct Case {
    std::vector<std::string> args;
    // A size of 0 or less is raised to 1 for each side on its own: (10, 20, 0, 30) gives 1 x 30,
    // and (0, 0, -4, -4) gives 1 x 1. The sprite is still created, with a report. Rows with an
    // empty rectangle are the ones where creation fails.
    Rect rect;        // the sprite's source rectangle; w 0: no sprite
    PageId dst;       // 0: the display page
    std::string report;
  } cases[] = {
      {{I(page)}, {0, 0, 30, 20}, 0, ""},
      {{I(page), I(3), I(4), I(5), I(6)}, {3, 4, 5, 6}, 0, ""},
      {{I(page), I(3), I(4), I(5), I(6), I(other)}, {3, 4, 5, 6}, other, ""},
      {{I(page), I(3), I(4)}, {0, 0, 30, 20}, 0, count_message},
      {{I(page), I(1), I(2), I(3), I(4), I(other), I(9)}, {1, 2, 3, 4}, other, count_message},
      {{I(page), I(10), I(20), I(0), I(30)}, {10, 20, 1, 30}, 0,
       "sprite_create : 大きさが０以下のスプライトは作成できません"},
      {{I(page), I(0), I(0), I(-4), I(-4)}, {0, 0, 1, 1}, 0,
       "sprite_create : 大きさが０以下のスプライトは作成できません"},
      {{I(12345)}, {}, 0, "sprite_create : ページが存在しません"},
      {{}, {}, 0, "sprite_create : ページが存在しません"},
      {{I(page), I(0), I(0), I(4), I(4), I(777)}, {}, 0, "sprite_create : 転送先ページが存在しません"},
      {{I(page), I(0), I(0), I(4), I(4), I(grey)}, {}, 0,
       "sprite_create : 8ビットのページにはスプライトを表示できません"},
  };
  // Both builtins share the table, messages included: the rotate variant also reports under
  // "sprite_create". They differ only in the transformed flag checked below.
  for (const char* builtin : {"sprite_create", "sprite_create_rotate"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << builtin << " with " << c.args.size() << " arguments");
      const SpriteId sp = Call(builtin, c.args);
      EXPECT_EQ(Report(), c.report);
      const Sprite* s = GetSprite(sp);
      if (c.rect.w == 0) {
        EXPECT_EQ(sp, 0);
        continue;
      }
      ASSERT_NE(s, nullptr);
      EXPECT_EQ((Rect{s->src_x, s->src_y, s->width, s->height}), c.rect);
      EXPECT_EQ(s->dst, c.dst ? c.dst : display);
      EXPECT_EQ(s->transformed, std::string(builtin) == "sprite_create_rotate");
      // A new sprite goes to the head of the list, and the head is the topmost sprite. The
      // priority test below relies on the same order.
      EXPECT_EQ(SpriteListHead(), s);  // on top
      // Creation does not place the sprite. It stays at the parked position until a move has been
      // stepped.
      EXPECT_EQ(s->x, kSpriteParkedPos);
    }
  }

  // The visibility builtins: none or one argument; more do nothing.
  const SpriteId a = Call("sprite_create", {I(page)}), b = Call("sprite_create", {I(page)});
  // Without an argument the push reaches both sprites, so a and b stand at -1 each. The push of a
  // alone takes it to -2, and the two-argument calls change nothing. Three pops then bring a
  // through -1 to 0 and b straight to 0, where both stay.
  Call("sprite_push", {});
  EXPECT_EQ(GetSprite(a)->hide + GetSprite(b)->hide, -2);
  Call("sprite_push", {I(a)});
  Call("sprite_push", {I(a), I(b)});
  EXPECT_EQ(GetSprite(a)->hide, -2);
  EXPECT_EQ(GetSprite(b)->hide, -1);
  Call("sprite_pop", {I(a), I(b)});
  Call("sprite_pop", {});
  Call("sprite_pop", {});
  Call("sprite_pop", {});
  EXPECT_EQ(GetSprite(a)->hide, 0);
  EXPECT_EQ(GetSprite(b)->hide, 0);  // never above 0
  EXPECT_EQ(Report(), "");

  // Missing required arguments are named.
  EXPECT_EQ(Call("sprite_move", {I(a)}), 0);
  EXPECT_EQ(Report(), "sprite_move : 引数(2番目)がありません");
  EXPECT_EQ(Call("sprite_clip", {I(a), I(0), I(0)}), 0);
  EXPECT_EQ(Report(), "sprite_clip : 引数(4番目)がありません");
  // An argument that is present but of the wrong type gets a different message from a missing one.
  EXPECT_EQ(Call("sprite_rotate", {I(a), S("x")}), 0);
  EXPECT_EQ(Report(), "sprite_rotate : 引数(2番目)の型が違います");
}

TEST_F(SpriteBuiltins, PriorityBuiltinsNameTheMissingParameter) {
  const PageId page = CreatePage24(8, 8, 0);
  const SpriteId a = Call("sprite_create", {I(page)});
  for (const char* builtin : {"sprite_priority_low", "sprite_priority_high",
                              "sprite_priority_low_single", "sprite_priority_high_single"}) {
    EXPECT_EQ(Call(builtin, {I(999)}), 0);
    EXPECT_EQ(Report(), std::string(builtin) + " : 第１パラメータのスプライトが存在しません");
    // The first parameter has to be a live sprite here, since a bad first one is reported as such,
    // as the call above shows.
    EXPECT_EQ(Call(builtin, {I(a), I(999)}), 0);
    EXPECT_EQ(Report(), std::string(builtin) + " : 第２パラメータのスプライトが存在しません");
    EXPECT_EQ(Call(builtin, {I(a), I(a)}), 0);  // the same sprite twice keeps the list
    EXPECT_EQ(Report(), "");
    EXPECT_EQ(CountSprites(), 1);
  }
  // A joins B's group of three, above all of them, and its area is marked.
  const SpriteId b1 = Call("sprite_create", {I(page)}), b2 = Call("sprite_create", {I(page)}),
                 b3 = Call("sprite_create", {I(page)});
  // Creation already gives the order b3, b2, b1, a from the top down, so these two calls matter
  // for joining the three into one group, not for moving them.
  Call("sprite_priority_low_single", {I(b2), I(b3)});
  Call("sprite_priority_low_single", {I(b1), I(b2)});
  Call("sprite_priority_low", {I(a)});
  Call("sprite_move", {I(a), I(40), I(80)});
  // Without this, the marks left by the move to (40, 80) would still be set, and the tile check at
  // the end would pass even if the priority change marked nothing.
  UpdateScreen();  // everything marked so far is drawn
  Call("sprite_priority_high", {I(a), I(b1)});
  std::vector<SpriteId> order;
  for (Sprite* s = SpriteListHead(); s; s = s->next) order.push_back(s->id);
  // Sprite a was put above b1, the lowest of the group, but lands above b3: a raise relative to
  // one member clears the whole group instead of splitting it.
  EXPECT_EQ(order, (std::vector<SpriteId>{a, b3, b2, b1}));
  EXPECT_EQ(GetSprite(a)->group, GetSprite(b1)->group);
  // Tiles are stored row by row, 16 to a row, each 40 wide and 72 high. The point (40, 80) is in
  // column 1 and row 1, which is index 17.
  EXPECT_EQ(FindExtPage(display)->tiles[1 * 16 + 1], 1);  // 40 / 40, 80 / 72
}

TEST_F(SpriteBuiltins, ScreenHoldCountsAndInvalidateRectMarks) {
  // IsScreenHeld returns the running count, not a yes or no. Two holds and one resume give 1, two
  // more resumes give -1, and the hold after that gives 0. Unlike a sprite's hide count, it is not
  // stopped at 0.
  Call("screen_hold");
  Call("screen_hold");
  Call("screen_resume");
  EXPECT_EQ(IsScreenHeld(), 1);
  Call("screen_resume");
  Call("screen_resume");  // unmatched: negative, still held
  EXPECT_EQ(IsScreenHeld(), -1);
  Call("screen_hold");
  // The count must be back at 0 before the marking checks below, as a held screen takes no marks.
  EXPECT_EQ(IsScreenHeld(), 0);

  ExtPage* rec = FindExtPage(display);
  // The rectangle covers x 45 to 54 and y 80 to 89, which lies wholly in column 1 and row 1, so
  // tile 17 is the only one expected.
  EXPECT_EQ(Call("invalidate_rect", {I(display), I(45), I(80), I(10), I(10)}), 0);
  std::set<size_t> marked;
  for (size_t i = 0; i < rec->tiles.size(); ++i) {
    if (rec->tiles[i]) marked.insert(i);
  }
  EXPECT_EQ(marked, (std::set<size_t>{17}));
  // No frame is drawn between these checks, so the marks are cleared by hand. Otherwise each count
  // would include those of the call before.
  std::fill(rec->tiles.begin(), rec->tiles.end(), 0);
  Call("invalidate_rect", {I(display), I(45), I(80)});  // fewer than five: the whole page
  EXPECT_EQ(std::count(rec->tiles.begin(), rec->tiles.end(), 1), 16 * 7);
  EXPECT_EQ(Call("invalidate_rect", {I(4242)}), 0);
  EXPECT_EQ(Report(), "invalidate_rect : ページが存在しません");
  // Nothing is marked while the screen is held.
  std::fill(rec->tiles.begin(), rec->tiles.end(), 0);
  Call("screen_hold");
  Call("invalidate_rect", {I(display)});
  EXPECT_EQ(std::count(rec->tiles.begin(), rec->tiles.end(), 1), 0);
}

// ---- files -------------------------------------------------------------------------------

class SpriteFiles : public spritetest::SpriteFixture {
 protected:
  // The pages the builtins keep: the decoders' memos and the cache go first.
  static int Pages() {
    // Counts are comparable only when they come from this helper. A plain CountPages would also
    // include pages held by the memos or the cache, and would look like a leak.
    ResetImagesForTests();
    return CountPages();
  }
  void WriteImage(const std::string& name, int w, int h) {
    Write(name + ".bmp", fixtures::MakeBmp(w, h, fixtures::TestPicture(w, h, 3), {}, {}));
  }
  // Writes a picture to act as a companion. With 8 bits, pixel i holds i * 7 modulo 256, so pixel
  // 3 is 21 and pixel 37 wraps to 3. Any other value of bits writes an ordinary colour picture,
  // which the loader must refuse as a companion.
  void WriteAlpha(const std::string& name, int w, int h, int bits = 8) {
    fixtures::Bytes values(size_t(w) * h);
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 7);
    if (bits == 8) {
      fixtures::Bytes palette;
      // A grey ramp of four bytes per entry, in which entry i has the level i. Index and level are
      // then the same number, so a test can expect the written value whichever of the two the
      // loader takes.
      for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
      fixtures::BmpSpec eight;
      eight.bits = 8;
      Write(name + ".bmp", fixtures::MakeBmp(w, h, values, palette, eight));
    } else {
      Write(name + ".bmp", fixtures::MakeBmp(w, h, fixtures::TestPicture(w, h, 9), {}, {}));
    }
  }
};

TEST_F(SpriteFiles, AFileSpriteOwnsItsPageAndTakesItsAlphaCompanion) {
  WriteImage("chara", 20, 10);
  WriteAlpha("chara_", 20, 10);
  // Taken after the files are written but before anything is loaded, so that later differences
  // come from the sprites alone.
  const int pages = Pages();
  // The name asks for a .png although WriteImage wrote a .bmp, so the extension given does not
  // decide which file is found. The companion is the same name with an underscore added.
  const SpriteId sp = Call("sprite_create_file", {S("cg\\\\chara.png")});
  EXPECT_EQ(Report(), "");
  const Sprite* s = GetSprite(sp);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->auto_release, 1);
  const Page* p = GetPage(s->src);
  ASSERT_NE(GetAlphaPage(*p), nullptr);
  // Pixel 3 of the first row was written as 3 * 7, which shows that the values come from the
  // companion file.
  EXPECT_EQ(PageRow(*GetAlphaPage(*p), 0)[3], 21);
  // One page for the picture and one for its alpha.
  EXPECT_EQ(Pages(), pages + 2);
  // A rectangle of width 0 becomes 1 without a report.
  const SpriteId thin = Call("sprite_create_file", {S("chara"), I(2), I(3), I(0), I(-1)});
  EXPECT_EQ(Report(), "");
  EXPECT_EQ((Rect{GetSprite(thin)->src_x, GetSprite(thin)->src_y, GetSprite(thin)->width,
                  GetSprite(thin)->height}),
            (Rect{2, 3, 1, 1}));
  // Releasing it releases the page with its alpha page.
  Call("sprite_release", {I(sp)});
  Call("sprite_release", {I(thin)});
  EXPECT_EQ(Pages(), pages);
  EXPECT_EQ(CountSprites(), 0);
}

TEST_F(SpriteFiles, RefusedCompanionsAndDestinationsLeaveNoPages) {
  WriteImage("a", 20, 10);
  // Each pair breaks one rule: this companion is not 8-bit, and the one for b is 21 wide against
  // 20. The picture c has no companion, so its failure comes from the destination page alone.
  WriteAlpha("a_", 20, 10, 24);
  WriteImage("b", 20, 10);
  WriteAlpha("b_", 21, 10);
  WriteImage("c", 4, 4);
  const int pages = Pages();
  struct Case {
    std::vector<std::string> args;
    std::string report;
  } cases[] = {
      {{S("a")}, "sprite_create_file : ファイル[a_.bmp]は8ビットでは有りません"},
      {{S("b")}, "sprite_create_file : ページの大きさをそろえる必要が有ります。"},
      {{S("c"), I(0), I(0), I(2), I(2), I(9999)}, "sprite_create : 転送先ページが存在しません"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call("sprite_create_file", c.args), 0);
    EXPECT_EQ(Report(), c.report);
    // Checked after each case, so a refusal that left the picture or its companion loaded would be
    // pinned to its own row.
    EXPECT_EQ(Pages(), pages);
  }
  // A wrong number of arguments is reported but, as with sprite_create, still yields a sprite.
  EXPECT_NE(Call("sprite_create_file", {S("c"), I(1)}), 0);
  EXPECT_EQ(Report(),
            "sprite_create_file : パラメータは１個か５個か６個(_file, _x, _y, _xl, _yl, _topage)のどれかにして下さい");
  // A missing file in a packaged run: a 1 x 1 stand-in, 8-bit for an alpha name.
  for (const char* name : {"none", "none_"}) {
    // Packaged mode is forced for this one call and turned off before the checks, so that a failed
    // expectation cannot leave it on for other tests.
    ForcePackagedMode(1);
    const SpriteId sp = Call("sprite_create_file", {S(name)});
    ForcePackagedMode(0);
    const Page* p = GetPage(GetSprite(sp)->src);
    EXPECT_EQ(p->width, 1);
    EXPECT_EQ(p->is8bit, std::string(name) == "none_");
  }
}

TEST_F(SpriteFiles, TheRotateVariantGivesAnAlphaPageWhenTheFileHasNone) {
  WriteImage("c", 6, 4);
  const SpriteId sp = Call("sprite_create_file_rotate", {S("c")});
  const Sprite* s = GetSprite(sp);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->transformed, 1);
  const Page* alpha = GetAlphaPage(*GetPage(s->src));
  ASSERT_NE(alpha, nullptr);
  // One byte for each of the 6 x 4 pixels. In an alpha page 0 means opaque, the reverse of the
  // common convention.
  EXPECT_EQ(imagetest::Pixels(alpha->id), fixtures::Bytes(24, 0));  // fully opaque
  // Ownership matters here because the builtin made this alpha page itself: it goes away together
  // with the picture's page.
  EXPECT_EQ(GetPage(s->src)->owns_alpha, 1);
}

// ---- release -------------------------------------------------------------------------------

TEST_F(SpriteBuiltins, AnOwnedPageStaysWhileAnotherSpriteStillShowsIt) {
  const PageId page = CreatePage24(8, 8, 0);
  const PageId alpha = CreatePage8(8, 8, 0);
  // The last argument makes the page own its alpha page, which is why both ids are expected to be
  // bad at the end of this part.
  SetAlphaPage(page, alpha, 1);
  const SpriteId owner = Call("sprite_create", {I(page)});
  Call("sprite_page_auto_release", {I(owner)});
  const SpriteId viewer = Call("sprite_create", {I(Call("sprite_get_page", {I(owner)}))});
  Call("sprite_release", {I(owner)});
  EXPECT_FALSE(IsBadPage(page));
  // The viewer was never passed to sprite_page_auto_release, yet it now carries the flag. Without
  // that, nobody would free the page once the owner is gone.
  EXPECT_EQ(GetSprite(viewer)->auto_release, 1);  // the last user releases it
  Call("sprite_release", {I(viewer)});
  EXPECT_TRUE(IsBadPage(page));
  EXPECT_TRUE(IsBadPage(alpha));
  // A page made before the global init script ended is kept.
  const PageId kept = CreatePage24(8, 8, 1);
  const SpriteId sp = Call("sprite_create", {I(kept)});
  Call("sprite_page_auto_release", {I(sp)});
  Call("sprite_release", {I(sp)});
  EXPECT_FALSE(IsBadPage(kept));
  EXPECT_EQ(Report(), "");
  // A permanent sprite is not released, and nor is what it shows.
  const PageId shown = CreatePage24(8, 8, 0);
  const SpriteId lasting = Call("sprite_create", {I(shown)});
  Call("sprite_page_auto_release", {I(lasting)});
  // Has to come after the sprite is created, since it applies to the sprites that exist at the
  // time.
  MakeSpritesPermanent();
  Call("sprite_release", {I(lasting)});
  EXPECT_NE(GetSprite(lasting), nullptr);
  EXPECT_FALSE(IsBadPage(shown));
}

// Replacing a page's own alpha page leaves one that a sprite shows alive.
TEST_F(SpriteBuiltins, AnAlphaPageASpriteShowsOutlivesItsReplacement) {
  const PageId page = Call("page_create_withalfa", {I(8), I(8)});
  // The id must be fetched before the replacement, because afterwards the page no longer refers to
  // its alpha page.
  const PageId alpha = Call("get_alfapage", {I(page)});
  const SpriteId viewer = Call("sprite_create", {I(alpha)});
  // Passing 0 leaves the page with no alpha page at all. The old one would be released here, but a
  // sprite still uses it as its source.
  Call("page_set_antidata", {I(page), I(0)});
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(GetPage(page)->alpha, kNoPage);
  EXPECT_FALSE(IsBadPage(alpha));
  EXPECT_EQ(GetSprite(viewer)->src, alpha);
  // Without a viewer the replaced page goes at once.
  const PageId other = Call("page_create_withalfa", {I(8), I(8)});
  const PageId other_alpha = Call("get_alfapage", {I(other)});
  Call("page_set_antidata", {I(other), I(0)});
  EXPECT_TRUE(IsBadPage(other_alpha));
}

TEST_F(SpriteBuiltins, ReleaseErasesTheSpriteAtTheNextFrame) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 40, 30);
  Place({I(bg)}, 0, 0);
  // The sheet has two cells of 40 x 30, and the rectangle starting at x 40 picks cell 1. It covers
  // x 100 to 139 and y 100 to 129, so (110, 110) shows 1 while the sprite is there and the
  // background's 0 once it is gone.
  const SpriteId sp = Place({I(sheet), I(40), I(0), I(40), I(30)}, 100, 100);
  Frame(1000);
  EXPECT_EQ(Shown(110, 110), 1);
  Call("sprite_release", {I(sp)});
  Frame(1010);
  EXPECT_EQ(Shown(110, 110), 0);
}

// ---- placement, paste, clip ------------------------------------------------------------------

TEST_F(SpriteBuiltins, PositionsAnswerTheTargetOfAnInstantMove) {
  const PageId sheet = Sheet(1, 1, 10, 10);
  const SpriteId sp = Call("sprite_create", {I(sheet)});
  // The stored x is the parked position at this point, but the getter answers 0 and does not let
  // that value out.
  EXPECT_EQ(Call("sprite_get_pos_x", {I(sp)}), 0);  // never moved
  EXPECT_EQ(Call("sprite_get_pos_y", {I(sp)}), 0);
  Call("sprite_move", {I(sp), I(30), I(40)});
  EXPECT_EQ(Call("sprite_get_pos_x", {I(sp)}), 30);  // not yet stepped
  EXPECT_EQ(GetSprite(sp)->x, kSpriteParkedPos);
  // A second instant move starts from the first one's target.
  Call("sprite_move", {I(sp), I(35), I(45)});
  // The start of the second move is the first one's target, 30, although no frame has run and x
  // itself is still parked. Taking x as the start would begin the move from the parked position.
  EXPECT_EQ(GetSprite(sp)->move_x, 30);
  Frame(1000);
  EXPECT_EQ(GetSprite(sp)->x, 35);
  EXPECT_EQ(Call("sprite_is_move", {I(sp)}), 0);
  At(2000);
  // With a duration the move runs on the clock: from 35 to 135 in 100, starting at 2000. At 2050
  // half has passed, so x is 35 + 50 = 85, and the getter now gives the current place instead of
  // the target.
  Call("sprite_move", {I(sp), I(135), I(45), I(100)});
  EXPECT_EQ(Call("sprite_is_move", {I(sp)}), 1);
  Frame(2050);
  EXPECT_EQ(Call("sprite_get_pos_x", {I(sp)}), 85);  // the current place
  EXPECT_EQ(Call("sprite_len_x", {I(sp)}), 10);
  EXPECT_EQ(Call("sprite_len_y", {I(sp)}), 10);
  EXPECT_EQ(Call("sprite_get_page", {I(sp)}), sheet);
  EXPECT_EQ(Call("sprite_is_exist", {I(sp)}), 1);
}

TEST_F(SpriteBuiltins, PasteStampsTheSpriteOnceWhereItIsOrWhereAsked) {
  const PageId sheet = Sheet(2, 1, 10, 8);
  const PageId target = CreatePage24(50, 40, 0);
  const SpriteId sp = Call("sprite_create", {I(sheet), I(10), I(0), I(10), I(8)});
  Call("sprite_move", {I(sp), I(5), I(6)});
  // No frame has run since the move, so the sprite is still parked. The paste has to apply the
  // pending step itself, or the stamp would miss (5, 6).
  Call("sprite_paste", {I(sp), I(target)});  // the pending move step comes first: at (5, 6)
  EXPECT_EQ(At(target, 5, 6), CellColour(1));
  EXPECT_EQ(At(target, 4, 6), 0u);
  // The 10 x 8 cell at (-4, 35) spans x -4 to 5 and y 35 to 42. On a 50 x 40 page that leaves x 0
  // to 5 and y 35 to 39, so (5, 39) is the last pixel drawn and (6, 35) is untouched.
  Call("sprite_paste", {I(sp), I(target), I(-4), I(35)});  // cut at the page
  EXPECT_EQ(At(target, 0, 35), CellColour(1));
  EXPECT_EQ(At(target, 5, 39), CellColour(1));
  EXPECT_EQ(At(target, 6, 35), 0u);
  Call("sprite_alfa_set", {I(sp), I(255)});
  Call("sprite_paste", {I(sp), I(target), I(30), I(0)});  // invisible: nothing
  EXPECT_EQ(At(target, 30, 0), 0u);
  EXPECT_EQ(Call("sprite_paste", {I(sp), I(555)}), 0);
  EXPECT_EQ(Report(), "sprite_paste : 出力先ページが存在しません");
  // A transformed sprite is centred on the given point, its image (built
  // where the sprite is on the screen) first.
  const SpriteId turned = Call("sprite_create_rotate", {I(sheet), I(0), I(0), I(10), I(8)});
  Call("sprite_move", {I(turned), I(320), I(240)});
  // Wipes the earlier stamps, so that the colour found at (25, 20) can only come from the
  // transformed sprite.
  GrpBoxFill(target, {0, 0, 50, 40}, 0);
  Call("sprite_paste", {I(turned), I(target), I(25), I(20)});
  EXPECT_EQ(GetSprite(turned)->image_w, 100);  // built for the paste
  EXPECT_EQ(At(target, 25, 20), CellColour(0));
}

TEST_F(SpriteBuiltins, ClipKeepsARectangleOfNoSizeAndMarksTheOldAndNewArea) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 40, 30);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet)}, 100, 100);
  Frame(1000);
  EXPECT_EQ(Shown(130, 110), 0);
  EXPECT_EQ(Shown(150, 110), 1);
  // A clip without width is refused and the sprite keeps its 80 pixels, where sprite_create would
  // have gone on with a width of 1. The message carries sprite_create's name all the same.
  Call("sprite_clip", {I(sp), I(40), I(0), I(0), I(30)});
  EXPECT_EQ(Report(), "sprite_create : 大きさが０以下のスプライトは作成できません");
  EXPECT_EQ(GetSprite(sp)->width, 80);
  // Shows the first 20 columns of cell 1 at x 100 to 119. The point at 150 was in cell 1 before
  // and now lies outside the sprite, so it turns from 1 to 0 only if the old, wider area is
  // redrawn as well.
  Call("sprite_clip", {I(sp), I(40), I(0), I(20), I(30)});
  Frame(1010);
  EXPECT_EQ(Shown(110, 110), 1);
  EXPECT_EQ(Shown(130, 110), 0);  // the old area is recomposed too
  EXPECT_EQ(Shown(150, 110), 0);
}

// ---- permanence -------------------------------------------------------------------------------

TEST_F(SpriteBuiltins, TheCrossFadePageOfAPermanentSpriteSurvivesResets) {
  const PageId sheet = Sheet(2, 1, 10, 10);
  const SpriteId early = Call("sprite_create", {I(sheet), I(0), I(0), I(10), I(10)});
  Call("sprite_set_smooth_animation", {I(early)});
  MakeSpritesPermanent();
  // Covers the pages that exist now, including the cross-fade page of the early sprite. The page
  // made for the lasting sprite further down comes too late for this and has to survive by the
  // sprite's own flag.
  KeepAllPages();
  const SpriteId late = Call("sprite_create", {I(sheet), I(0), I(0), I(10), I(10)});
  (void)late;
  const SpriteId lasting = Call("sprite_create", {I(sheet), I(10), I(0), I(10), I(10)});
  // Set directly on this one sprite, before its cross-fade page is made. The late sprite stays
  // without the flag, so the reset has something to remove.
  GetSprite(lasting)->permanent = 1;
  Call("sprite_set_smooth_animation", {I(lasting)});
  // Both ids are read before the reset, so the checks do not depend on what it does to the
  // records.
  const PageId a = GetSprite(early)->smooth_page, b = GetSprite(lasting)->smooth_page;
  ResetSprites();
  EXPECT_FALSE(IsBadPage(a));
  EXPECT_FALSE(IsBadPage(b));
  EXPECT_EQ(GetSprite(lasting)->smooth_page, b);
  // The early and the lasting sprite remain, and the late one is gone.
  EXPECT_EQ(CountSprites(), 2);
}

}  // namespace
