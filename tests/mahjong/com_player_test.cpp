// The computer players: draws with and without luck, the random discard,
// rigging the target out of the wall, calls toward the target, the player's
// luck-steered draw, and dora steering. On fixed seeds and walls laid out by
// hand.
#include "mahjong/com_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "mahjong/hand_ops.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "tests/mahjong/game_vars.h"
#include "tests/mahjong/tile_strings.h"
#include "tests/support/vm_harness.h"

namespace mjtest {
namespace {

// The generator's state after k more numbers from the current one.
uint32_t StateAfter(int k) {
  uint32_t keep = RandomState();
  for (int i = 0; i < k; ++i) Rand();
  uint32_t after = RandomState();
  SeedRandom(keep);
  return after;
}

void SetTarget(MahjongState& s, int n, const std::vector<int>& kinds, const std::vector<int>& planned = {}) {
  for (int slot = 0; slot < kHandSlots; ++slot) {
    s.com_target[size_t(n * 14 + slot)] = slot < int(kinds.size()) ? kinds[size_t(slot)] : -1;
    s.com_target_melds[size_t(n * 14 + slot)] = slot < int(planned.size()) ? planned[size_t(slot)] : 0;
  }
}

// A ready computer: its rigged hand (13 tiles, slot 13 empty) is this hand.
void MakeReady(MahjongState& s, int n, const Hand& h) {
  for (int slot = 0; slot < kHandSlots; ++slot) {
    s.com_rigged[size_t(n * 14 + slot)] = h.tiles[size_t(slot)];
    s.com_rigged_melds[size_t(n * 14 + slot)] = h.melds[size_t(slot)];
  }
  s.com_tenpai[size_t(n)] = 1;
}

MahjongState FourPlayers() {
  MahjongState s;
  s.players = 4;
  s.com_discards.fill(-1);
  s.my_discards.fill(-1);
  s.my_tiles.fill(kEmptySlot);
  s.com_wind = {1, 2, 3};
  return s;
}

// --- draws -------------------------------------------------------------------------------

TEST(ComDraw, AReadyComputerWithFullBadLuckNeverLooksFurther) {
  MahjongState s = FourPlayers();
  MakeReady(s, 0, MakeHand("", "123m456m789p123s5s"));
  s.com_unluck[0] = 100;
  s.com_luck[0] = 100;
  SeedRandom(4);
  BuildWall(4);
  for (int k = 0; k < 40; ++k) {
    int next = Wall().next;
    uint32_t want = StateAfter(1);
    int32_t front = Wall().tiles[size_t(next)];
    EXPECT_EQ(ComDraw(s, 0), front);
    EXPECT_EQ(RandomState(), want);
    EXPECT_EQ(Wall().next, next + 1);
  }
}

TEST(ComDraw, TheLuckyDrawKeepsTheBestWinningTileOfFour) {
  MahjongState s = FourPlayers();
  s.self_draw = 1;
  MakeReady(s, 0, MakeHand("", "123m456m789p123s5s"));
  s.com_luck[0] = 100;  // r mod 400 never exceeds 400
  LayWall({310, 320, 251, 330, 340, 350});
  SeedRandom(1);
  EXPECT_EQ(ComLuckyDraw(s, 0), 251);
  EXPECT_EQ(Wall().next, 1);
  // The hand is the rigged one again, its slot 13 empty.
  EXPECT_EQ(s.com_tiles[13], kEmptySlot);
  EXPECT_EQ(s.com_tiles[0], s.com_rigged[0]);
  for (int32_t id : {310, 320, 330}) EXPECT_TRUE(IsUndrawn(id));
  // No winner among the four: all go back and one more plain draw follows.
  LayWall({310, 320, 330, 340, 350, 360});
  SeedRandom(1);
  int32_t got = ComLuckyDraw(s, 0);
  EXPECT_EQ(Wall().next, 1);
  EXPECT_EQ(got, Wall().tiles[0]);
}

TEST(ComDraw, LuckZeroStillWinsWhenTheNumberIsAMultipleOf400) {
  MahjongState s = FourPlayers();
  s.self_draw = 1;
  MakeReady(s, 0, MakeHand("", "123m456m789p123s5s"));
  // A seed whose first number takes the lucky path (unluck 0) and whose
  // second is a multiple of 400 (luck 0).
  uint32_t seed = 1;
  for (;; ++seed) {
    SeedRandom(seed);
    int a = Rand(), b = Rand();
    if (a % 400 > 0 && b % 400 == 0) break;
  }
  LayWall({310, 320, 330, 251, 340, 350});
  SeedRandom(seed);
  EXPECT_EQ(ComDraw(s, 0), 251);
  // Any other second number is a plain draw.
  LayWall({310, 320, 330, 251, 340, 350});
  SeedRandom(seed + 1);
  if (Rand() % 400 > 0 && Rand() % 400 != 0) {
    SeedRandom(seed + 1);
    EXPECT_EQ(ComDraw(s, 0), 310);
  }
}

TEST(ComDraw, AComputerNotReadyKeepsTheTileItsTargetNeedsLeast) {
  MahjongState s = FourPlayers();
  SetTarget(s, 0, Kinds("11123456789995m"));
  LayWall({50, 60, 311, 70, 80});
  SeedRandom(2);
  uint32_t want = StateAfter(4 + 3);  // four ratings, three returns
  EXPECT_EQ(ComDraw(s, 0), 311);
  EXPECT_EQ(RandomState(), want);
  EXPECT_EQ(Wall().next, 1);
  for (int32_t id : {50, 60, 70, 80}) EXPECT_TRUE(IsUndrawn(id));
  // Three players: a 1 or 9 of characters rates 15 x its count - 3 only, so
  // one the target lacks is kept over an honour it holds.
  s.players = 3;
  SetTarget(s, 0, Kinds("11122233344455z"));
  LayWall({90, 351, 352, 353, 150});
  SeedRandom(2);
  EXPECT_EQ(ComDraw(s, 0), 90);
  // The last three discards count against their kinds too.
  s.players = 4;
  SetTarget(s, 0, Kinds("11123456789995m"));
  s.com_discards[0] = 311;
  s.com_discards[1] = 321;
  s.com_discards[2] = 331;
  s.com_discards[3] = 341;
  LayWall({312, 342, 313, 343});
  SeedRandom(2);
  EXPECT_EQ(KindOf(ComDraw(s, 0)), 31);  // East dropped out of the last three
}

TEST(ComDraw, RandomDiscardsFavourEarlySlotsLessAsTheRiverGrows) {
  MahjongState s = FourPlayers();
  const struct {
    int discards, percent_slot;
  } rows[] = {{0, 100}, {3, 100}, {5, 70}, {10, 55}, {15, 40}, {25, 30}};
  SeedRandom(31);
  for (const auto& r : rows) {
    for (int k = 0; k < 40; ++k) s.com_discards[size_t(40 + k)] = k < r.discards ? 110 : -1;
    int slots = 0;
    for (int k = 0; k < 4000; ++k) {
      int got = ComRandomDiscard(s, 1);
      ASSERT_TRUE(got >= 0 && got <= 13);
      slots += got < 13;
    }
    EXPECT_NEAR(slots / 40.0, r.percent_slot, 3.0) << r.discards << " discards";
  }
}

// --- rigging the target ----------------------------------------------------------------------

class ComBuiltins : public vmtest::VmTest {
 protected:
  void Start(int players, uint32_t seed) {
    DeclareFreshGame(players);
    Wall() = MahjongWall{};
    SeedRandom(seed);
    CallMahjong("mahjong_build_wall");
  }
  void Target(int n, const char* tiles, const std::vector<int>& planned = {}) {
    std::vector<int> kinds = Kinds(tiles);
    for (int s = 0; s < 14; ++s) {
      SetVarElem("@M_com_end#@GLOBAL", n * 14 + s, kinds[size_t(s)]);
      SetVarElem("@M_com_endnaki#@GLOBAL", n * 14 + s, s < int(planned.size()) ? planned[size_t(s)] : 0);
    }
  }
  std::vector<int32_t> Row(const char* name, int n) {
    std::vector<int32_t> v;
    for (int s = 0; s < 14; ++s) v.push_back(VarElem(name, n * 14 + s));
    return v;
  }
  static std::vector<int> SortedKinds(std::vector<int32_t> ids) {
    std::vector<int> k;
    for (int32_t id : ids)
      if (id != kEmptySlot) k.push_back(KindOf(id));
    std::sort(k.begin(), k.end());
    return k;
  }
};

TEST_F(ComBuiltins, ADiscardRigsAReadyHandOutOfTheWall) {
  for (int code : {1, 6, 62}) {
    SCOPED_TRACE(code);
    Start(4, 21);
    SetVarArray("@com_lvl#@GLOBAL", {code});
    Target(0, "11m123m456p789p234s");
    std::vector<int> target = Kinds("11m123m456p789p234s");
    std::sort(target.begin(), target.end());
    EXPECT_EQ(CallMahjong("mahjong_com_discard", {0, 311}), 1);
    std::vector<int32_t> rigged = Row("@M_com_end2#@GLOBAL", 0);
    EXPECT_EQ(rigged[13], kEmptySlot);
    EXPECT_EQ(Row("@M_com_pre_te#@GLOBAL", 0), rigged);
    std::vector<int> held = SortedKinds(rigged);
    ASSERT_EQ(held.size(), 13u);
    EXPECT_TRUE(std::includes(target.begin(), target.end(), held.begin(), held.end()));
    // Thirteen of the target's tiles are out of the wall, the fourteenth back in it.
    EXPECT_EQ(CountUndrawn(), 136 - 13);
    for (int32_t id : rigged) {
      if (id != kEmptySlot) {
        EXPECT_FALSE(IsUndrawn(id));
      }
    }
    SetVarElem("@M_com_is_tenpai#@GLOBAL", 0, 1);
    EXPECT_GT(CallMahjong("mahjong_count_waits", {0}), 0);
    // Rigging again gives the first tiles back: nothing is lost or doubled.
    EXPECT_EQ(CallMahjong("mahjong_com_discard", {0, 311}), 1);
    EXPECT_EQ(CountUndrawn(), 136 - 13);
    EXPECT_EQ(CallMahjong("mahjong_com_rig_hand", {0}), 1);
    EXPECT_EQ(CountUndrawn(), 136 - 14);
    EXPECT_EQ(SortedKinds(Row("@M_com_pre_te#@GLOBAL", 0)), target);
    vmtest::ResetVm();
  }
}

TEST_F(ComBuiltins, ATargetTheWallCanNoLongerGiveIsNotRigged) {
  Start(4, 22);
  Target(0, "11m123m456p789p234s");
  for (int k = 0; k < 4; ++k) CallMahjong("mahjong_take_kind", {1});  // every 1m: three are wanted
  int undrawn = CountUndrawn();
  EXPECT_EQ(CallMahjong("mahjong_com_discard", {0, 311}), 0);
  EXPECT_EQ(CallMahjong("mahjong_com_rig_hand", {0}), 0);
  EXPECT_EQ(CountUndrawn(), undrawn);
  EXPECT_EQ(Row("@M_com_end2#@GLOBAL", 0), std::vector<int32_t>(14, 0));
}

TEST_F(ComBuiltins, RestoringTheHandFromTargetOrRiggedHand) {
  Start(3, 23);
  Target(1, "11m123p456p789p234s");
  SetVarArray("@M_com_naki_flag#@GLOBAL", {4, 4, 4}, 14);
  SetVarArray("@M_com_pre_te#@GLOBAL", {10, 11, 12}, 14);
  CallMahjong("mahjong_com_restore_hand", {1});
  std::vector<int32_t> hand = Row("@M_com_pre_te#@GLOBAL", 1);
  EXPECT_EQ(std::vector<int32_t>(hand.begin(), hand.begin() + 5), (std::vector<int32_t>{10, 11, 12, 120, 130}));
  EXPECT_EQ(hand[13], 240);
  // A ready computer's hand is its rigged hand, meld flags too.
  SetVarArray("@M_com_end2#@GLOBAL", {10, 11, 12, 111, 121}, 14);
  SetVarArray("@M_com_endnaki2#@GLOBAL", {4, 4, 4, 0, 0}, 14);
  SetVarElem("@M_com_is_tenpai#@GLOBAL", 1, 1);
  CallMahjong("mahjong_com_restore_hand", {1});
  EXPECT_EQ(Row("@M_com_pre_te#@GLOBAL", 1), Row("@M_com_end2#@GLOBAL", 1));
}

// --- calls ---------------------------------------------------------------------------------

TEST_F(ComBuiltins, APonTakesItsTilesFromTheWallAndMovesTheTargetSet) {
  const struct {
    int players, caller, discarder, slot;
  } rows[] = {{4, 1, 3, 1}, {4, 0, 3, 0}, {4, 0, 1, 2}, {4, 2, 1, 0}, {3, 0, 1, 2}, {3, 1, 3, 2}, {2, 0, 3, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.players << " players, computer " << r.caller << " on " << r.discarder);
    Start(r.players, 24);
    int n = r.caller;
    Target(n, "11s123p555s789p234s", {0, 0, 1, 2, 3, 4, 4, 4, 1, 2, 3, 1, 2, 3});
    SetVarElem("@M_com_do_naki#@GLOBAL", n, 1);
    int32_t discard = CallMahjong("mahjong_take_kind", {25});
    SetVarInt("@M_last_sute@GLOBAL", discard);
    SetVarInt("@M_last_sute_pl@GLOBAL", r.discarder);
    int undrawn = CountUndrawn();
    EXPECT_EQ(CallMahjong("mahjong_com_pon", {n}), 1);
    std::vector<int32_t> hand = Row("@M_com_pre_te#@GLOBAL", n), melds = Row("@M_com_naki_flag#@GLOBAL", n);
    EXPECT_EQ(hand[0], discard);
    EXPECT_EQ(KindOf(hand[1]), 25);
    EXPECT_EQ(KindOf(hand[2]), 25);
    EXPECT_EQ(std::vector<int32_t>(melds.begin(), melds.begin() + 4), (std::vector<int32_t>{4, 4, 4, 0}));
    std::vector<int32_t> claimed = Row("@M_com_naki_flag2#@GLOBAL", n);
    for (int s = 0; s < 3; ++s) EXPECT_EQ(claimed[size_t(s)], s == r.slot ? 1 : 0) << s;
    EXPECT_EQ(CountUndrawn(), undrawn - 2);
    // The target's pung now leads, the sets before it moved up.
    EXPECT_EQ(Row("@M_com_end#@GLOBAL", n),
              (std::vector<int32_t>{25, 25, 25, 21, 21, 11, 12, 13, 17, 18, 19, 22, 23, 24}));
    EXPECT_EQ(Row("@M_com_endnaki#@GLOBAL", n), (std::vector<int32_t>{4, 4, 4, 0, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    std::vector<int32_t> rigged = Row("@M_com_end2#@GLOBAL", n);
    EXPECT_EQ(std::vector<int32_t>(rigged.begin(), rigged.begin() + 3), std::vector<int32_t>(hand.begin(), hand.begin() + 3));
    vmtest::ResetVm();
  }
}

TEST_F(ComBuiltins, NoPonWithoutAPlanACallFlagOrTiles) {
  const struct {
    const char* what;
    int tenpai, do_naki, own_discard, kind;
  } rows[] = {
      {"ready", 1, 1, 0, 25}, {"no calls", 0, 0, 0, 25}, {"own discard of the kind", 0, 1, 1, 25},
      {"not a planned pung", 0, 1, 0, 12},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(4, 25);
    Target(0, "11s123p555s789p234s", {0, 0, 1, 2, 3, 4, 4, 4, 1, 2, 3, 1, 2, 3});
    SetVarElem("@M_com_do_naki#@GLOBAL", 0, r.do_naki);
    SetVarElem("@M_com_is_tenpai#@GLOBAL", 0, r.tenpai);
    if (r.own_discard) SetVarElem("@M_com_sute#@GLOBAL", 0, r.kind * 10 + 3);
    SetVarInt("@M_last_sute@GLOBAL", CallMahjong("mahjong_take_kind", {r.kind}));
    SetVarInt("@M_last_sute_pl@GLOBAL", 3);
    std::vector<int32_t> before = Row("@M_com_end#@GLOBAL", 0);
    EXPECT_EQ(CallMahjong("mahjong_com_pon", {0}), 0);
    EXPECT_EQ(Row("@M_com_end#@GLOBAL", 0), before);
    EXPECT_EQ(VarElem("@M_com_naki_flag#@GLOBAL", 0), 0);
    vmtest::ResetVm();
  }
  // Fewer than two left of the kind for a computer without priority.
  Start(4, 26);
  Target(1, "11s123p555s789p234s", {0, 0, 1, 2, 3, 4, 4, 4, 1, 2, 3, 1, 2, 3});
  SetVarElem("@M_com_do_naki#@GLOBAL", 1, 1);
  SetVarInt("@M_last_sute@GLOBAL", CallMahjong("mahjong_take_kind", {25}));
  CallMahjong("mahjong_take_kind", {25});
  CallMahjong("mahjong_take_kind", {25});
  EXPECT_EQ(CallMahjong("mahjong_com_pon", {1}), 0);
}

TEST_F(ComBuiltins, TheFourthMeldSetsTheProgressTo15) {
  Start(4, 27);
  Target(0, "111s222s333s555s77s", {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0, 0});
  SetVarArray("@M_com_naki_flag#@GLOBAL", {4, 4, 4, 4, 4, 4, 4, 4, 4});
  SetVarElem("@M_com_do_naki#@GLOBAL", 0, 1);
  SetVarElem("@M_com_te_susunda#@GLOBAL", 0, 3);
  SetVarInt("@M_last_sute@GLOBAL", CallMahjong("mahjong_take_kind", {25}));
  EXPECT_EQ(CallMahjong("mahjong_com_pon", {0}), 1);
  EXPECT_EQ(VarElem("@M_com_te_susunda#@GLOBAL", 0), 15);
  // With four melds no more calls.
  SetVarInt("@M_last_sute@GLOBAL", CallMahjong("mahjong_take_kind", {27}));
  EXPECT_EQ(CallMahjong("mahjong_com_pon", {0}), 0);
}

// The progress is the scripts' int: raised at the end of the range it wraps.
TEST_F(ComBuiltins, ProgressAtTheEndOfTheIntRangeWraps) {
  int wrapped = 0;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    for (const char* call : {"mahjong_com_pon", "mahjong_com_chi"}) {
      SCOPED_TRACE(testing::Message() << call << ", seed " << seed);
      Start(4, seed);
      Target(0, "11s123p555s789p234s", {0, 0, 1, 2, 3, 4, 4, 4, 1, 2, 3, 1, 2, 3});
      SetVarElem("@M_com_do_naki#@GLOBAL", 0, 1);
      SetVarElem("@M_com_te_susunda#@GLOBAL", 0, INT_MAX);
      SetVarInt("@M_last_sute@GLOBAL", CallMahjong("mahjong_take_kind", {std::string(call) == "mahjong_com_pon" ? 25 : 12}));
      CallMahjong(call, {0});
      int32_t progress = VarElem("@M_com_te_susunda#@GLOBAL", 0);
      EXPECT_TRUE(progress == INT_MAX || progress == INT_MIN) << progress;
      wrapped += progress == INT_MIN;
      vmtest::ResetVm();
    }
  }
  EXPECT_GT(wrapped, 1);
}

TEST_F(ComBuiltins, AChiPrefersTheChowThatHasTheDiscardInTheMiddle) {
  int called = 0;
  for (uint32_t seed = 1; seed <= 20 && !called; ++seed) {
    Start(4, seed);
    // 4m starts the chow at slot 2 and is the middle of the one at slot 5.
    Target(1, "11s456m345m789p234s", {0, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3});
    SetVarElem("@M_com_do_naki#@GLOBAL", 1, 2);
    int32_t discard = CallMahjong("mahjong_take_kind", {4});
    SetVarInt("@M_last_sute@GLOBAL", discard);
    SetVarInt("@M_last_sute_pl@GLOBAL", 0);
    if (!CallMahjong("mahjong_com_chi", {1})) {
      vmtest::ResetVm();
      continue;
    }
    called = 1;
    std::vector<int32_t> hand = Row("@M_com_pre_te#@GLOBAL", 1);
    EXPECT_EQ(std::vector<int>({KindOf(hand[0]), KindOf(hand[1]), KindOf(hand[2])}), (std::vector<int>{3, 4, 5}));
    EXPECT_EQ(hand[1], discard);
    EXPECT_EQ(Row("@M_com_naki_flag2#@GLOBAL", 1)[1], 1);
    EXPECT_EQ(Row("@M_com_naki_flag#@GLOBAL", 1)[2], 3);
    EXPECT_EQ(Row("@M_com_end#@GLOBAL", 1)[5], 4);  // the other chow moved behind it
    EXPECT_EQ(Row("@M_com_end2#@GLOBAL", 1), Row("@M_com_pre_te#@GLOBAL", 1));
  }
  EXPECT_TRUE(called);
}

// --- the player's draw ---------------------------------------------------------------------

TEST(PlayerDraw, LuckPicksTheBestOfFiveAndBadLuckTheWorst) {
  MahjongState s = FourPlayers();
  Hand h = MakeHand("", "123m456m789p123s5s");
  s.my_tiles = h.tiles;
  s.my_wind = 1;
  s.self_draw = 1;
  // No luck: one plain draw after the two numbers of the luck tests.
  LayWall({310, 320, 251, 330, 340, 350});
  SeedRandom(6);
  uint32_t want = StateAfter(2);
  EXPECT_EQ(PlayerDraw(s), 310);
  EXPECT_EQ(RandomState(), want);
  // Luck 115: always the best of five, a winning tile first of all.
  s.my_luck = 115;
  LayWall({310, 320, 330, 340, 251, 350});
  EXPECT_EQ(PlayerDraw(s), 251);
  EXPECT_EQ(Wall().next, 1);
  EXPECT_EQ(s.my_tiles[13], kEmptySlot);
  // Bad luck 115: the least useful, here the honour the hand lacks.
  s.my_luck = 0;
  s.my_unluck = 115;
  LayWall({30, 60, 251, 371, 170});
  EXPECT_EQ(PlayerDraw(s), 371);
  for (int32_t id : {30, 60, 251, 170}) EXPECT_TRUE(IsUndrawn(id));
}

TEST(PlayerDraw, RatingsOfTilesForTheHand) {
  MahjongState s = FourPlayers();
  s.my_tiles = MakeHand("", "13m5p1z9s2z3z4z5z6z7z1s2s").tiles;
  KindCounts k{};
  for (int32_t id : s.my_tiles)
    if (id >= 1 && id <= 379) ++k[size_t(KindOf(id))];
  const struct {
    int32_t id;
    int rating;
  } rows[] = {
      {20, 2 * 1 + 2 * 1 + 5 + 2},  // 2m: between the 1m and 3m held, odd ranks 1 and 3 held
      {311, 5 * 1 + 10},            // 1z: held once, ten terminal and honour kinds held
      {180, 1 + 1},                 // 8p: the 5p three below, odd rank 5 held
  };
  for (const auto& r : rows) EXPECT_EQ(RateDrawCandidate(s, r.id, k), r.rating) << r.id;
  EXPECT_EQ(s.my_tiles[13], kEmptySlot);
}

// --- dora steering -------------------------------------------------------------------------------

TEST(DoraSteering, TheLevelCodesPickAComputerAndItsNumberOfCandidates) {
  const struct {
    int players;
    std::vector<int32_t> codes;
    int returns;  // numbers for the returned candidates, one per candidate
  } rows[] = {
      {3, {41, 24, 0}, 6}, {3, {73, 96, 0}, 4}, {3, {1, 2, 0}, 0}, {3, {0, 0, 90}, 0},  // computer 2 absent
      {2, {96, 0, 0}, 10}, {3, {24, 41, 0}, 4},
  };
  for (const auto& r : rows) {
    MahjongState s = FourPlayers();
    s.players = r.players;
    for (int n = 0; n < 3; ++n) s.com_level[size_t(n)] = r.codes[size_t(n)];
    SeedRandom(8);
    BuildWall(r.players);
    uint32_t want = StateAfter(r.returns);
    int32_t front = Wall().tiles[0];
    int32_t got = DrawDoraIndicator(s);
    EXPECT_EQ(RandomState(), want) << r.codes[0] << ", " << r.codes[1];
    EXPECT_EQ(Wall().next, 1);
    if (r.returns == 0) {
      EXPECT_EQ(got, front);
    }
  }
}

TEST(DoraSteering, MostOrFewestDoraForTheTarget) {
  MahjongState s = FourPlayers();
  s.players = 3;
  SetTarget(s, 0, Kinds("55556666777788m"));
  s.com_level[0] = 65;  // nine candidates, most dora
  // Indicators: 1z points to 2z (none of the target), 4m to 5m and 5m to 6m
  // (four each), the dragons to dragons (none). The first candidate with
  // more than the indicator replaces it, and nothing beats four after it.
  LayWall({311, 40, 51, 371, 372, 373, 361, 362, 363, 351, 352});
  SeedRandom(10);
  EXPECT_EQ(DrawDoraIndicator(s), 40);
  EXPECT_TRUE(IsUndrawn(311));
  s.com_level[0] = 82;  // four candidates, fewest
  LayWall({40, 311, 51, 61, 190, 371});
  SeedRandom(10);
  EXPECT_EQ(DrawDoraIndicator(s), 311);
  // The successor table wraps: a 9m points to the 1m.
  SetTarget(s, 0, Kinds("11112222333344m"));
  s.com_level[0] = 73;
  LayWall({311, 90, 320, 330, 340});
  SeedRandom(10);
  EXPECT_EQ(DrawDoraIndicator(s), 90);
}

}  // namespace
}  // namespace mjtest
