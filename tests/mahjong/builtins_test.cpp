// The mahjong builtins as scripts call them: every effect is read back
// from the game's script variables. Seats, sorting and dealing, the riichi,
// kan, self-draw and furiten checks, kan, pon and chi with the claimed
// tile's slot, evaluation and export, the exhaustive draw, dora indicators,
// the wall builtins, and the checks of every argument.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <vector>

#include "mahjong/hand_ops.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "runtime/resources/settings.h"
#include "tests/mahjong/game_vars.h"
#include "tests/mahjong/tile_strings.h"
#include "tests/support/vm_harness.h"

namespace mjtest {
namespace {

using vmtest::BoxTexts;
using vmtest::ResetVm;

struct Rows {
  const char* tiles;
  const char* melds;
  const char* claimed;
};
constexpr Rows kPlayerRows = {"@M_my_pre_te#@GLOBAL", "@M_my_naki_flag#@GLOBAL", "@M_my_naki_flag2#@GLOBAL"};
constexpr Rows kComRows = {"@M_com_pre_te#@GLOBAL", "@M_com_naki_flag#@GLOBAL", "@M_com_naki_flag2#@GLOBAL"};

void PutHand(int n, const Hand& h) {
  const Rows& r = n == 3 ? kPlayerRows : kComRows;
  int base = n == 3 ? 0 : n * 14;
  for (int s = 0; s < 14; ++s) {
    SetVarElem(r.tiles, base + s, h.tiles[size_t(s)]);
    SetVarElem(r.melds, base + s, h.melds[size_t(s)]);
    SetVarElem(r.claimed, base + s, h.claimed[size_t(s)]);
  }
}

Hand GetHand(int n) {
  const Rows& r = n == 3 ? kPlayerRows : kComRows;
  int base = n == 3 ? 0 : n * 14;
  Hand h;
  for (int s = 0; s < 14; ++s) {
    h.tiles[size_t(s)] = VarElem(r.tiles, base + s);
    h.melds[size_t(s)] = VarElem(r.melds, base + s);
    h.claimed[size_t(s)] = VarElem(r.claimed, base + s);
  }
  return h;
}

std::vector<int> KindsOf(const HandRow& tiles, int from = 0, int to = 14) {
  std::vector<int> k;
  for (int s = from; s < to; ++s) k.push_back(tiles[size_t(s)] == 600 ? 60 : KindOf(tiles[size_t(s)]));
  return k;
}

// Every game variable's values, to see that a builtin changed nothing.
std::vector<int32_t> Snapshot() {
  std::vector<int32_t> v;
  for (const GameVariable& g : GameVariables()) {
    if (g.d1 == 0) v.push_back(VarInt(g.name));
    else
      for (int k = 0; k < g.d1 * g.d2; ++k) v.push_back(VarElem(g.name, k));
  }
  return v;
}

class MahjongBuiltins : public vmtest::VmTest {
 protected:
  void Start(int players) {
    DeclareFreshGame(players);
    Wall() = MahjongWall{};
  }
  void Build(int players, uint32_t seed) {
    Start(players);
    SeedRandom(seed);
    CallMahjong("mahjong_build_wall");
  }
};

// --- seats ----------------------------------------------------------------------------

TEST_F(MahjongBuiltins, SeatsFollowTheFirstDealerAndThePassesOfTheDeal) {
  const struct {
    int players, first_dealer, passes;
    int me, com[3];  // 9: left as it was
  } rows[] = {
      {4, 1, 2, 0, {1, 2, 3}}, {4, 3, 0, 0, {1, 2, 3}}, {4, 0, 0, 3, {0, 1, 2}}, {4, 2, 5, 0, {1, 2, 3}},
      {4, 0, 1, 2, {3, 0, 1}}, {3, 3, 0, 0, {1, 2, 9}}, {3, 0, 1, 1, {2, 0, 9}}, {3, 1, 0, 1, {2, 0, 9}},
      {3, 2, 4, 2, {0, 1, 9}}, {2, 0, 0, 2, {0, 9, 9}}, {2, 0, 1, 0, {2, 9, 9}}, {2, 5, 0, 0, {2, 9, 9}},
      {2, 1, 1, 2, {0, 9, 9}}, {5, 1, 1, 9, {9, 9, 9}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.players << " players, dealer " << r.first_dealer << ", passes " << r.passes);
    Start(r.players);
    SetVarInt("@M_tatioya@GLOBAL", r.first_dealer);
    SetVarInt("@M_ba_mawari@GLOBAL", r.passes);
    SetVarInt("@M_my_kaze@GLOBAL", 9);
    SetVarArray("@M_com_kaze#@GLOBAL", {9, 9, 9});
    EXPECT_EQ(CallMahjong("mahjong_set_seats"), 0);
    EXPECT_EQ(VarInt("@M_my_kaze@GLOBAL"), r.me);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(VarElem("@M_com_kaze#@GLOBAL", n), r.com[n]) << "computer " << n;
    ResetVm();
  }
}

// --- sorting and dealing ------------------------------------------------------------------

TEST_F(MahjongBuiltins, SortingLeavesTheMeldsAndPutsEmptySlotsLast) {
  Start(4);
  Hand h = MakeHand("p555p", "9s1m2z3m4m9p2m8s1p7s");
  std::reverse(h.tiles.begin() + 3, h.tiles.begin() + 13);
  PutHand(1, h);
  CallMahjong("mahjong_sort_hand", {1});
  Hand after = GetHand(1);
  EXPECT_EQ(KindsOf(after.tiles), (std::vector<int>{15, 15, 15, 1, 2, 3, 4, 11, 19, 27, 28, 29, 32, 60}));
  EXPECT_EQ(after.melds, h.melds);
  // Behind four melds the last two slots still sort, the empty one last.
  Hand full = MakeHand("p111m p222m p333m p444m", "5z");
  full.tiles[13] = full.tiles[12];
  full.tiles[12] = 600;
  PutHand(3, full);
  CallMahjong("mahjong_sort_hand", {3});
  EXPECT_EQ(GetHand(3).tiles[12], full.tiles[13]);
  EXPECT_EQ(GetHand(3).tiles[13], 600);
}

TEST_F(MahjongBuiltins, ThePlayerIsDealtThirteenPlainDrawsSorted) {
  Build(4, 42);
  EXPECT_EQ(VarInt("@M_pi_tumo_nokori@GLOBAL"), 70);
  std::vector<int32_t> front(Wall().tiles.begin(), Wall().tiles.begin() + 13);
  std::sort(front.begin(), front.end());
  CallMahjong("mahjong_deal_player");
  Hand h = GetHand(3);
  EXPECT_EQ(std::vector<int32_t>(h.tiles.begin(), h.tiles.begin() + 13), front);
  EXPECT_EQ(h.tiles[13], 600);
  EXPECT_EQ(Wall().next, 13);
  for (int players : {2, 3}) {
    Build(players, 1);
    EXPECT_EQ(VarInt("@M_pi_tumo_nokori@GLOBAL"), players == 3 ? 55 : 40);
  }
  // Another mode builds nothing: the previous wall and count stay.
  SetVarInt("@M_maj_mode@GLOBAL", 6);
  SetVarInt("@M_pi_tumo_nokori@GLOBAL", 17);
  CallMahjong("mahjong_build_wall");
  EXPECT_EQ(VarInt("@M_pi_tumo_nokori@GLOBAL"), 17);
  EXPECT_EQ(Wall().size, 108);
}

// --- riichi, kan and self-draw checks --------------------------------------------------------

TEST_F(MahjongBuiltins, RiichiCheckMarksTheDiscardsThatLeaveTheHandReady) {
  Start(4);
  // 14 tiles: discarding the 5s or the 1z leaves a ready hand.
  PutHand(3, MakeHand("", "123m456m789p123s5s", "1z"));
  EXPECT_EQ(CallMahjong("mahjong_check_reach"), 1);
  std::vector<int> marked;
  for (int s = 0; s < 14; ++s)
    if (VarElem("@M_reach_sel_stat#@GLOBAL", s)) marked.push_back(s);
  EXPECT_EQ(marked, (std::vector<int>{12, 13}));
  // An open hand gets its entries but may not declare.
  PutHand(3, MakeHand("c123m", "456m789p123s5s", "1z"));
  EXPECT_EQ(CallMahjong("mahjong_check_reach"), 0);
  EXPECT_EQ(VarElem("@M_reach_sel_stat#@GLOBAL", 13), 1);
  // In riichi every entry is cleared.
  SetVarInt("@M_my_is_reach@GLOBAL", 1);
  EXPECT_EQ(CallMahjong("mahjong_check_reach"), 0);
  for (int s = 0; s < 14; ++s) EXPECT_EQ(VarElem("@M_reach_sel_stat#@GLOBAL", s), 0);
  // A closed kan keeps the hand closed.
  SetVarInt("@M_my_is_reach@GLOBAL", 0);
  PutHand(3, MakeHand("a1111z", "456m789p123s5s", "2z"));
  EXPECT_EQ(CallMahjong("mahjong_check_reach"), 1);
}

TEST_F(MahjongBuiltins, KanChecks) {
  const struct {
    const char* what;
    const char* melds;
    const char* concealed;
    const char* drawn;
    int riichi, mode, haitei, kans;
    int want;
  } rows[] = {
      {"drawn fourth of three concealed", "", "111m234p456p789s1z", "1m", 0, 0, 0, 0, 1},
      {"drawn fourth to an own pon", "p111m", "234p456p789s1z", "1m", 0, 0, 0, 0, 1},
      {"drawn tile of no three", "", "111m234p456p789s1z", "2z", 0, 0, 0, 0, 0},
      {"four concealed, any kind", "", "1111m23p456p789s1z", "2z", 0, 1, 0, 0, 1},
      {"pon and its fourth, any kind", "p111m", "1m23p456p789s1z", "2z", 0, 1, 0, 0, 1},
      {"four concealed, drawn-tile mode", "", "1111m23p456p789s1z", "2z", 0, 0, 0, 0, 0},
      {"last tile", "", "111m234p456p789s1z", "1m", 0, 0, 1, 0, 0},
      {"after a fourth kan of one hand", "", "111m234p456p789s1z", "1m", 0, 1, 0, -1, 0},
      {"riichi, the waits stay", "", "111m234p456p789s5z", "1m", 1, 0, 0, 0, 1},
      {"riichi, any mode, the waits stay", "", "111m234p456p789s5z", "1m", 1, 1, 0, 0, 1},
      {"riichi, the triplet serves a run", "", "111m23m456p789s55z", "1m", 1, 0, 0, 0, 0},
      {"riichi, not ready", "", "111m258p456p789s5z", "1m", 2, 0, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(4);
    PutHand(3, MakeHand(r.melds, r.concealed, r.drawn));
    SetVarInt("@M_my_is_reach@GLOBAL", r.riichi);
    SetVarInt("@O_is_haitei@GLOBAL", r.haitei);
    SetVarInt("@M_kan_kazu@GLOBAL", r.kans);
    std::vector<int32_t> before = Snapshot();
    EXPECT_EQ(CallMahjong("mahjong_check_kan", {r.mode}), r.want);
    EXPECT_EQ(Snapshot(), before);  // loads only
    ResetVm();
  }
}

TEST_F(MahjongBuiltins, SelfDrawCheckWantsFourteenTilesAShapeAndAYaku) {
  const struct {
    const char* what;
    const char* melds;
    const char* concealed;
    const char* drawn;
    int want;
  } rows[] = {
      {"closed self-draw", "", "123m456m78p123s55s", "9p", 1},
      {"open hand with all simples", "c234m", "567m3p456s678s", "3p", 1},
      {"open hand without a yaku", "c123m", "456m78p123s55s", "9p", 0},
      {"thirteen tiles", "", "123m456m78p123s55s", "", 0},
      {"no shape", "", "123m456m78p123s55s", "1z", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(4);
    SetVarInt("@M_my_kaze@GLOBAL", 1);
    PutHand(3, MakeHand(r.melds, r.concealed, r.drawn));
    EXPECT_EQ(CallMahjong("mahjong_check_tsumo"), r.want);
    EXPECT_EQ(VarInt("@O_is_tumo@GLOBAL"), 0);  // the check's own
    ResetVm();
  }
  // The same id twice still wins: a called discard may carry the id of a
  // copy still in the wall.
  Start(4);
  SetVarInt("@M_my_kaze@GLOBAL", 1);
  Hand h = MakeHand("", "111m456m78p123s55s", "9p");
  h.tiles[1] = h.tiles[0];
  PutHand(3, h);
  EXPECT_EQ(CallMahjong("mahjong_check_tsumo"), 1);
}

// --- calls ---------------------------------------------------------------------------------

TEST_F(MahjongBuiltins, APonPutsTheClaimedTileOnTheDiscardersSide) {
  const struct {
    int players, discarder, slot;
  } rows[] = {{4, 2, 0}, {4, 1, 1}, {4, 0, 2}, {3, 1, 0}, {3, 0, 2}, {2, 0, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.players << " players, discard of computer " << r.discarder);
    Start(r.players);
    PutHand(3, MakeHand("", "55m123p456p789s11z"));
    SetVarInt("@M_last_sute@GLOBAL", 50);
    SetVarInt("@M_last_sute_pl@GLOBAL", r.discarder);
    EXPECT_EQ(CallMahjong("mahjong_do_pon", {3, 50}), 0);
    Hand h = GetHand(3);
    EXPECT_EQ(KindsOf(h.tiles, 0, 3), (std::vector<int>{5, 5, 5}));
    EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 4), (std::vector<int32_t>{4, 4, 4, 0}));
    for (int s = 0; s < 14; ++s) EXPECT_EQ(h.claimed[size_t(s)], s == r.slot ? 1 : 0) << s;
    EXPECT_EQ(h.tiles[size_t(r.slot)], 50);
    // The hand holds 14 sorted tiles until its discard.
    EXPECT_TRUE(std::is_sorted(h.tiles.begin() + 3, h.tiles.end()));
    EXPECT_NE(h.tiles[13], 600);
    EXPECT_TRUE(BoxTexts().empty());
    ResetVm();
  }
}

TEST_F(MahjongBuiltins, AChiFlagsTheSlotOfTheClaimedKind) {
  const struct {
    const char* concealed;
    int32_t discard;
    int lowest, slot;
  } rows[] = {{"34m123p456p789s11z", 50, 3, 2}, {"35m123p456p789s11z", 40, 3, 1}, {"67m123p456p789s11z", 50, 5, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.concealed);
    Start(4);
    PutHand(3, MakeHand("", r.concealed));
    SetVarInt("@M_last_sute_pl@GLOBAL", 2);
    CallMahjong("mahjong_do_chi", {3, r.discard, r.lowest});
    Hand h = GetHand(3);
    EXPECT_EQ(KindsOf(h.tiles, 0, 3), (std::vector<int>{r.lowest, r.lowest + 1, r.lowest + 2}));
    EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 4), (std::vector<int32_t>{1, 2, 3, 0}));
    for (int s = 0; s < 14; ++s) EXPECT_EQ(h.claimed[size_t(s)], s == r.slot ? 1 : 0) << s;
    EXPECT_EQ(h.tiles[size_t(r.slot)], r.discard);
    EXPECT_TRUE(std::is_sorted(h.tiles.begin() + 3, h.tiles.end()));
    ResetVm();
  }
}

