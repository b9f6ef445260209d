#include "graphics/sprite/animate.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/graphics/sprite/sprite_testing.h"

namespace {

using spritetest::CellColour;
using spritetest::F;
using spritetest::I;

class Animate : public spritetest::SpriteFixture {
 protected:
  // The frame numbers and times as the pairs of a table builtin.
  static std::vector<std::string> Args(SpriteId sp, const std::vector<int64_t>& values) {
    std::vector<std::string> out{I(sp)};
    for (int64_t v : values) out.push_back(I(v));
    return out;
  }
};

// ---- moves ---------------------------------------------------------------------------

TEST_F(Animate, MovesEaseEachAxisByItsOwnBits) {
  const PageId sheet = Sheet(1, 1, 10, 10);
  struct Case {
    uint32_t bits;
    int x[4], y[4];  // at 250, 500, 750 and 1000 ms
  } cases[] = {
      {0, {350, 600, 850, 1100}, {-200, -450, -700, -950}},
      {0x40000000, {176, 392, 717, 1100}, {-200, -450, -700, -950}},
      {0x20000000, {482, 807, 1023, 1100}, {-200, -450, -700, -950}},
      {0x10000000, {350, 600, 850, 1100}, {-26, -242, -567, -950}},
      {0x08000000, {350, 600, 850, 1100}, {-332, -657, -873, -950}},
      {0x48000000, {176, 392, 717, 1100}, {-332, -657, -873, -950}},
      // Both bits of an axis: easing in wins.
      {0x60000000, {176, 392, 717, 1100}, {-200, -450, -700, -950}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.bits);
    const SpriteId sp = Place({I(sheet)}, 100, 50);
    Frame(1000);
    At(2000);
    Call("sprite_move", {I(sp), I(1100), I(-950), I(int32_t(c.bits | 1000))});
    for (int k = 0; k < 4; ++k) {
      Frame(2000 + 250 * (k + 1));
      EXPECT_EQ(GetSprite(sp)->x, c.x[k]) << "at " << 250 * (k + 1);
      EXPECT_EQ(GetSprite(sp)->y, c.y[k]) << "at " << 250 * (k + 1);
    }
    EXPECT_EQ(GetSprite(sp)->move_state, 2);
    Frame(9000);  // arrived: nothing moves any more
    EXPECT_EQ(GetSprite(sp)->x, 1100);
    Call("sprite_release", {I(sp)});
  }
  // The duration is the time AND 0x84ffffff: the bits between are not time.
  const SpriteId sp = Place({I(sheet)}, 0, 0);
  Frame(10000);
  Call("sprite_move", {I(sp), I(100), I(0), I(0x03000000 | 100)});
  EXPECT_EQ(GetSprite(sp)->move_duration, 100);
  EXPECT_EQ(GetSprite(sp)->move_easing, 0x03000000u & 0x78000000u);
  Frame(10050);
  EXPECT_EQ(GetSprite(sp)->x, 50);
}

TEST_F(Animate, AMovingSpriteRedrawsWhereItWasAndWhereItIs) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 20, 20);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(20), I(0), I(20), I(20)}, 100, 100);
  Frame(1000);
  EXPECT_EQ(Shown(105, 105), 1);
  Call("sprite_move", {I(sp), I(300), I(100), I(100)});
  Frame(1100);
  EXPECT_EQ(Shown(105, 105), 0);
  EXPECT_EQ(Shown(305, 105), 1);
}

// ---- waits --------------------------------------------------------------------------------

