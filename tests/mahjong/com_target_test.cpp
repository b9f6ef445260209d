// Target hands: every level code's recipe in every mode, the primitives'
// categories, the fixed patterns, the priority order and the deal with its
// reservations, all on fixed seeds.
#include "mahjong/com_target.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <vector>

#include "mahjong/hand_eval.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "runtime/resources/settings.h"
#include "tests/mahjong/game_vars.h"
#include "tests/support/vm_harness.h"

namespace mjtest {
namespace {

// Empty slots hold kEndOfList, so a total below kHandSlots marks a target that was left
// unfinished.
int Filled(const ComTargetHand& t) {
  return int(std::count_if(t.kinds.begin(), t.kinds.end(), [](int32_t k) { return k != kEndOfList; }));
}

// Whether 14 kinds make a winning hand when held concealed.
bool Wins(const std::array<int32_t, kHandSlots>& kinds) {
  // The kinds are turned into tile ids, kind x 10 plus a copy number: three 1m become 10, 11 and
  // 12. The copy number stops at 3, so a kind used too often still decodes to itself. Meld and
  // claim rows stay zero, which is what makes the hand concealed. The kinds index an array here,
  // so an empty slot's -1 must be ruled out before the call.
  HandRow tiles{}, melds{}, claimed{};
  std::array<int, kNumKinds> copy{};
  for (int s = 0; s < kHandSlots; ++s) {
    int k = kinds[size_t(s)];
    tiles[size_t(s)] = k * 10 + std::min(copy[size_t(k)]++, 3);
  }
  HandEvalContext ctx;
  SetEvalHand(ctx, tiles, melds, claimed);
  return CheckWinShape(ctx) != kNoWin;
}

// A complete target: 14 kinds of this game's wall, none more often than the
// wall holds it, its counts left agreeing, planned flags that follow their
// sets, and a winning shape.
::testing::AssertionResult IsSound(const ComTargetHand& t, int players) {
  // The slot check comes first because everything after it uses the kinds as array indexes. A kind
  // with no copies in this game's wall fails here too, for example one that a three-player wall
  // leaves out.
  std::array<int, kNumKinds> used{};
  for (int s = 0; s < kHandSlots; ++s) {
    int k = t.kinds[size_t(s)];
    if (!IsTileKind(k) || TemplateCopies(players, k) == 0)
      return ::testing::AssertionFailure() << "slot " << s << " holds " << k;
    ++used[size_t(k)];
  }
  // Used and left must add up to the wall's copies: with four copies and a pung taken, left has to
  // be 1. The sum alone would accept five used and -1 left, hence the separate test for a negative
  // count.
  for (int k = 0; k < kNumKinds; ++k)
    if (used[size_t(k)] + t.left[size_t(k)] != TemplateCopies(players, k) || t.left[size_t(k)] < 0)
      return ::testing::AssertionFailure() << "kind " << k << " used " << used[size_t(k)] << ", left "
                                           << t.left[size_t(k)];
  // Walks the planned flags: a 0 moves on one slot, a set moves on three. A set can start no later
  // than slot 11, so at slot 12 ok is false at once and the inner loop never reads past the hand.
  // A walk that lands on the second or third flag of a chow fails, since a set must open with kPon
  // or kChiFirst.
  for (int s = 0; s < kHandSlots;) {
    int f = t.planned[size_t(s)];
    if (f == 0) {
      ++s;
      continue;
    }
    bool ok = s + 2 < kHandSlots;
    for (int j = 0; j < 3 && ok; ++j) {
      int k = t.kinds[size_t(s + j)], want = f == kPon ? t.kinds[size_t(s)] : t.kinds[size_t(s)] + j;
      ok = k == want && t.planned[size_t(s + j)] == (f == kPon ? kPon : kChiFirst + j);
    }
    if (!ok || (f != kPon && f != kChiFirst)) return ::testing::AssertionFailure() << "a set breaks at slot " << s;
    s += 3;
  }
  if (!Wins(t.kinds)) return ::testing::AssertionFailure() << "no winning shape";
  return ::testing::AssertionSuccess();
}

TEST(ComTarget, TheRecipeTableReads) {
  EXPECT_TRUE(ComRecipeTableIsWellFormed());
  ComTargetHand t = EmptyTarget(4);
  // The refused notations must leave the target untouched: the same t is filled afterwards and
  // then holds exactly five tiles. Both sides of the coin are pairs, so the count is 2 + 3
  // whichever one is picked.
  EXPECT_FALSE(BuildTargetFrom(t, {}, "P9"));
  EXPECT_FALSE(BuildTargetFrom(t, {}, "mod3{P0|P1}"));
  EXPECT_FALSE(BuildTargetFrom(t, {}, "KU:38:R"));
  EXPECT_TRUE(BuildTargetFrom(t, {}, "coin{P0|P1} U0"));
  EXPECT_EQ(Filled(t), 5);
}

TEST(ComTarget, EveryLevelCodeBuildsASoundTargetInEveryMode) {
  for (int players : {2, 3, 4}) {
    for (int code = -1; code <= 107; ++code) {
      for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(testing::Message() << players << " players, code " << code << ", seed " << seed);
        // Each combination gets its own seed, so a failure can be repeated alone from the trace.
        // The arithmetic is unsigned, so code -1 wraps in a defined way.
        SeedRandom(seed * 7919u + uint32_t(code) * 31u + uint32_t(players));
        TargetSituation at{players, int(seed % 4), seed % 3 == 0};
        ComTargetHand own = EmptyTarget(players);
        ComHandRecipe(own, at, code);
        ComTargetHand dealt = EmptyTarget(players);
        ChooseComRecipe(dealt, at, code);
        // Both entry points are held to the same rules. Code 104 is skipped only when its target
        // is short; a full one is still checked.
        for (const ComTargetHand* t : {&own, &dealt}) {
          // Only the terminal chows of code 104 may give up, after 100 tries.
          if (code == 104 && Filled(*t) < kHandSlots) continue;
          ASSERT_TRUE(IsSound(*t, players));
          EXPECT_TRUE(t->riichi == 0 || t->riichi == 1);
          EXPECT_TRUE(t->call == 0 || t->call == 1);
        }
      }
    }
  }
}

TEST(ComTarget, PrimitiveCategories) {
  // A pung of category 7 is computer 0's seat wind, whoever it is built for.
  ComTargetHand t = EmptyTarget(4);
  ASSERT_TRUE(BuildTargetFrom(t, {4, 2, false}, "U7"));
  // The -1 in the fourth slot shows that nothing was written beyond the one pung.
  EXPECT_EQ(std::vector<int32_t>(t.kinds.begin(), t.kinds.begin() + 4), (std::vector<int32_t>{33, 33, 33, -1}));
  EXPECT_EQ(t.planned[0], kPon);
  // With fewer than three of that wind left it is an honour pung.
  t = EmptyTarget(4);
  t.left[33] = 2;
  ASSERT_TRUE(BuildTargetFrom(t, {4, 2, false}, "U7"));
  EXPECT_TRUE(IsHonour(t.kinds[0]) && t.kinds[0] != 33);
  // Three players: category 2 is any kind, and no pair or pung is of North.
  SeedRandom(3);
  std::map<int, int> suits;
  for (int k = 0; k < 300; ++k) {
    t = EmptyTarget(3);
    ASSERT_TRUE(BuildTargetFrom(t, {3, 0, true}, "P2 U2 C2 U0"));
    // The notation fills 2 + 3 + 3 + 3 = 11 slots, so a tile in slot 10 shows that all four parts
    // were placed.
    ASSERT_TRUE(IsTileKind(t.kinds[0]) && IsTileKind(t.kinds[10]));
    for (int s : {0, 2, 11}) EXPECT_NE(t.kinds[size_t(s)], 34);
    // Kinds 2 to 8 are the middle characters, which a three-player target must not contain. The -1
    // of the empty slots passes this test.
    for (int32_t kind : t.kinds) EXPECT_FALSE(kind >= 2 && kind <= 8) << kind;
    ++suits[SuitOf(t.kinds[0])];
  }
  // Over 300 builds the pair has to turn up in all three suits and among the honours.
  EXPECT_EQ(suits.size(), 4u);
  // Categories by kind: simples, circles, dragons, terminals and honours.
  const struct {
    // The digit means something different for each letter: 6 is terminals and honours for a pair,
    // dragons for a pung, and chows with a terminal for C. A chow is judged by its first tile, so
    // C1 allows starts 2 to 6 (6-7-8 is the last without a 9) and C6 allows only 1 and 7.
    const char* notation;
    bool (*ok)(int);
  } rows[] = {
      {"P1", IsSimple},  {"U1", IsSimple},
      {"P3", [](int k) { return SuitOf(k) == 1 && IsSuited(k); }},
      {"C4", [](int k) { return SuitOf(k) == 2 && IsSuited(k); }},
      {"P7", IsDragon}, {"U6", IsDragon}, {"P6", IsTerminalOrHonour}, {"U8", IsTerminalOrHonour},
      {"U5", IsHonour}, {"C1", [](int k) { return RankOf(k) >= 2 && RankOf(k) <= 6; }},
      {"C6", [](int k) { return RankOf(k) == 1 || RankOf(k) == 7; }},
  };
  for (const auto& r : rows) {
    for (int k = 0; k < 50; ++k) {
      t = EmptyTarget(4);
      ASSERT_TRUE(BuildTargetFrom(t, {4, 0, true}, r.notation));
      EXPECT_TRUE(r.ok(t.kinds[0])) << r.notation << " gave " << t.kinds[0];
    }
  }
  // A chow of honours never fits: after 99 tries any chow is taken.
  t = EmptyTarget(4);
  ASSERT_TRUE(BuildTargetFrom(t, {4, 0, true}, "C5"));
  EXPECT_TRUE(IsSuited(t.kinds[0]));
  EXPECT_EQ(t.planned[1], kChiSecond);
}

TEST(ComTarget, FixedPatterns) {
  SeedRandom(77);
  int triplets = 0;
  for (int k = 0; k < 200; ++k) {
    ComTargetHand t = EmptyTarget(4);
    ComHandRecipe(t, {}, 27);
    // The first thirteen slots follow the table's own order, and slot 13 holds the tile that makes
    // the pair.
    EXPECT_TRUE(std::equal(std::begin(kOrphanKinds), std::end(kOrphanKinds), t.kinds.begin()));
    EXPECT_TRUE(IsTerminalOrHonour(t.kinds[13]));
    EXPECT_EQ(t.riichi, 1);
    EXPECT_EQ(t.call, 0);
    // Seven pairs never repeat a kind.
    t = EmptyTarget(4);
    ComHandRecipe(t, {}, 6);
    std::vector<int32_t> pairs;
    for (int s = 0; s < 14; s += 2) {
      EXPECT_EQ(t.kinds[size_t(s)], t.kinds[size_t(s + 1)]);
      pairs.push_back(t.kinds[size_t(s)]);
    }
    // Sorting brings equal kinds together, so four of a kind counted as two pairs would be found.
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(std::adjacent_find(pairs.begin(), pairs.end()), pairs.end());
    // Code 42: all triplets or seven pairs.
    t = EmptyTarget(4);
    ComHandRecipe(t, {}, 42);
    // Slots 0 and 1 hold the pair, so the first triplet would start at slot 2.
    triplets += t.planned[2] == kPon;
    // Code 59: thirteen orphans without riichi or calls.
    t = EmptyTarget(4);
    ComHandRecipe(t, {}, 59);
    EXPECT_EQ(t.kinds[0], 1);
    EXPECT_EQ(t.riichi + t.call, 0);
    // Code 61 with the pair of the 1 of circles first goes on with any pung.
    t = EmptyTarget(4);
    ComHandRecipe(t, {}, 61);
    // Two of the four 1 of circles in the pair leave too few for a pung of them, so the recipe
    // branches on the pair. The vector (3, 11) is three elements of value 11.
    if (t.kinds[0] == 11 && t.kinds[1] == 11) EXPECT_EQ(t.planned[2], kPon);
    else EXPECT_EQ(std::vector<int32_t>(t.kinds.begin() + 2, t.kinds.begin() + 5), std::vector<int32_t>(3, 11));
  }
  // An even choice gives about 100 of 200. The limits are some four standard deviations away, so
  // they catch a lopsided choice without depending on the exact number sequence.
  EXPECT_GT(triplets, 70);
  EXPECT_LT(triplets, 130);
}

// The result lists computer indexes, not keys, with the largest key first. Equal keys keep the
// lower index ahead: 0, 5, 5 gives 1, 2, 0.
TEST(ComTarget, PriorityOrder) {
  const struct {
    std::vector<int32_t> keys, order;
  } rows[] = {{{1, 3, 2}, {1, 2, 0}}, {{2, 2, 1}, {0, 1, 2}}, {{0, 5, 5}, {1, 2, 0}}, {{4, 0}, {0, 1}}, {{0, 4}, {1, 0}}, {{9}, {0}}};
  for (const auto& r : rows) {
    std::vector<int32_t> order(r.keys.size());
    SortComPriority(r.keys.data(), order.data(), int(r.keys.size()));
    EXPECT_EQ(order, r.order);
  }
}

class Deal : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetSettingsForTests();
  }
  // The wall lives outside the script variables, so it is cleared separately. Seeding comes before
  // the build, so the seed fixes both the wall and the numbers the deal draws next.
  void Start(int players, uint32_t seed) {
    DeclareFreshGame(players);
    Wall() = MahjongWall{};
    SeedRandom(seed);
    CallMahjong("mahjong_build_wall");
  }
};