TEST_F(MahjongBuiltins, KansClosedOpenAndAdded) {
  Start(4);
  SetVarInt("@M_last_sute_pl@GLOBAL", 2);
  // Closed, with the drawn fourth.
  PutHand(3, MakeHand("", "111m234p456p789s1z", "1m"));
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 10}), 1);
  Hand h = GetHand(3);
  EXPECT_EQ(std::vector<int32_t>(h.tiles.begin(), h.tiles.begin() + 3), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 4), (std::vector<int32_t>{-1, -1, -1, 0}));
  EXPECT_EQ(KindsOf(h.tiles, 3), (std::vector<int>{12, 13, 14, 14, 15, 16, 27, 28, 29, 31, 60}));
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), 1);
  EXPECT_EQ(VarInt("@O_is_kan_cyokugo@GLOBAL"), 1);
  // Open, on a discard of computer 2 (the previous player): the claimed tile goes first.
  PutHand(3, MakeHand("", "111m234p456p789s1z"));
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 10}), 0);
  h = GetHand(3);
  EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 3), (std::vector<int32_t>{5, 5, 5}));
  EXPECT_EQ(std::vector<int32_t>(h.claimed.begin(), h.claimed.begin() + 3), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(h.tiles[13], 600);
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), 2);
  // Added to a pon of red fives: the pon keeps its place and claimed flag.
  PutHand(3, MakeHand("c123m p005p", "789p789s1z", "5p"));
  SetVarElem("@M_my_naki_flag2#@GLOBAL", 3, 0);
  SetVarElem("@M_my_naki_flag2#@GLOBAL", 4, 1);
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 152}), 0);
  h = GetHand(3);
  EXPECT_EQ(std::vector<int32_t>(h.tiles.begin() + 3, h.tiles.begin() + 6), (std::vector<int32_t>{150, 151, 152}));
  EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 7), (std::vector<int32_t>{1, 2, 3, 5, 5, 5, 0}));
  EXPECT_EQ(std::vector<int32_t>(h.claimed.begin() + 3, h.claimed.begin() + 6), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(KindsOf(h.tiles, 6), (std::vector<int>{17, 18, 19, 27, 28, 29, 31, 60}));
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), 3);
}