TEST_F(Animate, WaitsLastUntilTheAnimationEndsExceptOnAHeldMainThread) {
  const PageId sheet = Sheet(3, 1, 10, 10);
  const SpriteId sp = Place({I(sheet), I(0), I(0), I(10), I(10)}, 0, 0);
  Frame(1000);
  Call("sprite_move", {I(sp), I(100), I(0), I(300)});
  Run(CallText("sprite_move_wait", {I(sp)}), true);
  EXPECT_GE(platform::TimeGetTime(), 1300u);
  EXPECT_EQ(GetSprite(sp)->x, 100);
  EXPECT_EQ(GetSprite(sp)->move_state, 2);

  const uint32_t t0 = platform::TimeGetTime();
  Call("sprite_animate_define", Args(sp, {0, 100, 1, 100, 2}));
  Run(CallText("sprite_animate_wait", {I(sp)}), true);
  EXPECT_GE(platform::TimeGetTime(), t0 + 200);
  EXPECT_EQ(GetSprite(sp)->src_x, 20);  // frame 2, held
  EXPECT_EQ(GetSprite(sp)->frame_state, 0);

  const uint32_t t1 = platform::TimeGetTime();
  Call("sprite_alfa_set", {I(sp), I(200), I(250)});
  Run(CallText("sprite_alfa_wait", {I(sp)}), true);
  EXPECT_GE(platform::TimeGetTime(), t1 + 250);
  EXPECT_EQ(GetSprite(sp)->transparency, 200);

  // Held: thread 0 goes on at once, another thread keeps waiting until the
  // screen is resumed and the move ends.
  Call("screen_hold");
  const uint32_t t2 = platform::TimeGetTime();
  Call("sprite_move", {I(sp), I(0), I(0), I(500)});
  Run(CallText("sprite_move_wait", {I(sp)}), true);
  EXPECT_LT(platform::TimeGetTime(), t2 + 5);
  EXPECT_EQ(GetSprite(sp)->move_state, 1);
  RunScript(vmtest::Fill(R"(
.entry main
.func "$w@GLOBAL" w
w:
  int )" + std::to_string(sp) + R"(
  bcallv sprite_move_wait 1
  int 1
  set.i.p global int "@done@GLOBAL"
  ret
main:
  int 0
  set.i.p global int "@done@GLOBAL"
  int {$w@GLOBAL}
  bcallv thread_begin 1
  int 300
  bcallv wait 1
  load global int "@done@GLOBAL"
  set.i.p global int "@seen@GLOBAL"
  bcallv screen_resume 0
  int )" + std::to_string(sp) + R"(
  bcallv sprite_move_wait 1
  int 20
  bcallv wait 1
  ret
)"), true);
  EXPECT_EQ(vmtest::GlobalInt("@seen@GLOBAL"), 0);
  EXPECT_EQ(vmtest::GlobalInt("@done@GLOBAL"), 1);
  EXPECT_EQ(GetSprite(sp)->x, 0);
}

// ---- frames ---------------------------------------------------------------------------------

TEST_F(Animate, FramesShowTheirCellsForTheirTimesAndHoldOnALastFrame) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(4, 2, 10, 8);  // cells 0..7, four across
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(10), I(8), I(10), I(8)}, 50, 60);  // cell 5
  Frame(1000);
  EXPECT_EQ(Shown(50, 60), 5);
  At(2000);
  Call("sprite_animate_define", Args(sp, {0, 100, 6, 100, 2}));
  const struct {
    uint32_t t;
    int cell, state;
  } timeline[] = {{2000, 0, 1}, {2099, 0, 1}, {2100, 6, 1}, {2199, 6, 1}, {2200, 2, 0}, {5000, 2, 0}};
  for (const auto& step : timeline) {
    Frame(step.t);
    EXPECT_EQ(Shown(55, 63), step.cell) << step.t;
    EXPECT_EQ(GetSprite(sp)->frame_state, step.state) << step.t;
  }
  // -2 goes back to where the sprite started, whatever the table did.
  At(6000);
  Call("sprite_animate_define", Args(sp, {3, 50, -2}));
  Frame(6000);
  EXPECT_EQ(Shown(55, 63), 3);
  Frame(6050);
  EXPECT_EQ(Shown(55, 63), 5);
  // Without a last frame the table loops: state 2 from the first wrap on.
  At(7000);
  Call("sprite_animate_define", Args(sp, {0, 100, 1, 100}));
  Frame(7000);
  Frame(7150);
  EXPECT_EQ(GetSprite(sp)->frame_state, 1);
  Frame(7200);
  EXPECT_EQ(Shown(55, 63), 0);
  EXPECT_EQ(GetSprite(sp)->frame_state, 2);
  // The sprite alone stops the animation and empties the table.
  Call("sprite_animate_define", {I(sp)});
  EXPECT_EQ(GetSprite(sp)->frame_state, 0);
  EXPECT_EQ(GetSprite(sp)->frame_count, 0);
  // Cells beyond a sheet narrower than the sprite count one column.
  Call("sprite_clip", {I(sp), I(0), I(0), I(50), I(8)});
  Call("sprite_animate_define", Args(sp, {2}));
  Frame(8000);
  EXPECT_EQ(GetSprite(sp)->src_x, 0);
  EXPECT_EQ(GetSprite(sp)->src_y, 16);
}

// A frame entry of the same number as the one before still shows its own
// cell when sprite_clip has moved the sprite to another one meanwhile.
TEST_F(Animate, TheNextEntryShowsItsCellAfterAClip) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 40, 30);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(0), I(0), I(40), I(30)}, 100, 100);
  At(1000);
  Call("sprite_animate_define", {I(sp), I(0), I(100), I(0), I(100)});
  Frame(1000);
  EXPECT_EQ(Shown(110, 110), 0);
  Call("sprite_clip", {I(sp), I(40), I(0), I(40), I(30)});
  Frame(1010);
  EXPECT_EQ(Shown(110, 110), 1);
  Frame(1100);
  EXPECT_EQ(GetSprite(sp)->src_x, 0);
  EXPECT_EQ(Shown(110, 110), 0);
}

