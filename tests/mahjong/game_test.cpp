// Whole games played through the builtins by computer players only (the
// player's seat by a simple rule of the test): every hand ends, the tiles are
// conserved at every step, and every level code's computer reaches its
// target hand in two-, three- and four-player games.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "mahjong/hand_eval.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "tests/mahjong/game_driver.h"
#include "tests/mahjong/game_vars.h"
#include "tests/support/vm_harness.h"

namespace mjtest {
namespace {

class Games : public vmtest::VmTest {};

// The sorted kinds of computer n's row of a variable that holds kinds or
// tile ids; melded slots left out when asked.
std::vector<int> RowKinds(const char* name, int n, bool ids, bool skip_melds) {
  std::vector<int> k;
  for (int s = 0; s < 14; ++s) {
    if (skip_melds && VarElem("@M_com_naki_flag#@GLOBAL", n * 14 + s) != 0) continue;
    int32_t v = VarElem(name, n * 14 + s);
    if (v != 600) k.push_back(ids ? v / 10 : v);
  }
  std::sort(k.begin(), k.end());
  return k;
}

// East rounds of four hands, the deal passing each time, with computers of
// random level codes, strengths and luck; the scores carry over.
TEST_F(Games, FullGamesEndAndConserveEveryTile) {
  std::map<int, int> wins;
  int draws = 0, hands = 0;
  for (int players : {2, 3, 4}) {
    for (uint32_t game = 1; game <= 6; ++game) {
      SCOPED_TRACE(testing::Message() << players << " players, game " << game);
      SeedRandom(game * 1000 + uint32_t(players));
      GameDriver g(players, game);
      std::mt19937 rng(game * 7 + uint32_t(players));
      for (int n = 0; n < players - 1; ++n)
        g.SetComputer(n, {int(rng() % 108), int(rng() % 10), int(rng() % 60), int(rng() % 30)});
      SetVarInt("@M_my_luck@GLOBAL", int(rng() % 40));
      SetVarInt("@M_my_unluck@GLOBAL", int(rng() % 20));
      int first_dealer = int(rng() % 4);
      for (int passes = 0; passes < 4; ++passes) {
        HandOutcome h = g.PlayHand(first_dealer, passes);
        ++hands;
        ASSERT_TRUE(h.conserved);
        if (h.winner < 0) {
          ++draws;
        } else {
          ++wins[h.winner];
          EXPECT_GT(h.total, 0);
          EXPECT_NE(VarElem("@M_yaku_no#@GLOBAL", 0), -1);
          EXPECT_GE(VarInt("@M_yaku_fu_total@GLOBAL"), 20);
        }
      }
    }
  }
  EXPECT_EQ(hands, 72);
  EXPECT_GT(draws, 0);
  int won = 0;
  for (auto [who, n] : wins) won += n;
  EXPECT_GT(won, 20);
  EXPECT_TRUE(vmtest::BoxTexts().empty()) << vmtest::BoxTexts()[0];
}

// Computer 0 plays each level code with priority and full luck; once it is
// ready, its hand is its target less one tile and it waits on that tile.
TEST_F(Games, EveryLevelCodeReachesItsTargetHand) {
  for (int players : {2, 3, 4}) {
    int reached = 0, won_as_target = 0;
    for (int code = 0; code <= 107; ++code) {
      SCOPED_TRACE(testing::Message() << players << " players, code " << code);
      SeedRandom(uint32_t(code * 17 + players));
      GameDriver g(players, uint32_t(code));
      g.SetComputer(0, {code, 1000, 100, 0});
      g.ready_turns = 2;
      for (int n = 1; n < players - 1; ++n) g.SetComputer(n, {1, 0, 0, 0});
      bool ready = false;
      int turns_after = 0;
      // A few rounds of the table after it is ready, for the lucky draws.
      g.stop = [&] { return ready && ++turns_after > 6 * players; };
      g.on_ready = [&](int n) {
        if (n != 0) return;
        ready = true;
        std::vector<int> target = RowKinds("@M_com_end#@GLOBAL", 0, false, true);
        std::vector<int> held = RowKinds("@M_com_end2#@GLOBAL", 0, true, true);
        EXPECT_EQ(held.size() + 1, target.size());
        EXPECT_TRUE(std::includes(target.begin(), target.end(), held.begin(), held.end()));
        std::vector<int> missing;
        std::set_difference(target.begin(), target.end(), held.begin(), held.end(), std::back_inserter(missing));
        EXPECT_GT(CallMahjong("mahjong_count_waits", {0}), 0);
        // The tile the hand gave back is among its waits: the target completes it.
        bool waits_on_missing = false;
        for (int32_t w : GetWaitList(MahjongEvalRecord())) waits_on_missing = waits_on_missing || (missing.size() == 1 && w == missing[0]);
        EXPECT_TRUE(waits_on_missing);
      };
      for (int hand = 0; hand < 8 && !ready; ++hand) {
        HandOutcome h = g.PlayHand(0, hand);
        ASSERT_TRUE(h.conserved);
        if (h.winner == 0) {
          std::vector<int> final_kinds = RowKinds("@M_com_pre_te#@GLOBAL", 0, true, false);
          won_as_target += final_kinds == RowKinds("@M_com_end#@GLOBAL", 0, false, false);
        }
      }
      EXPECT_TRUE(ready);
      reached += ready;
    }
    EXPECT_EQ(reached, 108);
    EXPECT_GT(won_as_target, 25) << players << " players";
  }
}

}  // namespace
}  // namespace mjtest