TEST_F(MahjongBuiltins, AFourthKanOfOneHandStopsEveryKan) {
  Start(4);
  PutHand(3, MakeHand("a1111m a2222m a3333m", "444m5z", "4m"));
  SetVarInt("@M_kan_kazu@GLOBAL", 3);
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 40}), 1);
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), -1);
  PutHand(3, MakeHand("", "111m234p456p789s1z", "1m"));
  EXPECT_EQ(CallMahjong("mahjong_check_kan", {0}), 0);
  // The fourth kan of the table, spread over the hands, counts on.
  SetVarInt("@M_kan_kazu@GLOBAL", 3);
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 10}), 1);
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), 4);
}

// The counts the engine raises are the scripts' ints: at the end of the
// range they wrap as the scripts' own arithmetic does.
TEST_F(MahjongBuiltins, AKanCountAtTheEndOfTheIntRangeWraps) {
  Start(4);
  SetVarInt("@M_kan_kazu@GLOBAL", INT_MAX);
  PutHand(3, MakeHand("", "111m234p456p789s1z", "1m"));
  EXPECT_EQ(CallMahjong("mahjong_do_kan", {3, 10}), 1);
  EXPECT_EQ(VarInt("@M_kan_kazu@GLOBAL"), INT_MIN);
}

TEST_F(MahjongBuiltins, CallsTheHandCannotMakeAreRefusedAndChangeNothing) {
  const struct {
    const char* builtin;
    std::vector<int32_t> args;
  } rows[] = {
      {"mahjong_do_pon", {3, 60}},      // no two 6m
      {"mahjong_do_chi", {3, 60, 5}},   // no 5m and 7m
      {"mahjong_do_chi", {3, 90, 8}},   // no chow starts at 8
      {"mahjong_do_kan", {3, 130}},     // no three 3p for a kan on a discard
      {"mahjong_do_pon", {3, 999}},     // no tile
      {"mahjong_do_pon", {2, 50}},      // no computer 2 in a three-player game
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.builtin);
    Start(3);
    PutHand(3, MakeHand("", "55m123p456p789s11z"));
    std::vector<int32_t> before = Snapshot();
    EXPECT_EQ(CallMahjong(r.builtin, r.args), 0);
    EXPECT_EQ(Snapshot(), before);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find(r.builtin), std::string::npos) << BoxTexts()[0];
    ResetVm();
  }
  // Slot 13 holding another tile has no room for the claimed one.
  Start(4);
  PutHand(3, MakeHand("", "55m123p456p789s11z", "2z"));
  EXPECT_EQ(CallMahjong("mahjong_do_pon", {3, 50}), 0);
  EXPECT_EQ(GetHand(3).melds[0], 0);
  EXPECT_EQ(BoxTexts().size(), 1u);
}