TEST_F(Animate, AStalledFrameCatchesUpAtMostAHundredEntries) {
  const PageId sheet = Sheet(3, 1, 10, 10);
  const SpriteId sp = Place({I(sheet), I(0), I(0), I(10), I(10)}, 0, 0);
  At(1000);
  Call("sprite_animate_define", Args(sp, {0, 100, 1, 100, 2, 100}));
  Frame(1000);
  Frame(2050);  // ten entries later, 50 ms into the eleventh
  const Sprite* s = GetSprite(sp);
  EXPECT_EQ(s->frame_index, 1);
  EXPECT_EQ(s->src_x, 10);
  EXPECT_EQ(s->frame_state, 2);
  EXPECT_EQ(s->frame_entry_start, 2000);
  // Entries of 1 ms: one frame after a second passes 100 of them only.
  At(3000);
  Call("sprite_animate_define", Args(sp, {0, 1, 1, 1}));
  Frame(3000);
  Frame(4000);
  EXPECT_EQ(s->frame_index, 0);
  EXPECT_EQ(s->frame_entry_start, 4000 - 900);
  Frame(4000);  // and as many again at the next frame
  EXPECT_EQ(s->frame_entry_start, 4000 - 800);
  // Entries of 0 ms are passed over in the same step.
  At(5000);
  Call("sprite_animate_define", Args(sp, {0, 0, 1, 0, 2, 50}));
  Frame(5000);
  EXPECT_EQ(s->frame_index, 2);
  EXPECT_EQ(s->src_x, 20);
}

TEST_F(Animate, FrameTablesHoldSixtyFourEntries) {
  const PageId sheet = Sheet(8, 8, 4, 4);
  const SpriteId sp = Call("sprite_create", {I(sheet), I(0), I(0), I(4), I(4)});
  std::vector<int64_t> pairs;
  for (int i = 0; i < 63; ++i) pairs.insert(pairs.end(), {i, 10});
  pairs.push_back(63);
  Call("sprite_animate_define", Args(sp, pairs));
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(GetSprite(sp)->frame_count, 64);
  EXPECT_EQ(GetSprite(sp)->frames[63].ms, -1);
  // A 64th pair is refused; the entries written stay, the rest is as it was.
  pairs.back() = 7;
  pairs.push_back(99);
  pairs[0] = 40;
  GetSprite(sp)->frame_state = 2;
  Call("sprite_animate_define", Args(sp, pairs));
  EXPECT_EQ(Report(), "sprite_animate_define : アニメデータが多すぎです！");
  EXPECT_EQ(GetSprite(sp)->frame_count, 64);
  EXPECT_EQ(GetSprite(sp)->frame_state, 2);
  EXPECT_EQ(GetSprite(sp)->frames[0].frame, 40);
  // Adding: the pair that would be the 64th is refused.
  Call("sprite_animate_define", Args(sp, {0, 10}));
  std::vector<int64_t> more;
  for (int i = 0; i < 62; ++i) more.insert(more.end(), {1, 10});
  Call("sprite_animate_add", Args(sp, more));
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(GetSprite(sp)->frame_count, 63);
  Call("sprite_animate_add", Args(sp, {2, 10}));
  EXPECT_EQ(Report(), "sprite_animate_add : アニメデータが多すぎです！");
  EXPECT_EQ(GetSprite(sp)->frame_count, 63);
  Call("sprite_animate_add", Args(sp, {2}));  // a last frame still fits
  EXPECT_EQ(GetSprite(sp)->frame_count, 64);
  // The sync variant has no message and writes no further than the table.
  std::vector<int64_t> long_table;
  for (int i = 0; i < 80; ++i) long_table.insert(long_table.end(), {i % 64, 10});
  Call("sprite_animate_define_sync", Args(sp, long_table));
  EXPECT_EQ(Report(), "");
  EXPECT_EQ(GetSprite(sp)->frame_count, 63);
  // Adding to an empty table starts it now.
  Call("sprite_animate_define", {I(sp)});
  At(7777);
  Call("sprite_animate_add", Args(sp, {1, 10, 2, 10}));
  EXPECT_EQ(GetSprite(sp)->frame_state, 1);
  EXPECT_EQ(GetSprite(sp)->frame_entry_start, 7777);
  EXPECT_EQ(GetSprite(sp)->frame_count, 2);
}

