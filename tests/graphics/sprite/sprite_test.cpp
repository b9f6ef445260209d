/*
 * Exercises the sprite list, its ids, draw order and hide counter, and the per-page records that
 * count who draws into a page, using real pages in headless mode. The state under test is global,
 * so each case begins with a full reset, one 640 x 480 display page whose record holds one
 * reference for the display role, and a 64 x 64 source. Creating, retargeting and freeing sprites
 * moves the reference counts, while UpdateScreen clears the dirty mark and drops records whose
 * count has reached zero. Several cases therefore call UpdateScreen first, to start from a clean
 * mark, or last, to see a record disappear.
 */
#include "graphics/sprite/sprite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"

namespace {

class SpriteTest : public ::testing::Test {
 protected:
  // The order matters: old sprites and pages go before new ones are made, the environment is
  // emptied before the settings are reset so that no old value is read back, and the display page
  // is set before AddExtPage gives it its record. That record starts at one reference, which the
  // counts in the cases below include.
  void SetUp() override {
    platform::SetHeadless(true);
    platform::ClearShownBoxes();
    SetSaveRoot(std::filesystem::temp_directory_path().string());
    ForcePackagedMode(0);
    ResetSpritesForTests();
    ResetComposeForTests();
    ReleaseAllPages();
    ClearEnvValues();
    ResetSettingsForTests();
    InstallSpritePageHooks();
    display = CreatePage24(640, 480, 0);
    SetDisplayPage(display);
    AddExtPage(1);
    src = CreatePage24(64, 64, 0);
  }
  void TearDown() override {
    ResetSpritesForTests();
    ResetComposeForTests();
    ReleaseAllPages();
    // The hooks are global pointers that outlive the fixture. Clearing them keeps page calls in a
    // later test from running sprite code that test did not set up.
    SetInvalidatePageRectHook(nullptr);
    SetPageInUseQuery(nullptr);
  }

  // kNoPage stands for the display page here, so a case that needs kNoPage itself as the
  // destination has to call CreateSprite directly.
  SpriteId Make(PageId dst = kNoPage) { return CreateSprite(src, 0, 0, 8, 8, dst ? dst : display); }

  // Top to bottom.
  static std::vector<SpriteId> Order() {
    std::vector<SpriteId> out;
    for (Sprite* s = SpriteListHead(); s; s = s->next) out.push_back(s->id);
    // The backward links must tell the same story.
    std::vector<SpriteId> back;
    // Inserting at the front turns the walk from the tail back into top-to-bottom order, so both
    // vectors compare directly: for b above a the walk meets a, then b, and yields {b, a}.
    for (Sprite* s = SpriteListTail(); s; s = s->prev) back.insert(back.begin(), s->id);
    EXPECT_EQ(out, back);
    return out;
  }

  // The boxes hold CP932 text, while the literals compared with it are UTF-8. With no box shown
  // the result is empty, so a search for a message fails the check instead of reading past an
  // empty list.
  static std::string LastBox() {
    const auto& boxes = platform::ShownBoxes();
    return boxes.empty() ? std::string() : platform::Cp932ToUtf8(boxes.back().text);
  }

  PageId display = kNoPage;
  PageId src = kNoPage;
};

// ---- creation and ids -------------------------------------------------------------

TEST_F(SpriteTest, NewSpritesStartParkedOnTopInTheirOwnGroup) {
  // Four different numbers, so that a swapped offset or size would show up in the field checks
  // below.
  SpriteId a = CreateSprite(src, 3, 4, 10, 12, display);
  SpriteId b = Make();
  EXPECT_EQ(a, kFirstSpriteId);
  EXPECT_EQ(b, kFirstSpriteId + 1);
  const Sprite* s = GetSprite(a);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->src, src);
  EXPECT_EQ(s->dst, display);
  EXPECT_EQ((Rect{s->src_x, s->src_y, s->width, s->height}), (Rect{3, 4, 10, 12}));
  EXPECT_EQ(s->init_src_x, 3);
  EXPECT_EQ(s->init_src_y, 4);
  EXPECT_EQ(s->x, kSpriteParkedPos);
  EXPECT_EQ(s->y, kSpriteParkedPos);
  EXPECT_EQ(s->group, a);
  EXPECT_EQ(s->angle, 0.0f);
  EXPECT_EQ(s->xscale, 1.0f);
  EXPECT_EQ(s->yscale, 1.0f);
  EXPECT_EQ(s->frame_index, -1);
  EXPECT_EQ(Order(), (std::vector<SpriteId>{b, a}));
  EXPECT_EQ(FindExtPage(display)->refs, 3);  // two sprites and the display role