// The claimed tile is the one the scripts name: a computer that is not
// ready discards from its target's kinds (copy 0 of a kind), which may still
// lie in the wall, and a script may have set the discard into slot 13 to try
// a win on it before it calls.
TEST_F(MahjongBuiltins, CallsTakeTheDiscardAsTheScriptsName) {
  const struct {
    const char* what;
    const char* builtin;
    std::vector<int32_t> args;
    bool in_slot_13;
    std::vector<int32_t> melds;  // of slots 0 to 2
  } rows[] = {
      {"pon", "mahjong_do_pon", {3, 50}, false, {4, 4, 4}},
      {"pon, the discard in slot 13", "mahjong_do_pon", {3, 50}, true, {4, 4, 4}},
      {"chi", "mahjong_do_chi", {3, 130, 11}, false, {1, 2, 3}},
      {"chi, the discard in slot 13", "mahjong_do_chi", {3, 130, 11}, true, {1, 2, 3}},
      {"open kan", "mahjong_do_kan", {3, 310}, false, {5, 5, 5}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Build(4, 8);
    int32_t claimed = r.args[1];
    ASSERT_TRUE(IsUndrawn(claimed));
    PutHand(3, MakeHand("", "55m12p456p789s111z"));
    if (r.in_slot_13) SetVarElem("@M_my_pre_te#@GLOBAL", 13, claimed);
    EXPECT_EQ(CallMahjong(r.builtin, r.args), 0);
    EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];
    Hand h = GetHand(3);
    EXPECT_EQ(std::vector<int32_t>(h.melds.begin(), h.melds.begin() + 3), r.melds);
    EXPECT_NE(std::find(h.tiles.begin(), h.tiles.begin() + 3, claimed), h.tiles.begin() + 3);
    // 13 tiles and the claimed one; a kan's three slots stand for four.
    int held = int(std::count_if(h.tiles.begin(), h.tiles.end(), [](int32_t id) { return id != 600; }));
    EXPECT_EQ(held, r.melds[0] == 5 ? 13 : 14);
    ResetVm();
  }
}