TEST_F(Animate, SyncedTablesStartAtTheLastMultipleOfTheirCycle) {
  const PageId sheet = Sheet(4, 1, 4, 4);
  const SpriteId sp = Call("sprite_create", {I(sheet), I(0), I(0), I(4), I(4)});
  At(12345);
  Call("sprite_animate_define_sync", Args(sp, {0, 100, 1, 150, 2}));
  EXPECT_EQ(GetSprite(sp)->frame_entry_start, 12250);  // 250 * 49
  Call("sprite_alfa_define_sync", Args(sp, {10, 1000, 20, 1000}));
  EXPECT_EQ(GetSprite(sp)->alpha_entry_start, 12000);
  Call("sprite_animate_define_sync", Args(sp, {0, 0, 1, 0}));  // a cycle of 0 counts 1
  EXPECT_EQ(GetSprite(sp)->frame_entry_start, 12345);
}

// ---- transparency -------------------------------------------------------------------------

TEST_F(Animate, TransparencyFadesHoldsAndJumps) {
  const PageId sheet = Sheet(1, 1, 10, 10);
  const SpriteId sp = Place({I(sheet)}, 0, 0);
  Frame(1000);
  Call("sprite_alfa_set", {I(sp), I(255)});
  EXPECT_EQ(GetSprite(sp)->transparency, 255);  // at once
  At(2000);
  Call("sprite_alfa_set", {I(sp), I(0), I(500)});
  const struct {
    uint32_t t;
    int value, state;
  } fade[] = {{2000, 255, 1}, {2100, 204, 1}, {2250, 127, 1}, {2400, 51, 1}, {2499, 0, 1},
              {2500, 0, 0},    {3000, 0, 0}};
  for (const auto& f : fade) {
    Frame(f.t);
    EXPECT_EQ(GetSprite(sp)->transparency, f.value) << f.t;
    EXPECT_EQ(GetSprite(sp)->alpha_state, f.state) << f.t;
  }
  // A table from the current value, looping, each entry from the last one.
  At(4000);
  Call("sprite_alfa_define", Args(sp, {100, 100, 50, 100}));
  const struct {
    uint32_t t;
    int value;
  } loop[] = {{4000, 0}, {4050, 50}, {4100, 100}, {4150, 75}, {4200, 50}, {4250, 75}, {4300, 100}};
  for (const auto& f : loop) {
    Frame(f.t);
    EXPECT_EQ(GetSprite(sp)->transparency, f.value) << f.t;
  }
  EXPECT_EQ(GetSprite(sp)->alpha_state, 2);
  // tl_set: the running animation takes the value at the next frame and stops.
  Call("sprite_tl_set", {I(sp), I(33)});
  EXPECT_EQ(GetSprite(sp)->transparency, 100);
  Frame(4310);
  EXPECT_EQ(GetSprite(sp)->transparency, 33);
  EXPECT_EQ(GetSprite(sp)->alpha_state, 0);
  // A last value holds; values are clamped to 0..255 while stepping.
  At(5000);
  Call("sprite_alfa_define", Args(sp, {400, 100, -7}));
  Frame(5000);
  EXPECT_EQ(GetSprite(sp)->transparency, 33);
  Frame(5099);
  EXPECT_EQ(GetSprite(sp)->transparency, 255);
  Frame(5100);
  EXPECT_EQ(GetSprite(sp)->transparency, 0);
  EXPECT_EQ(GetSprite(sp)->alpha_state, 0);
  // A table holds at most 31 entries from the arguments.
  std::vector<int64_t> many;
  for (int i = 0; i < 40; ++i) many.insert(many.end(), {i, 10});
  Call("sprite_alfa_define", Args(sp, many));
  EXPECT_EQ(GetSprite(sp)->alpha_count, 31);
  EXPECT_EQ(GetSprite(sp)->alphas[31].ms, -1);
  // Nothing after the sprite stops the animation.
  Call("sprite_alfa_define", {I(sp)});
  EXPECT_EQ(GetSprite(sp)->alpha_state, 0);
}

// ---- cross-fade ---------------------------------------------------------------------------