  // A new destination gets its record at the head of the list.
  PageId off = CreatePage24(50, 50, 0);
  Make(off);
  ASSERT_EQ(CountExtPages(), 2);
  EXPECT_EQ(ExtPageList()[0]->page, off);
  EXPECT_EQ(ExtPageList()[0]->refs, 1);
  EXPECT_EQ(CountSprites(), 3);
}

TEST_F(SpriteTest, BadPagesAreRefusedWithAScriptError) {
  PageId grey = CreatePage8(32, 32, 0);
  PageId dead = CreatePage24(4, 4, 0);
  // The forced release leaves dead holding an id that no longer names a page.
  ReleasePage(dead, 1);
  struct Case {
    PageId src, dst;
    const char* message;
  } cases[] = {
      {src, grey, "8ビット"},  // the blits write 24-bit pixels only
      {src, dead, "転送先ページが存在しません"},
      {src, kNoPage, "転送先ページが存在しません"},
      {dead, display, "ページが存在しません"},
      {kFirstSpriteId, display, "ページが存在しません"},  // a sprite id is no page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared for each case, so the size of 1 below means this very call reported once.
    platform::ClearShownBoxes();
    EXPECT_EQ(CreateSprite(c.src, 0, 0, 4, 4, c.dst), kNoSprite);
    ASSERT_EQ(platform::ShownBoxes().size(), 1u);
    EXPECT_NE(LastBox().find(c.message), std::string::npos) << LastBox();
  }
  EXPECT_EQ(CountSprites(), 0);
  // The record left is the display's own: a refused creation adds none for its destination and
  // takes no reference.
  EXPECT_EQ(CountExtPages(), 1);

  // An 8-bit source is fine; retargeting to an 8-bit page is refused.
  SpriteId sp = CreateSprite(grey, 0, 0, 4, 4, display);
  ASSERT_NE(sp, kNoSprite);
  platform::ClearShownBoxes();
  EXPECT_EQ(SetSpriteDestination(sp, grey), -1);
  EXPECT_NE(LastBox().find("8ビット"), std::string::npos);
  EXPECT_EQ(GetSprite(sp)->dst, display);
  EXPECT_EQ(FindExtPage(grey), nullptr);

  PageId off = CreatePage24(50, 50, 0);
  // Retargeting moves the reference along with the sprite: off gets a record with 1, and the
  // display's count falls from 2 to 1.
  EXPECT_EQ(SetSpriteDestination(sp, off), 0);
  EXPECT_EQ(FindExtPage(off)->refs, 1);
  EXPECT_EQ(FindExtPage(display)->refs, 1);  // only the display role is left
}