// --- furiten, waits, evaluation and export --------------------------------------------------

TEST_F(MahjongBuiltins, FuritenAndWaits) {
  Start(4);
  PutHand(3, MakeHand("", "123m456m23p123s55s"));
  EXPECT_EQ(CallMahjong("mahjong_count_waits", {3}), 2);
  EXPECT_EQ(CallMahjong("mahjong_check_furiten", {3}), 0);
  SetVarArray("@M_my_sute#@GLOBAL", {311, 140, -1});
  EXPECT_EQ(CallMahjong("mahjong_check_furiten", {3}), 1);
  // A computer's own discards, up to the end of its list.
  PutHand(1, MakeHand("", "123m456m23p123s55s"));
  SetVarArray("@M_com_sute#@GLOBAL", {311, -1, 140}, 40);
  EXPECT_EQ(CallMahjong("mahjong_check_furiten", {1}), 0);
  EXPECT_EQ(CallMahjong("mahjong_count_waits", {1}), 2);
}

TEST_F(MahjongBuiltins, TheExportNamesTheYakuByTableIndex) {
  Start(4);
  SetVarInt("@M_my_kaze@GLOBAL", 1);
  SetVarInt("@M_my_is_reach@GLOBAL", 1);
  SetVarArray("@M_dora#@GLOBAL", {273, -1});  // 7s: the 8s are dora
  PutHand(3, MakeHand("", "123m567m23p456s88s", "4p"));
  EXPECT_EQ(CallMahjong("mahjong_eval_hand", {3}), 77);
  CallMahjong("mahjong_export_result");
  std::vector<int32_t> names, han;
  for (int i = 0; i < 4; ++i) names.push_back(VarElem("@M_yaku_no#@GLOBAL", i));
  for (int i = 0; i < 3; ++i) han.push_back(VarElem("@M_yaku_han#@GLOBAL", i));
  EXPECT_EQ(names, (std::vector<int32_t>{39, 37, 53, -1}));  // ドラドラ, not ドラ
  EXPECT_EQ(han, (std::vector<int32_t>{1, 1, 2}));
  EXPECT_EQ(VarInt("@M_yaku_fu_total@GLOBAL"), 30);
  EXPECT_EQ(VarInt("@M_yaku_han_total@GLOBAL"), 4);
  EXPECT_EQ(VarInt("@M_yaku_score@GLOBAL"), 77);
  EXPECT_EQ(VarInt("@M_yaku_man_total@GLOBAL"), 0);
  EXPECT_EQ(VarInt("@M_yaku_is_reach@GLOBAL"), 1);
  EXPECT_EQ(VarInt("@M_yaku_my_kaze@GLOBAL"), 1);
  EXPECT_EQ(VarInt("@M_yaku_is_tumo@GLOBAL"), 0);
  // Four concealed triplets waiting on the pair: 四暗刻単騎, index 15.
  SetVarInt("@M_my_is_reach@GLOBAL", 0);
  SetVarInt("@O_is_tumo@GLOBAL", 1);
  PutHand(3, MakeHand("", "111m222p333s444s5z", "5z"));
  EXPECT_EQ(CallMahjong("mahjong_eval_hand", {3}), 640);
  CallMahjong("mahjong_export_result");
  EXPECT_EQ(VarElem("@M_yaku_no#@GLOBAL", 0), 15);
  EXPECT_EQ(VarElem("@M_yaku_no#@GLOBAL", 1), -1);
  EXPECT_EQ(VarInt("@M_yaku_man_total@GLOBAL"), 6);
  EXPECT_EQ(VarInt("@M_yaku_score_oya@GLOBAL"), 320);
  EXPECT_EQ(VarInt("@M_yaku_score_ko@GLOBAL"), 160);
  EXPECT_EQ(VarInt("@M_yaku_is_tumo@GLOBAL"), 1);
  // A hand that does not win exports no yaku and no points, not the last win's.
  PutHand(3, MakeHand("c123m", "456m78p123s55s", "9p"));
  EXPECT_EQ(CallMahjong("mahjong_eval_hand", {3}), 0);
  CallMahjong("mahjong_export_result");
  EXPECT_EQ(VarElem("@M_yaku_no#@GLOBAL", 0), -1);
  EXPECT_EQ(VarInt("@M_yaku_score@GLOBAL"), 0);
  EXPECT_EQ(VarInt("@M_yaku_fu_total@GLOBAL"), 0);
  EXPECT_EQ(VarInt("@M_yaku_han_total@GLOBAL"), 0);
  EXPECT_EQ(VarInt("@M_yaku_man_total@GLOBAL"), 0);
}