TEST_F(Animate, CrossFadesRenderEveryFiftyMillisecondsAndAtEachNewEntry) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 10, 10);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(0), I(0), I(10), I(10)}, 20, 20);
  Call("sprite_set_smooth_animation", {I(sp)});
  const PageId smooth = GetSprite(sp)->smooth_page;
  ASSERT_NE(GetPage(smooth), nullptr);
  EXPECT_EQ(At(smooth, 3, 3), CellColour(0));  // the current cell from the start
  Call("sprite_set_smooth_animation", {I(sp)});  // once per sprite
  EXPECT_EQ(GetSprite(sp)->smooth_page, smooth);
  At(1000);
  Call("sprite_animate_define", Args(sp, {0, 200, 1, 200}));
  // d = ((level + 1) * cell 0 + (256 - level) * cell 1) >> 8 per channel.
  auto mix = [](int level) {
    uint32_t out = 0;
    for (int shift : {0, 8, 16}) {
      const uint32_t a = CellColour(0) >> shift & 255, b = CellColour(1) >> shift & 255;
      out |= (((level + 1) * a + (256 - level) * b) >> 8) << shift;
    }
    return out;
  };
  const struct {
    uint32_t t;
    uint32_t colour;
  } timeline[] = {
      {1000, CellColour(0)}, {1020, CellColour(0)}, {1049, CellColour(0)},
      {1050, mix(255 - 50 * 255 / 200)},  // 192
      {1060, mix(192)},   {1099, mix(192)}, {1100, mix(128)}, {1149, mix(128)},
      {1150, mix(255 - 150 * 255 / 200)},  // 64
      {1200, CellColour(1)},  // the next entry: cell 1, fading to cell 0
      {1250, 0},  // filled in below
  };
  for (const auto& step : timeline) {
    Frame(step.t);
    if (step.t == 1250) {
      uint32_t expect = 0;
      for (int shift : {0, 8, 16}) {
        const uint32_t a = CellColour(1) >> shift & 255, b = CellColour(0) >> shift & 255;
        expect |= (((192 + 1) * a + (256 - 192) * b) >> 8) << shift;
      }
      EXPECT_EQ(At(smooth, 5, 5), expect);
      EXPECT_EQ(At(display, 25, 25), expect);
      continue;
    }
    EXPECT_EQ(At(smooth, 5, 5), step.colour) << step.t;
    EXPECT_EQ(At(display, 25, 25), step.colour) << step.t;  // the display shows the cross-fade
  }
}

TEST_F(Animate, CrossFadesCarryTheAlphaPages) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 10, 10);
  const PageId alpha = CreatePage8(20, 10, 0);
  GrpBoxFill(alpha, {0, 0, 10, 10}, 0);
  GrpBoxFill(alpha, {10, 0, 10, 10}, 255);
  SetAlphaPage(sheet, alpha, 1);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(0), I(0), I(10), I(10)}, 20, 20);
  Call("sprite_set_smooth_animation", {I(sp)});
  const Page* smooth_alpha = GetAlphaPage(*GetPage(GetSprite(sp)->smooth_page));
  ASSERT_NE(smooth_alpha, nullptr);
  At(1000);
  Call("sprite_animate_define", Args(sp, {0, 100, 1, 100}));
  Frame(1000);
  EXPECT_EQ(PageRow(*smooth_alpha, 2)[2], 0);
  EXPECT_EQ(At(display, 25, 25), CellColour(0));
  Frame(1050);  // level 128: halfway to clear
  EXPECT_EQ(PageRow(*smooth_alpha, 2)[2], (256 - 128) * 255 >> 8);
  Frame(1100);  // cell 1 is clear: the ground shows
  EXPECT_EQ(PageRow(*smooth_alpha, 2)[2], 255);
  EXPECT_EQ(At(display, 25, 25), At(bg, 25, 25));
}

// ---- transformed sprites ---------------------------------------------------------------------

TEST_F(Animate, TransformedImagesAreSquaresOfHundredsCutAtTheClientSize) {
  struct Case {
    int w, h;
    float scale;
    int x, y;
    Rect image;  // w 0: none shown
  } cases[] = {
      {100, 60, 1.0f, 320, 240, {220, 140, 200, 200}},
      {100, 60, 0.5f, 320, 240, {270, 190, 100, 100}},
      {300, 400, 2.0f, 320, 240, {0, 0, 640, 480}},  // a side of 1100, cut on every edge
      {100, 60, 1.0f, 600, 240, {500, 140, 140, 200}},
      {100, 60, 1.0f, 320, 450, {220, 350, 200, 130}},
      {100, 60, 1.0f, 30, 240, {0, 140, 130, 200}},   // the cut-off left part shifts the drawing
      {100, 60, 1.0f, 580, 420, {480, 320, 160, 160}},
      {100, 60, 1.0f, 800, 240, {0, 0, 0, 0}},        // off the screen: nothing
      {100, 60, -1.0f, 320, 240, {220, 140, 200, 200}},  // a mirror takes the size of 1
  };
  for (int page_w : {640, 1000}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << page_w << ": " << c.w << "x" << c.h << " at " << c.x << ","
                                      << c.y << " scale " << c.scale);
      UseScreen(640, 480, page_w, 480);
      const PageId src = CreatePage24(c.w, c.h, 0);
      GrpBoxFill(src, {0, 0, c.w, c.h}, 0x123456);
      const SpriteId sp = Place({I(src)}, c.x, c.y, "sprite_create_rotate");
      Call("sprite_xmodify_set", {I(sp), F(c.scale)});
      Call("sprite_ymodify_set", {I(sp), F(c.scale)});
      Frame(1000);
      const Sprite* s = GetSprite(sp);
      if (c.image.w == 0) {
        EXPECT_EQ(s->image_w, 0);
        continue;
      }
      EXPECT_EQ((Rect{s->image_x, s->image_y, s->image_w, s->image_h}), c.image);
      EXPECT_EQ(At(display, c.x, c.y), 0x123456u);
    }
  }
}