TEST_F(SpriteTest, IdsAreCheckedAtEveryUseAndNeverReused) {
  SpriteId a = Make();
  SpriteId b = Make();
  EXPECT_EQ(FreeSprite(a), 0);
  SpriteId c = Make();
  EXPECT_EQ(c, b + 1);
  // Covers a freed id, the no-sprite value, numbers outside the sprite range, the number just
  // below its start, its end, which has not been handed out, and a page id.
  for (SpriteId bad : {a, kNoSprite, SpriteId(1), SpriteId(-1), SpriteId(kFirstSpriteId - 1),
                       SpriteId(kLastSpriteId), SpriteId(src)}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(IsBadSprite(bad), 1);
    EXPECT_EQ(GetSprite(bad), nullptr);
    EXPECT_EQ(FreeSprite(bad), -1);
    // Push and pop accept kNoSprite as a request that names no single sprite, so it would not fail
    // here; the freed id takes its place.
    EXPECT_EQ(PushSprite(bad == kNoSprite ? a : bad), -1);
    EXPECT_EQ(PopSprite(bad == kNoSprite ? a : bad), -1);
    EXPECT_EQ(SetSpriteDestination(bad, display), -1);
    EXPECT_EQ(SpritePriorityHigh(bad, b), -1);
    // As the reference, kNoSprite is legal and means a move to the end of the whole list. A bad
    // reference gives -2, a bad sprite to move gives -1.
    if (bad != kNoSprite) {
      EXPECT_EQ(SpritePriorityHigh(b, bad), -2);
    }
  }
  EXPECT_EQ(Order(), (std::vector<SpriteId>{c, b}));
}

TEST_F(SpriteTest, PagesThatSpritesShowOrDrawIntoAreInUse) {
  PageId off = CreatePage24(50, 50, 0);
  PageId other = CreatePage24(50, 50, 0);
  SpriteId sp = Make(off);
  Sprite* s = GetSprite(sp);
  s->image = CreatePage24(10, 10, 0);
  s->smooth_page = CreatePage24(8, 8, 0);
  for (PageId page : {src, off, s->image, s->smooth_page}) EXPECT_EQ(IsPageInUse(page), 1);
  EXPECT_EQ(IsPageInUse(other), 0);
  EXPECT_EQ(PageHasSprite(src), 1);  // the page builtins' question: shown only
  // A destination counts for IsPageInUse but not for PageHasSprite, so the two queries can't stand
  // in for each other.
  EXPECT_EQ(PageHasSprite(off), 0);

  // Freeing takes the sprite's own pages with it, never its source.
  PageId image = s->image, smooth = s->smooth_page;
  PageId image_alpha = CreatePage8(10, 10, 0);
  SetAlphaPage(image, image_alpha, 1);
  KeepAllPages();  // forced: they may have been kept after the init script
  EXPECT_EQ(FreeSprite(sp), 0);
  EXPECT_EQ(IsBadPage(image), 1);
  EXPECT_EQ(IsBadPage(image_alpha), 1);
  EXPECT_EQ(IsBadPage(smooth), 1);
  EXPECT_EQ(IsBadPage(src), 0);
  EXPECT_EQ(IsPageInUse(src), 0);
  EXPECT_EQ(IsPageInUse(off), 0);

  // A released image page is forgotten by its sprite.
  sp = Make();
  s = GetSprite(sp);
  s->transformed = 1;
  s->image = CreatePage24(10, 10, 0);
  ReleasePage(s->image, 1);
  EXPECT_EQ(s->image, kNoPage);
}

// ---- draw order ---------------------------------------------------------------