// The evaluation takes the dora indicators, the ura indicators only after a
// riichi, and with the rule options on only what they allow.
TEST_F(MahjongBuiltins, TheEvaluationCountsIndicatorsByRiichiAndTheRules) {
  const struct {
    const char* what;
    int riichi, rules_on, uradora, kandora;
    int han;
  } rows[] = {
      {"no riichi: no ura", 0, 0, 0, 0, 5},
      {"riichi: every indicator", 1, 0, 0, 0, 9},
      {"rules without ura or later indicators", 1, 1, 0, 0, 4},
      {"rules with ura, first indicators only", 1, 1, 1, 0, 6},
      {"rules with ura and later indicators", 1, 1, 1, 1, 9},
      {"rules with ura, no riichi", 0, 1, 1, 1, 5},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(4);
    SetVarInt("@M_my_kaze@GLOBAL", 1);
    SetVarInt("@M_my_is_reach@GLOBAL", r.riichi);
    SetVarInt("@ConEn@GLOBAL", r.rules_on);
    SetVarInt("#uradora@CONFIG", r.uradora);
    SetVarInt("#kandora@CONFIG", r.kandora);
    SetVarArray("@M_dora#@GLOBAL", {270, 271, -1});      // 7s twice: the 8s pair is 2 each
    SetVarArray("@M_dora_ura#@GLOBAL", {273, 110, -1});  // 7s again, then 1p for the 2p
    PutHand(3, MakeHand("", "123m567m23p456s88s", "4p"));  // pinfu
    EXPECT_GT(CallMahjong("mahjong_eval_hand", {3}), 0);
    CallMahjong("mahjong_export_result");
    EXPECT_EQ(VarInt("@M_yaku_han_total@GLOBAL"), r.han);
    ResetVm();
  }
}

TEST(LimitLevel, ByTheTotalOfDealerAndNonDealer) {
  const struct {
    int total, seat, level;
  } rows[] = {{79, 1, 0}, {80, 1, 1}, {120, 2, 2}, {160, 3, 3}, {240, 1, 4}, {320, 1, 5}, {640, 1, 6},
              {960, 1, 7}, {119, 0, 0}, {120, 0, 1}, {480, 0, 5}, {1440, 0, 7}, {0, 0, 0}};
  for (const auto& r : rows) EXPECT_EQ(LimitLevel(r.total, r.seat), r.level) << r.total << " seat " << r.seat;
}