TEST_F(Animate, AMovedTransformedSpriteIsRebuiltAndLeavesNothingBehind) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId src = Sheet(1, 1, 20, 20);
  SetAlphaPage(src, CreatePage8(20, 20, 0), 1);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(src)}, 100, 100, "sprite_create_rotate");
  Frame(1000);
  EXPECT_EQ(At(display, 100, 100), CellColour(0));
  const uint32_t ground = At(bg, 100, 100);
  Call("sprite_move", {I(sp), I(300), I(100)});
  Frame(1010);
  EXPECT_EQ(At(display, 300, 100), CellColour(0));
  EXPECT_EQ(Shown(100, 100), 0);
  EXPECT_EQ(At(display, 100, 100), ground);
  Call("sprite_move", {I(sp), I(900), I(100)});  // off the screen
  Frame(1020);
  EXPECT_EQ(At(display, 300, 100), ground);
  // A change of scale rebuilds; one that keeps the side reuses the page.
  Call("sprite_move", {I(sp), I(300), I(100)});
  Frame(1030);
  const PageId image = GetSprite(sp)->image;
  Call("sprite_xmodify_set", {I(sp), F(1.5)});
  Frame(1040);
  EXPECT_EQ(GetSprite(sp)->image, image);
  EXPECT_EQ(At(display, 314, 100), CellColour(0));
  EXPECT_EQ(At(display, 286, 100), CellColour(0));
  EXPECT_EQ(At(display, 300, 112), ground);
}

// Arriving and turning fully transparent in the same frame: the picture of
// the frame before goes too.
TEST_F(Animate, ATransformedSpriteFadingOutOnItsWayLeavesNothingBehind) {
  const PageId bg = Sheet(1, 1, 640, 480);
  const PageId sheet = Sheet(2, 1, 40, 30);
  Place({I(bg)}, 0, 0);
  const SpriteId sp = Place({I(sheet), I(40), I(0), I(40), I(30)}, 200, 200, "sprite_create_rotate");
  Frame(1000);
  EXPECT_EQ(Shown(200, 200), 1);
  Call("sprite_move", {I(sp), I(400), I(300), I(100)});
  Call("sprite_alfa_set", {I(sp), I(255), I(100)});
  Frame(1050);
  EXPECT_NE(Shown(300, 250), 0);  // half faded, half way
  Frame(1100);
  EXPECT_EQ(Shown(300, 250), 0);
  EXPECT_EQ(Shown(400, 300), 0);
}

TEST_F(Animate, RotationsTurnOnceOrForEver) {
  Place({I(CreatePage24(640, 480, 0))}, 0, 0);  // a black ground
  const PageId src = Sheet(1, 1, 20, 10);
  SetAlphaPage(src, CreatePage8(20, 10, 0), 1);  // opaque; the ground around stays clear
  const SpriteId sp = Place({I(src)}, 300, 200, "sprite_create_rotate");
  At(1000);
  Call("sprite_rotate", {I(sp), F(360.0), I(2000), I(1)});
  const struct {
    uint32_t t;
    float angle;
  } endless[] = {{1000, 0}, {1500, 90}, {3000, 360}, {3500, 450}, {11000, 1800}};
  for (const auto& step : endless) {
    Frame(step.t);
    EXPECT_FLOAT_EQ(GetSprite(sp)->angle, step.angle) << step.t;
    EXPECT_EQ(GetSprite(sp)->rotate_state, 2);
  }
  At(20000);
  Call("sprite_rotate", {I(sp), F(-90.0), I(100)});
  Frame(20050);
  EXPECT_FLOAT_EQ(GetSprite(sp)->angle, 855.0f);
  Frame(20200);
  EXPECT_FLOAT_EQ(GetSprite(sp)->angle, -90.0f);
  EXPECT_EQ(GetSprite(sp)->rotate_state, 0);
  // An integer angle is taken by its bits; a float one as it is.
  Call("sprite_rotate", {I(sp), I(0x42b40000)});
  EXPECT_FLOAT_EQ(GetSprite(sp)->angle, 90.0f);
  Call("sprite_rotate", {I(sp), I(360)});
  EXPECT_LT(GetSprite(sp)->angle, 1e-40f);
  // A rotated picture: a 20 x 10 sprite turned by 90 degrees is 10 wide.
  Call("sprite_rotate", {I(sp), F(90.0)});
  Frame(21000);
  EXPECT_EQ(At(display, 300, 208), CellColour(0));
  EXPECT_EQ(At(display, 308, 200), 0u);
}