TEST_F(SpriteTest, PriorityMovesKeepTheListIntactAndJoinGroups) {
  // Top to bottom: a b c d e. b, c and d form one group (d's).
  SpriteId e = Make(), d = Make(), c = Make(), b = Make(), a = Make();
  // New sprites go on top, hence the creation from e up to a. d already leads its own group, so
  // joining b and c to it is enough.
  GetSprite(b)->group = GetSprite(c)->group = d;
  using V = std::vector<SpriteId>;
  // With a reference, the plain moves pass the reference's whole group and the Single ones stop
  // right beside it; both join its group. Low(a, c) passes b, c and d and gives b c d a e, while
  // HighSingle(e, c) gives a b e c d. Without a reference the sprite goes to the end of the list
  // and leads its own group.
  struct Case {
    const char* what;
    int (*op)(SpriteId, SpriteId);
    SpriteId sp, ref;
    V order;
    SpriteId group;  // sp's group afterwards
  } cases[] = {
      {"low alone", SpritePriorityLow, a, kNoSprite, {b, c, d, e, a}, a},
      {"high alone", SpritePriorityHigh, e, kNoSprite, {e, a, b, c, d}, e},
      {"low below the group", SpritePriorityLow, a, c, {b, c, d, a, e}, d},
      {"high above the group", SpritePriorityHigh, e, c, {a, e, b, c, d}, d},
      {"low single", SpritePriorityLowSingle, a, b, {b, a, c, d, e}, d},
      {"high single", SpritePriorityHighSingle, e, c, {a, b, e, c, d}, d},
      {"same sprite", SpritePriorityHigh, c, c, {a, c, b, d, e}, d},  // above its group's top
      {"same sprite single", SpritePriorityLowSingle, a, a, {a, b, c, d, e}, a},
      {"already the group's end", SpritePriorityLow, d, b, {a, b, c, d, e}, d},
      {"from inside the group", SpritePriorityLow, b, c, {a, c, d, b, e}, d},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    // Back to a b c d e with the same groups.
    for (SpriteId id : {a, b, c, d, e}) SpritePriorityLowSingle(id, kNoSprite);
    // The loop above sent each sprite to the bottom in turn, a first and e last, which rebuilds
    // the order whatever the previous case left. The groups are written directly because they
    // decide how far the plain moves travel.
    GetSprite(a)->group = a;
    GetSprite(e)->group = e;
    GetSprite(b)->group = GetSprite(c)->group = GetSprite(d)->group = d;
    ASSERT_EQ(Order(), (V{a, b, c, d, e}));
    EXPECT_EQ(t.op(t.sp, t.ref), 0);
    EXPECT_EQ(Order(), t.order);
    EXPECT_EQ(GetSprite(t.sp)->group, t.group);
  }
}

// ---- visibility ---------------------------------------------------------------

TEST_F(SpriteTest, PushHidesWithoutMarkingAndPopMarksWhenVisibleAgain) {
  SpriteId sp = Make();
  Sprite* s = GetSprite(sp);
  s->x = 100;
  s->y = 100;
  auto dirty = [&] { return FindExtPage(display)->dirty; };
  // Clears the mark left by the setup, so that a mark seen later comes from a pop.
  UpdateScreen();
  PushSprite(sp);
  PushSprite(kNoSprite);
  // hide counts down from 0, which is visible: two pushes give -2, the first pop -1 with nothing
  // marked, and the second 0 with the display marked.
  EXPECT_EQ(s->hide, -2);
  EXPECT_EQ(dirty(), 0);
  PopSprite(sp);
  EXPECT_EQ(dirty(), 0);  // still hidden
  PopSprite(kNoSprite);
  EXPECT_EQ(s->hide, 0);
  EXPECT_EQ(dirty(), 1);
  UpdateScreen();
  PopSprite(sp);  // never above 0, and nothing to show again
  EXPECT_EQ(s->hide, 0);
  EXPECT_EQ(dirty(), 0);
}

// ---- life cycle ---------------------------------------------------------------