TEST_F(Deal, TheStrongestKeyGetsPriorityAndItsTargetIsReserved) {
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    Start(4, seed);
    SetVarArray("@com_tuyosa#@GLOBAL", {0, 0, 9});
    SetVarArray("@com_lvl#@GLOBAL", {1, 27, 6});
    // The keys the deal will draw: r mod 4, r mod 4, r mod 40.
    uint32_t state = RandomState();
    // A braced list is evaluated left to right, so the keys match the computers in order. Putting
    // the state back lets the deal draw the same three numbers, which holds only while it draws
    // the keys before anything else.
    int32_t keys[3] = {Rand() % 4, Rand() % 4, Rand() % 40};
    SeedRandom(state);
    int32_t order[3];
    SortComPriority(keys, order, 3);
    CallMahjong("mahjong_deal_com_hands");
    int priority = VarInt("@M_com_yuusen@GLOBAL");
    EXPECT_EQ(priority, order[0]);
    // This check does not go through SortComPriority, so an error there cannot hide itself.
    if (keys[2] > std::max(keys[0], keys[1])) {
      EXPECT_EQ(priority, 2);
    }
    // Exactly the priority target's kinds are reserved.
    std::vector<int> reserved, target;
    // Reserved tiles come out in wall order, so both lists are sorted and compared with their
    // repeats.
    for (int p = 0; p < Wall().size; ++p)
      if (Wall().reserved[size_t(p)]) reserved.push_back(KindOf(Wall().tiles[size_t(p)]));
    for (int s = 0; s < 14; ++s) target.push_back(VarElem("@M_com_end#@GLOBAL", priority * 14 + s));
    std::sort(reserved.begin(), reserved.end());
    std::sort(target.begin(), target.end());
    EXPECT_EQ(reserved, target);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(VarElem("@M_com_is_tenpai#@GLOBAL", n), 0);
  }
}