// --- exhaustive draw -----------------------------------------------------------------------

TEST_F(MahjongBuiltins, ExhaustiveDrawPayments) {
  const struct {
    const char* what;
    int players;
    bool me;
    int com[3];
    int variant;
    int my_wind, com_wind[3];
    int want_me, want_com[3], result;
  } rows[] = {
      {"only the player", 4, true, {0, 0, 0}, 0, 0, {1, 2, 3}, 30, {-10, -10, -10}, 1},
      {"only the player, variant", 4, true, {0, 0, 0}, 1, 0, {1, 2, 3}, 0, {-10, -10, -10}, 1},
      {"two of four", 4, true, {0, 1, 0}, 0, 1, {2, 3, 0}, 15, {-15, 15, -15}, 0},
      {"three of four", 4, false, {1, 1, 1}, 0, 2, {3, 0, 1}, -30, {10, 10, 10}, 1},
      {"all four", 4, true, {1, 1, 1}, 0, 0, {1, 2, 3}, 0, {0, 0, 0}, 1},
      {"none", 4, false, {0, 0, 0}, 0, 0, {1, 2, 3}, 0, {0, 0, 0}, 0},
      {"one of three", 3, false, {0, 1, 0}, 0, 1, {2, 0, 9}, -15, {-15, 30, 0}, 1},
      {"two of three", 3, true, {1, 0, 0}, 0, 1, {2, 0, 9}, 15, {15, -30, 0}, 0},
      {"one of two", 2, false, {1, 0, 0}, 0, 2, {0, 9, 9}, -15, {15, 0, 0}, 1},
      {"both of two", 2, true, {1, 0, 0}, 0, 2, {0, 9, 9}, 0, {0, 0, 0}, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Start(r.players);
    SetVarInt("@InSuv@GLOBAL", r.variant);
    SetVarInt("@M_my_kaze@GLOBAL", r.my_wind);
    SetVarArray("@M_com_kaze#@GLOBAL", {r.com_wind[0], r.com_wind[1], r.com_wind[2]});
    SetVarArray("@M_com_is_tenpai#@GLOBAL", {r.com[0], r.com[1], r.com[2]});
    PutHand(3, MakeHand("", r.me ? "123m456m23p123s55s" : "159m456m28p123s55s"));
    EXPECT_EQ(CallMahjong("mahjong_settle_draw"), r.result);
    EXPECT_EQ(VarInt("@M_my_score@GLOBAL"), r.want_me);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(VarElem("@M_com_score#@GLOBAL", n), r.want_com[n]) << n;
    ResetVm();
  }
}

// --- dora and the wall ----------------------------------------------------------------------

TEST_F(MahjongBuiltins, DoraIndicatorsComeInPairsUpToSix) {
  Build(4, 77);
  int32_t first = Wall().tiles[0], second = Wall().tiles[1];
  CallMahjong("mahjong_add_dora");
  EXPECT_EQ(VarElem("@M_dora#@GLOBAL", 0), first);
  EXPECT_EQ(VarElem("@M_dora_ura#@GLOBAL", 0), second);
  EXPECT_EQ(VarElem("@M_dora#@GLOBAL", 1), -1);
  EXPECT_EQ(Wall().next, 2);
  for (int k = 1; k < 6; ++k) CallMahjong("mahjong_add_dora");
  EXPECT_EQ(Wall().next, 12);
  uint32_t state = RandomState();
  CallMahjong("mahjong_add_dora");
  EXPECT_EQ(Wall().next, 12);
  EXPECT_EQ(RandomState(), state);
  EXPECT_EQ(VarElem("@M_dora#@GLOBAL", 6), -1);
}

TEST_F(MahjongBuiltins, DrawsTakesAndReturnsThroughTheBuiltins) {
  Build(4, 5);
  int32_t front = Wall().tiles[0];
  EXPECT_EQ(CallMahjong("mahjong_draw"), front);
  int whites = CountUndrawnKind(35);
  int32_t taken = CallMahjong("mahjong_take_kind", {35});
  EXPECT_EQ(KindOf(taken), 35);
  EXPECT_EQ(CountUndrawnKind(35), whites - 1);
  EXPECT_EQ(CallMahjong("mahjong_return_tile", {taken}), 0);
  EXPECT_EQ(CountUndrawnKind(35), whites);
  EXPECT_TRUE(IsUndrawn(taken));
  EXPECT_EQ(Wall().next, 1);
  for (int k = 0; k < whites; ++k) CallMahjong("mahjong_take_kind", {35});
  EXPECT_EQ(CallMahjong("mahjong_take_kind", {35}), -1);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(MahjongBuiltins, BadArgumentsAreReportedAndGiveTheNeutralResult) {
  const struct {
    const char* builtin;
    std::vector<int32_t> args;
    int32_t neutral;
  } rows[] = {
      {"mahjong_sort_hand", {5}, 0},
      {"mahjong_check_furiten", {1}, 0},  // two players: computer 0 only
      {"mahjong_count_waits", {-1}, 0},
      {"mahjong_eval_hand", {4}, 0},
      {"mahjong_com_draw", {3}, -1},      // the player is no computer
      {"mahjong_com_draw", {1}, -1},
      {"mahjong_com_random_discard", {2}, 13},
      {"mahjong_com_discard", {0, 0}, 0},
      {"mahjong_com_rig_hand", {7}, 0},
      {"mahjong_com_restore_hand", {1}, 0},
      {"mahjong_com_pon", {-2}, 0},
      {"mahjong_com_chi", {3}, 0},
      {"mahjong_take_kind", {10}, -1},
      {"mahjong_take_kind", {38}, -1},
      {"mahjong_return_tile", {600}, 0},
      {"mahjong_return_tile", {-1}, 0},
      {"mahjong_do_kan", {3, 374}, 0},
      {"mahjong_do_chi", {3, 10, 40}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.builtin);
    Build(2, 3);
    CallMahjong("mahjong_draw");
    int next = Wall().next;
    std::vector<int32_t> before = Snapshot();
    EXPECT_EQ(CallMahjong(r.builtin, r.args), r.neutral);
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Wall().next, next);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find(r.builtin), std::string::npos) << BoxTexts()[0];
    ResetVm();
  }
  // A tile that is still in the wall, or one this wall does not hold, cannot go back.
  Build(3, 4);
  CallMahjong("mahjong_draw");
  CallMahjong("mahjong_return_tile", {Wall().tiles[50]});
  CallMahjong("mahjong_return_tile", {50});  // 5m: not in a three-player wall
  EXPECT_EQ(BoxTexts().size(), 2u);
  EXPECT_EQ(Wall().next, 1);
}