TEST_F(Animate, ScaleTablesEaseFromTheCurrentScale) {
  const PageId src = Sheet(1, 1, 20, 10);
  const SpriteId sp = Call("sprite_create", {I(src)});
  EXPECT_FLOAT_EQ(CallFloat("sprite_xmodify_get%", {I(sp)}), 1.0f);
  At(1000);
  Call("sprite_xmodify_define", {I(sp), F(3.0), I(0x40000000 | 1000), F(1.0), I(100), F(2.0)});
  EXPECT_EQ(GetSprite(sp)->transformed, 1);
  Call("sprite_ymodify_set", {I(sp), F(0.5), I(0x08000000 | 1000)});
  Call("sprite_move", {I(sp), I(300), I(200)});
  const struct {
    uint32_t t;
    float x, y;
  } timeline[] = {
      {1000, 1.0f, 1.0f},
      {1500, float(1 + 2 - 2 * std::sin(0.5 * 3.1415926535 / 2)),
       float(1 - 0.5 * std::sin(0.5 * 3.1415926535 / 2))},
      {2000, 3.0f, 0.5f},
      {2050, 2.0f, 0.5f},
      {2100, 2.0f, 0.5f},  // the last scale holds
  };
  for (const auto& step : timeline) {
    Frame(step.t);
    EXPECT_FLOAT_EQ(CallFloat("sprite_xmodify_get%", {I(sp)}), step.x) << step.t;
    EXPECT_FLOAT_EQ(CallFloat("sprite_ymodify_get%", {I(sp)}), step.y) << step.t;
  }
  EXPECT_EQ(GetSprite(sp)->xscale_state, 0);
  EXPECT_EQ(GetSprite(sp)->yscale_state, 0);
}

// ---- incremental composition ------------------------------------------------------------------

// Random runs of the animation builtins over a scene on the display page and
// on a page of its own shown through a sprite; after every frame the
// incremental composition must equal a recomposition from scratch, drawn as
// runs of tiles and drawn tile by tile.
class RandomScene : public spritetest::SpriteFixture {
 protected:
  std::mt19937 rng{7};
  int Rand(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  PageId off = kNoPage;
  std::vector<PageId> sources;
  std::vector<SpriteId> sprites;

  void Build(int w, int h) {
    PageId bg = Sheet(1, 1, w, h);
    Place({I(bg)}, 0, 0);
    off = CreatePage24(std::min(w, 200), std::min(h, 150), 0);
    Place({I(Sheet(1, 1, 200, 150)), I(0), I(0), I(200), I(150), I(off)}, 0, 0);
    sources.push_back(Sheet(4, 2, 24, 18));
    PageId with_alpha = Sheet(4, 2, 24, 18);
    PageId alpha = CreatePage8(96, 36, 0);
    Page* a = GetPage(alpha);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 96; ++x) PageRow(*a, y)[x] = uint8_t((x * 11 + y * 7) % 256);
    SetAlphaPage(with_alpha, alpha, 1);
    sources.push_back(with_alpha);
    PageId grey = CreatePage8(96, 36, 0);
    for (int y = 0; y < 36; ++y)
      for (int x = 0; x < 96; ++x) PageRow(*GetPage(grey), y)[x] = uint8_t(x * 2 + y);
    sources.push_back(grey);
    sources.push_back(off);
    for (int i = 0; i < 6; ++i) NewSprite(w, h);
  }
  void NewSprite(int w, int h) {
    const PageId src = sources[size_t(Rand(0, 2))];
    std::vector<std::string> args{I(src), I(24 * Rand(0, 3)), I(18 * Rand(0, 1)), I(24), I(18)};
    if (Rand(0, 3) == 0) args.push_back(I(off));
    const SpriteId sp = Place(args, Rand(-20, w), Rand(-20, h),
                              Rand(0, 4) == 0 ? "sprite_create_rotate" : "sprite_create");
    sprites.push_back(sp);
  }
  // The off-screen page shown on the display, now and then.
  void ShowOff(int w, int h) {
    sprites.push_back(Place({I(off), I(0), I(0), I(std::min(w, 200)), I(std::min(h, 150))},
                            Rand(0, w / 2), Rand(0, h / 2)));
  }
  SpriteId Any() { return sprites[size_t(Rand(0, int(sprites.size()) - 1))]; }