TEST_F(Deal, KindsAlreadyDrawnGetNoReservation) {
  Start(2, 12);
  for (int k = 0; k < 60; ++k) CallMahjong("mahjong_draw");
  SetVarArray("@com_lvl#@GLOBAL", {27});
  CallMahjong("mahjong_deal_com_hands");
  std::map<int, int> want, got;
  for (int s = 0; s < 14; ++s) ++want[VarElem("@M_com_end#@GLOBAL", s)];
  // Only the undrawn part of the wall counts. A target wanting two of a kind with one left gets
  // one reservation, and a kind that is used up gets none.
  for (int p = Wall().next; p < Wall().size; ++p)
    if (Wall().reserved[size_t(p)]) ++got[KindOf(Wall().tiles[size_t(p)])];
  for (auto [kind, n] : want) EXPECT_EQ(got[kind], std::min(n, CountUndrawnKind(kind))) << kind;
}

TEST_F(Deal, StartingProgressByDifficultyVariantAndCode) {
  const struct {
    int players, difficulty, variant, code, low, high;
  } rows[] = {
      {4, 4, 0, 1, 9, 11}, {4, 0, 0, 1, 4, 6}, {4, 2, 0, 1, 6, 8}, {3, 3, 0, 1, 7, 9},
      {4, 4, 0, 59, 12, 12}, {4, 4, 1, 1, 4, 7}, {2, 4, 0, 1, 4, 6},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.players << " players, difficulty " << r.difficulty << ", variant "
                                    << r.variant << ", code " << r.code);
    // The map is ordered, so its first and last keys are the lowest and highest progress seen.
    // Both ends of the range must occur within the 40 seeds, not merely contain the results.
    std::map<int, int> seen;
    for (uint32_t seed = 1; seed <= 40; ++seed) {
      Start(r.players, seed);
      SetDifficulty(r.difficulty);
      SetVarInt("@InSuv@GLOBAL", r.variant);
      SetVarArray("@com_lvl#@GLOBAL", {r.code, r.code, r.code});
      CallMahjong("mahjong_deal_com_hands");
      for (int n = 0; n < r.players - 1; ++n) ++seen[VarElem("@M_com_te_susunda#@GLOBAL", n)];
      vmtest::ResetVm();
    }
    EXPECT_EQ(seen.begin()->first, r.low);
    EXPECT_EQ(seen.rbegin()->first, r.high);
  }
}