// Scripts own every value the engine reads: whatever they hold, the
// builtins stay inside their tables and the arithmetic never overflows (the
// sanitizers of the test build stop at the first fault).
TEST_F(MahjongBuiltins, AnyValuesInTheGameVariablesStayInBounds) {
  const int32_t values[] = {INT32_MAX, INT32_MIN, -1, 600, 999, 40, 14, 5, 0, 373, -10};
  const char* builtins[] = {
      "mahjong_deal_com_hands", "mahjong_com_discard", "mahjong_set_seats", "mahjong_sort_hand", "mahjong_deal_player", "mahjong_check_reach",
      "mahjong_check_kan", "mahjong_check_tsumo", "mahjong_check_furiten", "mahjong_count_waits",
      "mahjong_com_draw", "mahjong_com_random_discard", "mahjong_com_discard", "mahjong_com_rig_hand",
      "mahjong_com_restore_hand", "mahjong_eval_hand", "mahjong_com_pon", "mahjong_com_chi",
      "mahjong_export_result", "mahjong_settle_draw", "mahjong_player_draw", "mahjong_add_dora",
      "mahjong_draw", "mahjong_do_pon", "mahjong_do_chi", "mahjong_do_kan", "mahjong_take_kind",
      "mahjong_return_tile",
  };
  for (int players : {2, 3, 4}) {
    for (size_t shift = 0; shift < std::size(values); ++shift) {
      SCOPED_TRACE(testing::Message() << players << " players, values from " << shift);
      Build(players, uint32_t(shift + 1));
      size_t k = shift;
      for (const GameVariable& g : GameVariables()) {
        // Half of the rounds keep the game's mode, the others do not.
        if (std::string(g.name) == "@M_maj_mode@GLOBAL" && shift % 2 == 0) continue;
        if (g.d1 == 0) SetVarInt(g.name, values[k++ % std::size(values)]);
        else
          for (int e = 0; e < g.d1 * g.d2; ++e) SetVarElem(g.name, e, values[k++ % std::size(values)]);
      }
      for (const char* b : builtins) {
        int arg = std::string(b).find("_com_") != std::string::npos ? 0 : 3;
        CallMahjong(b, {arg, 150, 3});
      }
      ResetVm();
    }
  }
}

TEST_F(MahjongBuiltins, SettingGettersExchangeNothing) {
  SetDifficulty(3);
  SetGameSpeed(2);
  SwitchScriptThread(CreateScriptThread(0));
  EXPECT_EQ(CallMahjong("mahjong_get_difficulty"), 3);
  EXPECT_EQ(CallMahjong("mahjong_get_game_speed"), 2);
  EXPECT_TRUE(BoxTexts().empty());  // no variable declared, and none missed
  // Every other builtin exchanges: a game without its variables says so.
  CallMahjong("mahjong_set_seats");
  EXPECT_FALSE(BoxTexts().empty());
}

}  // namespace
}  // namespace mjtest