  void Step(int w, int h) {
    const SpriteId sp = Any();
    switch (Rand(0, 17)) {
      case 0: Call("sprite_move", {I(sp), I(Rand(-30, w)), I(Rand(-30, h)), I(Rand(0, 400))}); break;
      case 1: Call("sprite_move", {I(sp), I(Rand(-30, w)), I(Rand(-30, h)),
                                   I(0x50000000 | Rand(1, 300))}); break;
      case 2: Call("sprite_alfa_set", {I(sp), I(Rand(0, 255)), I(Rand(0, 1) * Rand(1, 300))}); break;
      case 3: Call("sprite_alfa_define", {I(sp), I(Rand(0, 255)), I(Rand(0, 200)), I(Rand(0, 255)),
                                          I(Rand(0, 200))}); break;
      case 4: Call("sprite_animate_define", {I(sp), I(Rand(0, 7)), I(Rand(0, 150)), I(Rand(-2, 7)),
                                             I(Rand(0, 150)), I(Rand(0, 7))}); break;
      case 5: Call("sprite_set_smooth_animation", {I(sp)}); break;
      case 6: Call("sprite_rotate", {I(sp), F(Rand(-360, 360)), I(Rand(0, 1) * Rand(1, 500)),
                                     I(Rand(0, 1))}); break;
      case 7: Call("sprite_xmodify_set", {I(sp), F(Rand(3, 25) / 10.0), I(Rand(0, 300))}); break;
      case 8: Call("sprite_ymodify_define", {I(sp), F(Rand(3, 25) / 10.0), I(Rand(0, 300)),
                                             F(Rand(3, 25) / 10.0)}); break;
      case 9: Call("sprite_priority_high", {I(sp), I(Any())}); break;
      case 10: Call("sprite_priority_low_single", {I(sp), I(Any())}); break;
      case 11: Call("sprite_clip", {I(sp), I(24 * Rand(0, 3)), I(Rand(0, 18)), I(Rand(1, 40)),
                                    I(Rand(1, 30))}); break;
      case 12: Call("sprite_pop", {I(sp)}); break;
      case 13:
        if (sprites.size() > 4) {
          Call("sprite_release", {I(sp)});
          std::erase(sprites, sp);
        }
        break;
      case 14: NewSprite(w, h); break;
      case 15: ShowOff(w, h); break;
      case 16: {
        // A change in a source page reaches every sprite that shows it.
        const PageId src = sources[size_t(Rand(0, 1))];
        Call("grp_boxfill", {I(src), I(Rand(0, 90)), I(Rand(0, 30)), I(Rand(1, 20)), I(Rand(1, 20)),
                             I(int32_t(rng() & 0xFFFFFF))});
        break;
      }
      case 17:
        // Hiding marks nothing by design: the script redraws the page.
        Call("sprite_push", {I(sp)});
        Call("invalidate_rect", {I(off)});
        Call("invalidate_rect", {I(display)});
        break;
    }
  }

  // Every composed page from black, each of its tiles marked, drawn without
  // stepping a sprite.
  void Recompose() {
    for (PageId page : {off, display}) {
      const Page* p = GetPage(page);
      std::memset(p->bits, 0, size_t(p->stride) * size_t(p->height));
    }
    for (PageId page : {off, display}) {
      ExtPage* rec = FindExtPage(page);
      if (!rec) continue;
      rec->dirty = 1;
      std::fill(rec->tiles.begin(), rec->tiles.end(), 1);
      RedrawPageTiles(*rec);
    }
  }
};

TEST_F(RandomScene, IncrementalCompositionEqualsARecompositionFromScratch) {
  for (int width : {640, 333, 100, 1280}) {
    const int height = width * 3 / 4;
    SCOPED_TRACE(testing::Message() << "CLIENT_WIDTH " << width);
    UseScreen(width, height);
    sources.clear();
    sprites.clear();
    rng.seed(uint32_t(width));
    Build(width, height);
    uint32_t t = 1000;
    Frame(t);
    for (int round = 0; round < 40; ++round) {
      At(t);
      for (int k = Rand(1, 5); k > 0; --k) Step(width, height);
      t += uint32_t(Rand(1, 120));
      Frame(t);
      const std::vector<uint8_t> shown = Bytes(display), off_shown = Bytes(off);
      Recompose();
      ASSERT_EQ(Bytes(off), off_shown) << "round " << round;
      ASSERT_EQ(Bytes(display), shown) << "round " << round;
      SetComposeTileByTileForTests(true);
      Recompose();
      SetComposeTileByTileForTests(false);
      ASSERT_EQ(Bytes(display), shown) << "round " << round << ", tile by tile";
    }
    EXPECT_GT(CountSprites(), 4);
  }
}

}  // namespace
