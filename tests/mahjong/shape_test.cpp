// Winning shapes, waits and the readings of a hand, over hands written as
// tile strings (tests/mahjong/tile_strings.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "mahjong/hand_eval.h"
#include "runtime/resources/random.h"
#include "tests/mahjong/random_hands.h"
#include "tests/mahjong/tile_strings.h"

namespace mjtest {
namespace {

TEST(Tiles, KindsIdsAndTheDoraSuccessor) {
  EXPECT_TRUE(IsTileId(10));
  EXPECT_TRUE(IsTileId(373));
  EXPECT_FALSE(IsTileId(374));
  EXPECT_FALSE(IsTileId(100));  // kind 10 is no tile
  EXPECT_FALSE(IsTileId(14));   // copy 4
  EXPECT_FALSE(IsTileId(600));
  EXPECT_TRUE(IsRedFive(150) && IsRedFive(151) && !IsRedFive(152));
  // Suits wrap from 9 to 1, kinds 31 to 34 and 35 to 37 each form a cycle of their own, and a
  // number that is no tile kind gives 0.
  const int successor[][2] = {{1, 2},   {8, 9},   {9, 1},   {19, 11}, {29, 21}, {31, 32}, {34, 31},
                              {35, 36}, {37, 35}, {0, 0},   {10, 0},  {30, 0},  {38, 0},  {-3, 0}, {99, 0}};
  for (auto [indicator, dora] : successor) EXPECT_EQ(DoraSuccessor(indicator), dora) << indicator;
  // Eleven numbers below 600 and three of 600: the sort covers all 14 slots, so 373 lands at index
  // 10 and the 600s fill 11 to 13.
  HandRow t{600, 35, 600, 11, 373, 10, 600, 150, 12, 13, 14, 15, 16, 17};
  SortTiles(t);
  EXPECT_EQ(t[10], 373);
  EXPECT_EQ(t[11], 600);
  EXPECT_EQ(t[13], 600);
  // Each meld takes three slots, a kan too, so two melds give a meld part of 6 and the seven
  // concealed tiles fill slots 6 to 12.
  Hand h = MakeHand("p111z a2222m", "3456789m", "");
  EXPECT_EQ(MeldPartLength(h.melds), 6);
  EXPECT_TRUE(IsWellFormedHand(h.tiles, h.melds));
  HandRow bad_tile = h.tiles;
  bad_tile[0] = 14;
  EXPECT_FALSE(IsWellFormedHand(bad_tile, h.melds));
  HandRow bad_flag = h.melds;
  bad_flag[13] = 6;
  EXPECT_FALSE(IsWellFormedHand(h.tiles, bad_flag));
}

struct ShapeCase {
  const char* what;
  const char* melds;
  const char* concealed;
  const char* win;
  int shape;
};

// The near misses each break one rule. 89m1p is kinds 8, 9 and 11, with the unused 10 keeping the
// suits apart; 123z is 31, 32, 33, consecutive but honours. In 1111m23m the four copies split into
// 111 and 123, whereas seven pairs refuses four copies as two pairs.
TEST(WinShape, EveryShapeAndTheNearMisses) {
  const ShapeCase cases[] = {
      {"four sets and a pair", "", "123m456p789s111z2z", "2z", kWinFourSets},
      {"seven pairs", "", "1122m3344p5566s7z", "7z", kWinSevenPairs},
      {"thirteen orphans", "", "19m19p19s1234567z", "1m", kWinThirteenOrphans},
      {"four of a kind is not two pairs", "", "1111m2233p4455s6z", "6z", kNoWin},
      {"a kind held four times: triplet and run", "", "1111m23m567p789s1z", "1z", kWinFourSets},
      {"runs stay inside their suit", "", "89m1p123p456p789p1z", "1z", kNoWin},
      {"honours make no runs", "", "123z123m456m789m5z", "5z", kNoWin},
      {"melds stand aside", "p555p c123m", "789s234m1z", "1z", kWinFourSets},
      {"closed kan", "a1111z", "234m567p789s2z", "2z", kWinFourSets},
      {"no shape", "", "123m456p789s1234z", "5z", kNoWin},
  };
  for (const ShapeCase& c : cases) {
    Table t(c.melds, c.concealed, c.win);
    EXPECT_EQ(CheckWinShape(t.ctx), c.shape) << c.what;
  }
}

struct WaitCase {
  const char* what;
  const char* melds;
  const char* concealed;
  const char* waits;
};

TEST(Waits, ListedInKindOrder) {
  const WaitCase cases[] = {
      {"nine gates waits on all nine", "", "1112345678999m", "123456789m"},
      {"two-sided and single together", "", "2345m456p789s111z", "25m"},
      {"thirteen orphans on its missing kind", "", "19m19p19s1123456z", "7z"},
      {"thirteen orphans holding all thirteen", "", "19m19p19s1234567z", "19m19p19s1234567z"},
      {"seven pairs", "", "1122m3344p5566s7z", "7z"},
      // 1m would complete 111 11 234, but a fifth copy is never a wait.
      {"a kind held four times is left out", "p999p p999s", "1111m234m", "4m"},
      // The three East in the pon are not counted: a wait on a fifth copy.
      {"copies in melds are not looked at", "p111z", "1z234m567p789s", "1z"},
      {"no wait", "", "13579m13579p135s", ""},
  };
  for (const WaitCase& c : cases) {
    Table t(c.melds, c.concealed, "");
    int n = ListWaits(t.ctx);
    auto list = GetWaitList(t.ctx);
    std::vector<int> kinds(list.begin(), list.end());
    EXPECT_EQ(KindText(kinds), c.waits) << c.what;
    // The returned count, the length of the list and the -1 right after its last entry must agree.
    EXPECT_EQ(n, int(kinds.size())) << c.what;
    EXPECT_EQ(t.ctx.waits[size_t(n)], -1) << c.what;
  }
}

// The waits are exactly the kinds that, put in slot 13, give a winning
// shape, leaving out kinds already held four times in the concealed tiles.
TEST(Waits, AreTheKindsThatCompleteTheHand) {
  SeedRandom(7);
  for (int i = 0; i < 3000; ++i) {
    // Every third hand is a deal; of the others, odd i has no melds and even i melds each set with
    // chance 1 in 3. A winning hand keeps its winning tile in slot 13 while the waits are listed.
    RandomHand h = i % 3 == 0 ? RandomDeal() : RandomWinningHand(i % 2 ? 0 : 3);
    HandEvalContext ctx;
    SetEvalHand(ctx, h.tiles, h.melds, h.claimed);
    ListWaits(ctx);
    auto list = GetWaitList(ctx);
    std::vector<int> got(list.begin(), list.end());
    std::array<int, kNumKinds> held{};
    for (int s = 0; s < 13; ++s)
      if (h.melds[size_t(s)] == 0) ++held[size_t(KindOf(h.tiles[size_t(s)]))];
    std::vector<int> want;
    for (int k = 1; k <= 37; ++k) {
      if (!IsTileKind(k) || held[size_t(k)] >= 4) continue;
      HandRow trial = h.tiles;
      // The trial tile is copy 0 even if the hand already holds that id, since the shape goes by
      // kinds; a fresh context keeps the results of ListWaits out of the check.
      trial[13] = k * 10;
      HandEvalContext t;
      SetEvalHand(t, trial, h.melds, h.claimed);
      if (CheckWinShape(t) != kNoWin) want.push_back(k);
    }
    ASSERT_EQ(got, want) << i;
    // A winning hand has at most four copies of a kind with slot 13 counted, so the other slots
    // hold three at most and the four-copy rule cannot hide its winning tile.
    if (i % 3 != 0) {
      EXPECT_NE(std::find(got.begin(), got.end(), KindOf(h.tiles[13])), got.end()) << i;
    }
  }
}

TEST(Waits, TheDrawnTileIsSetAsideAndPutBack) {
  Table t("", "1112345678999m", "5z");
  EXPECT_EQ(ListWaits(t.ctx), 9);
  EXPECT_EQ(t.hand.tiles[13], 353);
}

// A reading's sets as "kind/type/origin/fu" words.
std::string Sets(const HandDecomposition& d) {
  std::string out;
  for (size_t i = 0; i < 4; ++i) {
    if (i) out += " ";
    // Whatever is not a run prints as t, kans included: 31t/-2/32 is a closed kan of kind 31 worth
    // 32 fu.
    out += std::to_string(d.set_kind[i]) + (d.set_type[i] == kSetRun ? "r" : "t") + "/" +
           std::to_string(d.set_origin[i]) + "/" + std::to_string(d.set_fu[i]);
  }
  return out;
}

// The entry after the last reading must carry kShapeEnd. The readings are copied out, so a caller
// can keep them whatever happens to the context.
std::vector<HandDecomposition> ReadingsOf(Table& t) {
  CheckWinShape(t.ctx);
  ListDecompositions(t.ctx);
  auto d = Decompositions(t.ctx);
  EXPECT_EQ(t.ctx.work.decomps[d.size()].shape, kShapeEnd);
  return {d.begin(), d.end()};
}

// The hand is the pairs 11 to 77. Taking out 11, 44 or 77 leaves runs: without 11 the rest is 234
// 234 567 567, without 44 it is 123 123 567 567. Without 22 the two 1s would have no run.
TEST(Decompositions, PairsOfOneSuitGiveThreeReadingsAndNoSevenPairs) {
  Table t("", "1122334455667m", "7m");
  auto r = ReadingsOf(t);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].pair_kind, 1);
  EXPECT_EQ(Sets(r[0]), "2r/0/0 2r/0/0 5r/0/0 5r/0/0");
  EXPECT_EQ(r[1].pair_kind, 4);
  EXPECT_EQ(Sets(r[1]), "1r/0/0 1r/0/0 5r/0/0 5r/0/0");
  EXPECT_EQ(r[2].pair_kind, 7);
  EXPECT_EQ(Sets(r[2]), "1r/0/0 1r/0/0 4r/0/0 4r/0/0");
  for (const auto& d : r) EXPECT_EQ(d.shape, kShapeFourSets);
}