TEST_F(Deal, FlagsAreCopiedAndAbsentComputersLeftAlone) {
  Start(3, 5);
  SetVarArray("@com_lvl#@GLOBAL", {76, 49, 1});
  SetVarArray("@com_tuyosa#@GLOBAL", {-1, INT_MIN});  // a key's range is never below 1
  SetVarArray("@M_com_is_tenpai#@GLOBAL", {1, 1, 1});
  // With three players only computers 0 and 1 take part. Computer 2's row starts at 2 x 14 = 28,
  // and 77 is no tile kind, so a stray write would show.
  for (int s = 0; s < 14; ++s) SetVarElem("@M_com_end#@GLOBAL", 28 + s, 77);
  CallMahjong("mahjong_deal_com_hands");
  EXPECT_TRUE(vmtest::BoxTexts().empty());
  EXPECT_EQ(VarElem("@M_com_do_reach#@GLOBAL", 0), 1);  // code 76: riichi, no calls
  EXPECT_EQ(VarElem("@M_com_do_naki#@GLOBAL", 0), 0);
  EXPECT_EQ(VarElem("@M_com_do_reach#@GLOBAL", 1), 0);  // code 49: calls, no riichi
  EXPECT_EQ(VarElem("@M_com_do_naki#@GLOBAL", 1), 1);
  EXPECT_EQ(VarElem("@M_com_is_tenpai#@GLOBAL", 0), 0);
  EXPECT_EQ(VarElem("@M_com_is_tenpai#@GLOBAL", 1), 0);
  EXPECT_EQ(VarElem("@M_com_is_tenpai#@GLOBAL", 2), 1);
  EXPECT_EQ(VarElem("@M_com_end#@GLOBAL", 28), 77);
  EXPECT_EQ(VarInt("@M_com_yuusen@GLOBAL"), 0);  // both keys 0: the lower index
}

}  // namespace
}  // namespace mjtest
