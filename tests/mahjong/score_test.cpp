// Points from fu and han, and the choice among the readings of a hand.
// Amounts are in units of 100 points. Rows marked "engine" pin this engine's
// own rule where common riichi rules differ; the others agree with the
// common score tables.
#include <gtest/gtest.h>

#include <cstdio>

#include "mahjong/hand_eval.h"

namespace {

// A record holding readings of the given fu and han.
struct Readings {
  HandEvalContext ctx;
  explicit Readings(std::initializer_list<std::pair<int, int>> fu_han, int seat = 1) {
    ctx.seat_wind = seat;
    int n = 0;
    for (auto [fu, han] : fu_han) {
      HandDecomposition& d = ctx.work.decomps[size_t(n)];
      d = HandDecomposition{};
      d.shape = kShapeFourSets;
      d.fu = fu;
      d.han = han;
      std::snprintf(ctx.work.saved[size_t(n)][0].name, 64, "reading %d", n);
      ++n;
    }
    ctx.work.decomp_count = n;
  }
};

struct ScoreCase {
  const char* what;
  int fu, han;
  bool dealer;
  int total, first, second;  // first: the dealer's (or everyone's) self-draw share
  int rounded_fu;
};

TEST(Score, Table) {
  const ScoreCase cases[] = {
      {"30 fu 1 han", 30, 1, false, 10, 5, 3, 30},
      {"20 fu 2 han: pinfu and self-draw", 20, 2, false, 13, 7, 4, 20},  // engine: the total of a self-draw
      {"seven pairs keep 25 fu", 25, 2, false, 16, 8, 4, 25},
      {"22 fu rounds up", 22, 1, false, 10, 5, 3, 30},
      {"32 fu rounds up", 32, 1, false, 13, 7, 4, 40},
      {"30 fu 3 han", 30, 3, false, 39, 20, 10, 30},
      {"30 fu 4 han", 30, 4, false, 77, 39, 20, 30},
      {"40 fu 4 han is a limit", 40, 4, false, 80, 40, 20, 40},
      {"5 han", 30, 5, false, 80, 40, 20, 30},
      {"6 han", 30, 6, false, 120, 60, 30, 30},
      {"8 han", 30, 8, false, 160, 80, 40, 30},
      {"11 han", 30, 11, false, 240, 120, 60, 30},
      {"13 han", 30, 13, false, 320, 160, 80, 30},
      {"a limit hand", 30, 100, false, 320, 160, 80, 30},
      {"a double limit hand", 30, 200, false, 640, 320, 160, 30},
      {"a triple limit hand", 30, 300, false, 960, 480, 240, 30},
      {"dealer 30 fu 1 han", 30, 1, true, 15, 5, 5, 30},
      {"dealer 30 fu 4 han", 30, 4, true, 116, 39, 39, 30},
      {"dealer 5 han", 30, 5, true, 120, 40, 40, 30},
      {"dealer 6 han", 30, 6, true, 180, 60, 60, 30},
      {"dealer 8 han", 30, 8, true, 240, 80, 80, 30},
      {"dealer 11 han", 30, 11, true, 360, 120, 120, 30},
      {"dealer limit hand", 30, 100, true, 480, 160, 160, 30},
  };
  for (const ScoreCase& c : cases) {
    Readings r({{c.fu, c.han}}, c.dealer ? 0 : 1);
    EXPECT_EQ(ScoreHand(r.ctx), c.total) << c.what;
    EXPECT_EQ(r.ctx.total, c.total) << c.what;
    EXPECT_EQ(r.ctx.first_payment, c.first) << c.what;
    EXPECT_EQ(r.ctx.second_payment, c.second) << c.what;
    EXPECT_EQ(r.ctx.fu, c.rounded_fu) << c.what;
    EXPECT_EQ(r.ctx.han, c.han) << c.what;
  }
}

// engine: the self-draw total is the discard win's amount, not the sum of
// the shares (30 fu 1 han: 500 + 300 + 300 paid, 1,000 reported).
TEST(Score, TheSelfDrawTotalIsTheDiscardAmount) {
  Readings r({{30, 1}});
  EXPECT_EQ(ScoreHand(r.ctx), 10);
  EXPECT_NE(r.ctx.first_payment + 2 * r.ctx.second_payment, r.ctx.total);
}

const char* Chosen(const Readings& r) { return r.ctx.yaku[0].name; }

TEST(Score, TheChoiceAmongReadings) {
  {
    Readings r({{-1, 2}, {30, 1}});  // the first has no yaku
    EXPECT_EQ(ScoreHand(r.ctx), 10);
    EXPECT_STREQ(Chosen(r), "reading 1");
  }
  {
    // engine: more han is never given up for a larger total (common rules take the 7,100).
    Readings r({{30, 3}, {110, 2}});
    EXPECT_EQ(ScoreHand(r.ctx), 39);
    EXPECT_STREQ(Chosen(r), "reading 0");
    EXPECT_EQ(r.ctx.work.decomps[1].total, 71);
  }
  {
    Readings r({{40, 2}, {30, 3}});
    EXPECT_EQ(ScoreHand(r.ctx), 39);
    EXPECT_STREQ(Chosen(r), "reading 1");
  }
  {
    Readings r({{40, 2}, {40, 2}});  // a later reading wins a tie
    ScoreHand(r.ctx);
    EXPECT_STREQ(Chosen(r), "reading 1");
  }
  {
    Readings r({{-1, 1}, {-1, 3}});
    EXPECT_EQ(ScoreHand(r.ctx), 0);
    EXPECT_EQ(r.ctx.total, 0);
    EXPECT_EQ(r.ctx.fu, 0);
  }
}

}  // namespace