TEST_F(SpriteTest, PermanentSpritesSurviveResetsStoppedAndParked) {
  PageId off = CreatePage24(50, 50, 0);
  SpriteId kept = Make();
  SpriteId kept_off = Make(off);
  // Marks what exists now, so the sprites and pages made after these two calls are the ones the
  // reset removes.
  MakeSpritesPermanent();
  KeepAllPages();
  PageId temp_src = CreatePage24(8, 8, 0);
  SpriteId gone = CreateSprite(temp_src, 0, 0, 8, 8, display);
  PageId temp_off = CreatePage24(20, 20, 0);
  SpriteId gone_off = Make(temp_off);
  // The display, off and temp_off have records; temp_src is merely a source and gets none.
  ASSERT_EQ(CountExtPages(), 3);

  Sprite* s = GetSprite(kept);
  s->move_state = 1;
  s->frame_state = 2;
  s->alpha_state = 1;
  s->rotate_state = 2;
  s->xscale_state = 1;
  s->yscale_state = 1;
  s->hide = -3;
  s->x = 10;
  s->y = 20;
  s->transformed = 1;
  s->image_w = 40;
  s->image_h = 30;
  s->image = CreatePage24(40, 30, 0);
  PageId image = s->image;
  HoldScreen();

  ResetSprites();
  EXPECT_EQ(CountSprites(), 2);
  EXPECT_EQ(IsBadSprite(gone), 1);
  EXPECT_EQ(IsBadSprite(gone_off), 1);
  s = GetSprite(kept);
  ASSERT_NE(s, nullptr);
  // The OR is zero only if each of the six states is zero, so one animation still running fails
  // the check.
  EXPECT_EQ(s->move_state | s->frame_state | s->alpha_state | s->rotate_state | s->xscale_state |
                s->yscale_state,
            0);
  EXPECT_EQ(s->hide, 0);
  EXPECT_EQ(s->x, kSpriteParkedPos);
  EXPECT_EQ(s->y, kSpriteParkedPos);
  EXPECT_EQ(s->image, kNoPage);
  // The image stays centred on the parked position: half of 40 is 20, and half of 30 is 15.
  EXPECT_EQ(s->image_x, kSpriteParkedPos - 20);
  EXPECT_EQ(s->image_y, kSpriteParkedPos - 15);
  EXPECT_EQ(IsBadPage(image), 1);
  EXPECT_EQ(IsBadSprite(kept_off), 0);
  EXPECT_EQ(IsBadPage(temp_src), 1);  // temporary pages go
  EXPECT_EQ(IsBadPage(off), 0);
  EXPECT_EQ(IsScreenHeld(), 0);
  // The unreferenced record went; the permanent ones stay.
  EXPECT_EQ(CountExtPages(), 2);
  EXPECT_EQ(FindExtPage(temp_off), nullptr);
  EXPECT_EQ(FindExtPage(display)->permanent, 1);

  // A new display page without a record gets one.
  PageId screen = CreatePage24(320, 240, 1);
  SetDisplayPage(screen);
  ResetSprites();
  ASSERT_NE(FindExtPage(screen), nullptr);
  // The reference is the display role's alone, since no sprite draws into this page.
  EXPECT_EQ(FindExtPage(screen)->refs, 1);
  EXPECT_EQ(ExtPageList().back()->page, screen);  // appended at the tail

  // Permanent sprites cannot be freed one by one; everything goes at shutdown.
  EXPECT_EQ(FreeSprite(kept), -1);
  ReleaseSpriteAll();
  EXPECT_EQ(CountSprites(), 0);
  EXPECT_EQ(CountExtPages(), 0);
}

TEST_F(SpriteTest, RecordsLastWhileReferencedAndDisplayReferencesAreCounted) {
  PageId off = CreatePage24(50, 50, 0);
  SpriteId sp = Make(off);
  FreeSprite(sp);
  ASSERT_NE(FindExtPage(off), nullptr);  // until the next frame
  UpdateScreen();
  EXPECT_EQ(FindExtPage(off), nullptr);

  // The display role: dropped after the interpreter returns, taken by the
  // next display page.
  DropDisplayPageReference();
  EXPECT_EQ(FindExtPage(display)->refs, 0);
  // Changing the display page takes no reference by itself. TakeDisplayPageReference makes the
  // record that off lost above, and each further call counts again, so the sweep below keeps off
  // at 2 and drops the old display page at 0.
  SetDisplayPage(off);
  TakeDisplayPageReference();
  EXPECT_EQ(FindExtPage(off)->refs, 1);
  TakeDisplayPageReference();
  EXPECT_EQ(FindExtPage(off)->refs, 2);
  UpdateScreen();
  EXPECT_EQ(FindExtPage(display), nullptr);
  // Permanent records are not counted for the display role.
  MakeSpritesPermanent();
  DropDisplayPageReference();
  EXPECT_EQ(FindExtPage(off)->refs, 2);
}

}  // namespace