TEST(Decompositions, SevenPairsFollowTheFourSetReadings) {
  Table t("", "112233m445566p1z", "1z");
  auto r = ReadingsOf(t);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].shape, kShapeFourSets);
  EXPECT_EQ(r[0].pair_kind, 31);
  EXPECT_EQ(r[1].shape, kShapeSevenPairs);
  EXPECT_TRUE(IsClosedHand(r[1]));
}

TEST(Decompositions, ThirteenOrphansIsOneReading) {
  Table t("", "19m19p19s1234567z", "9s");
  auto r = ReadingsOf(t);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].shape, kShapeThirteenOrphans);
}

// Melds first in slot order with their position among the meld groups,
// then concealed suits by kind (a triplet before its run), then honours.
TEST(Decompositions, MeldsConcealedSetsAndTheirFu) {
  // The origin counts meld groups from 1, and a closed kan takes a place though it shows -2: in
  // a2222m p999s the pon is 2. Concealed sets show 0. A closed kan leaves the hand closed; a chi,
  // pon or open kan opens it. In the last case 1111p23p splits into 111 and 123, the triplet
  // listed first.
  const struct {
    const char* melds;
    const char* concealed;
    const char* win;
    const char* sets;
    bool closed;
  } cases[] = {
      {"c123m p555p k1111z", "789s2z", "2z", "1r/1/0 15t/2/2 31t/3/16 27r/0/0", false},
      {"a1111z", "234m567p789s2z", "2z", "31t/-2/32 2r/0/0 15r/0/0 27r/0/0", true},
      {"a2222m p999s", "111m123p5z", "5z", "2t/-2/16 29t/2/4 1t/0/8 11r/0/0", false},
      {"k9999m", "1111p23p234s7z", "7z", "9t/1/16 11t/0/8 11r/0/0 22r/0/0", false},
  };
  for (const auto& c : cases) {
    Table t(c.melds, c.concealed, c.win);
    auto r = ReadingsOf(t);
    ASSERT_EQ(r.size(), 1u) << c.melds;
    EXPECT_EQ(Sets(r[0]), c.sets) << c.melds;
    EXPECT_EQ(IsClosedHand(r[0]), c.closed) << c.melds;
  }
}

// An empty slot or a stray id ends the count; nothing reads outside the tables.
TEST(Decompositions, StrayIdsStayInsideTheTables) {
  HandRow tiles{-7, 999, 100, 600, 385, 12, 13, 14, 15, 16, 17, 18, 19, 0};
  HandRow melds{1, 4, 5, -1, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  HandRow claimed{};
  HandEvalContext ctx;
  SetEvalHand(ctx, tiles, melds, claimed);
  CheckWinShape(ctx);
  ListDecompositions(ctx);
  ListWaits(ctx);
  // Only the score is asserted for these rows; the calls before it just have to return.
  EXPECT_EQ(EvaluateHand(ctx), 0);
  HandEvalContext empty;
  EXPECT_EQ(CheckWinShape(empty), kNoWin);
  EXPECT_EQ(ListWaits(empty), 0);
  EXPECT_EQ(EvaluateHand(empty), 0);
}

}  // namespace
}  // namespace mjtest
