// The exchange of the game state with the scripts' variables: every name and
// form, load-only rules, store-only results, arrays of other shapes, and
// variables that are missing or of the wrong type.
#include "mahjong/state.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/resources/hash.h"
#include "tests/mahjong/game_vars.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

using mjtest::GameVariable;
ValueCell* Declare(std::string_view name, int type, int d0, int d1, int d2, int16_t scope) {
  return mjtest::DeclareVar(name, type, d0, d1, d2, scope);
}
ValueCell* DeclareInt(std::string_view name, int32_t value) { return mjtest::DeclareIntVar(name, value); }
ArrayObject* DeclareArray(std::string_view name, int d0, int d1, int d2) {
  return mjtest::DeclareArrayVar(name, d0, d1, d2);
}

ValueCell* Cell(std::string_view name) {
  return FindVariableIn(name[0] == '@' ? kScopeGlobal : kScopeEternal, Crc32String(name), nullptr);
}
int32_t Int(std::string_view name) { return Cell(name)->v.i; }
int32_t Elem(std::string_view name, int k) { return int32_t(ArrayWords(Cell(name)->v.arr)[k]); }

// Every variable, each int holding 1000 + its row and each element
// 100 * row + its position, except the names to leave out.
void DeclareGame(std::vector<std::string> skip = {}) {
  int row = 0;
  for (const GameVariable& d : mjtest::GameVariables()) {
    ++row;
    if (std::find(skip.begin(), skip.end(), d.name) != skip.end()) continue;
    if (d.d1 == 0) {
      DeclareInt(d.name, 1000 + row);
      continue;
    }
    ArrayObject* a = DeclareArray(d.name, 1, d.d1, d.d2);
    for (int k = 0; k < d.d1 * d.d2; ++k) ArrayWords(a)[k] = uint32_t(100 * row + k);
  }
}

const std::string kMissing = "が発見できませんでした";

class Exchange : public VmTest {};

TEST_F(Exchange, EveryVariableLoadsIntoItsFieldWithoutABox) {
  DeclareGame();
  MahjongState s;
  LoadMahjongVars(s);
  EXPECT_TRUE(BoxTexts().empty()) << BoxTexts()[0];
  // Spot checks across the table, by the row each name has in it.
  EXPECT_EQ(s.my_score, 1001);
  EXPECT_EQ(s.my_tiles[13], 213);
  EXPECT_EQ(s.my_discards[39], 539);
  EXPECT_EQ(s.players, 1019);
  EXPECT_EQ(s.dora[11], 1711);
  EXPECT_EQ(s.com_target[41], 2241);
  EXPECT_EQ(s.com_discards[119], 3219);
  EXPECT_EQ(s.com_tiles[14], 3414);
  EXPECT_EQ(s.ply_unluck_seed[7], 4507);
  EXPECT_EQ(s.last_discarder, 1055);
  EXPECT_EQ(s.rule_kuitan, 1056);
  EXPECT_EQ(s.rule_oyanagare, 1064);
  EXPECT_EQ(s.rules_on, 1065);
  EXPECT_EQ(s.variant, 1066);
  // The results are never loaded.
  EXPECT_EQ(s.result_yaku[0], 0);
  EXPECT_EQ(s.result_my_kaze, 0);
}

TEST_F(Exchange, StoreWritesAllButTheRulesAndTheResultsComeFromTheEngine) {
  DeclareGame();
  MahjongState s;
  LoadMahjongVars(s);
  s.my_score = -5;
  s.com_tiles[41] = 373;
  s.rule_kuitan = 0;
  s.rules_on = 0;
  s.variant = 0;
  s.result_yaku = {17, -1};
  s.result_score = 320;
  StoreMahjongVars(s);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(Int("@M_my_score@GLOBAL"), -5);
  EXPECT_EQ(Elem("@M_com_pre_te#@GLOBAL", 41), 373);
  EXPECT_EQ(Int("#kuitan@CONFIG"), 1056);
  EXPECT_EQ(Int("@ConEn@GLOBAL"), 1065);
  EXPECT_EQ(Int("@InSuv@GLOBAL"), 1066);
  EXPECT_EQ(Elem("@M_yaku_no#@GLOBAL", 0), 17);
  EXPECT_EQ(Elem("@M_yaku_no#@GLOBAL", 1), -1);
  EXPECT_EQ(Int("@M_yaku_score@GLOBAL"), 320);
  // Before any export a store writes zeros into every result.
  MahjongState fresh;
  StoreMahjongVars(fresh);
  EXPECT_EQ(Elem("@M_yaku_no#@GLOBAL", 0), 0);
  EXPECT_EQ(Int("@M_yaku_my_kaze@GLOBAL"), 0);
  // A changed rule reaches the engine at the next load.
  Cell("#kuitan@CONFIG")->v.raw = 1;
  LoadMahjongVars(s);
  EXPECT_EQ(s.rule_kuitan, 1);
}

TEST_F(Exchange, AFreshStateHoldsEmptyDoraLists) {
  MahjongState s;
  EXPECT_EQ(s.dora[0], -1);
  EXPECT_EQ(s.ura_dora[0], -1);
  EXPECT_EQ(s.my_tiles[0], 0);
}

TEST_F(Exchange, AMissingVariableIsNamedAtEveryExchangeAndTheRestGoesOn) {
  DeclareGame({"@M_my_score@GLOBAL"});
  MahjongState s;
  s.my_score = 77;
  LoadMahjongVars(s);
  StoreMahjongVars(s);
  std::vector<std::string> want(2, "item[@M_my_score@GLOBAL]" + kMissing);
  EXPECT_EQ(BoxTexts(), want);
  EXPECT_EQ(s.my_score, 77);     // kept its value
  EXPECT_EQ(s.my_tiles[0], 200);  // the next variable still loaded
}

// An eternal int is looked up in the eternal scope only; arrays only in the global one.
TEST_F(Exchange, ScopeFollowsTheFirstLetter) {
  DeclareGame({"#akau@CONFIG"});
  Declare("#akau@CONFIG", kTypeInt, 1, 1, 1, kScopeGlobal);
  MahjongState s;
  LoadMahjongVars(s);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"item[#akau@CONFIG]" + kMissing});
}

TEST_F(Exchange, ArraysExchangeMiddleTimesInnerElements) {
  DeclareGame({"@M_my_pre_te#@GLOBAL", "@M_com_pre_te#@GLOBAL", "@com_id#@GLOBAL"});
  ArrayObject* ten = DeclareArray("@M_my_pre_te#@GLOBAL", 1, 1, 10);
  ArrayObject* cube = DeclareArray("@M_com_pre_te#@GLOBAL", 3, 2, 7);
  ArrayObject* long_ids = DeclareArray("@com_id#@GLOBAL", 1, 1, 10);
  for (int k = 0; k < 10; ++k) ArrayWords(ten)[k] = uint32_t(k + 1);
  for (int k = 0; k < 42; ++k) ArrayWords(cube)[k] = uint32_t(500 + k);
  for (int k = 0; k < 10; ++k) ArrayWords(long_ids)[k] = uint32_t(70 + k);
  MahjongState s;
  s.my_tiles.fill(9);
  s.com_tiles.fill(9);
  LoadMahjongVars(s);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(s.my_tiles[9], 10);
  EXPECT_EQ(s.my_tiles[10], 9);  // beyond the script's ten: kept
  EXPECT_EQ(s.com_tiles[13], 513);
  EXPECT_EQ(s.com_tiles[14], 9);  // 3 x 2 x 7 exchanges its first 2 x 7 only
  EXPECT_EQ(s.com_id[3], 73);     // cut to the engine's room

  s.my_tiles.fill(600);
  s.com_tiles.fill(600);
  s.com_id.fill(1);
  StoreMahjongVars(s);
  EXPECT_EQ(ArrayWords(ten)[9], 600u);
  EXPECT_EQ(ArrayWords(cube)[13], 600u);
  EXPECT_EQ(ArrayWords(cube)[14], 514u);
  EXPECT_EQ(ArrayWords(long_ids)[3], 1u);
  EXPECT_EQ(ArrayWords(long_ids)[4], 74u);  // beyond the engine's room: untouched
}

TEST_F(Exchange, AVariableOfTheWrongTypeCountsAsMissingAndIsNeverWrittenThrough) {
  DeclareGame({"@M_dora#@GLOBAL", "@M_my_score@GLOBAL", "@M_my_kaze@GLOBAL"});
  DeclareInt("@M_dora#@GLOBAL", 1234);                    // an int for an array
  ArrayObject* a = DeclareArray("@M_my_score@GLOBAL", 1, 1, 2);  // an array for an int
  ValueCell* f = Declare("@M_my_kaze@GLOBAL", kTypeFloat, 1, 1, 1, kScopeGlobal);
  f->v.raw = FloatToBits(2.0f);
  MahjongState s;
  s.my_score = 5;
  s.my_wind = 3;
  LoadMahjongVars(s);
  EXPECT_EQ(s.dora[0], -1);
  EXPECT_EQ(s.my_score, 5);
  EXPECT_EQ(s.my_wind, 3);
  StoreMahjongVars(s);
  EXPECT_EQ(Cell("@M_dora#@GLOBAL")->type, kTypeInt);
  EXPECT_EQ(Int("@M_dora#@GLOBAL"), 1234);
  EXPECT_EQ(Cell("@M_my_score@GLOBAL")->v.arr, a);
  EXPECT_EQ(ArrayWords(a)[0], 0u);
  EXPECT_EQ(BitsToFloat(Cell("@M_my_kaze@GLOBAL")->v.bits), 2.0f);
  std::vector<std::string> boxes = BoxTexts();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_EQ(boxes[0], "item[@M_my_score@GLOBAL]" + kMissing);
  EXPECT_EQ(boxes[1], "item[@M_my_kaze@GLOBAL]" + kMissing);
  EXPECT_EQ(boxes[2], "item[@M_dora#@GLOBAL]" + kMissing);
}

// Arrays made by a script's own array creator, one- and two-dimensional,
// exchange in storage order.
TEST_F(Exchange, ArraysAsScriptsCreateThem) {
  AddScript("decl", R"(
.entry main
main:
  int 14
  bcall dim_create# 1
  set.ai.p global int[] "@M_my_pre_te#@GLOBAL"
  int 14
  int 3
  bcall dim_create# 2
  set.ai.p global int[] "@M_com_pre_te#@GLOBAL"
  int 355
  int 1
  int 0
  eset.i.p global int "@M_com_pre_te#@GLOBAL" idx=2
  int 600
  int 13
  eset.i.p global int "@M_my_pre_te#@GLOBAL"
  int 0
  ret
)");
  RunMain("decl");
  MahjongState s;
  LoadMahjongInt("@M_my_score@GLOBAL", s.my_score);  // not declared
  LoadMahjongArray("@M_my_pre_te#@GLOBAL", s.my_tiles);
  LoadMahjongArray("@M_com_pre_te#@GLOBAL", s.com_tiles);
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"item[@M_my_score@GLOBAL]" + kMissing});
  EXPECT_EQ(s.my_tiles[13], 600);
  EXPECT_EQ(s.com_tiles[14], 355);
  EXPECT_EQ(HandOf(s, 1).tiles[0], 355);
  s.com_tiles[41] = 373;
  StoreMahjongArray("@M_com_pre_te#@GLOBAL", s.com_tiles);
  EXPECT_EQ(Elem("@M_com_pre_te#@GLOBAL", 41), 373);
}

TEST_F(Exchange, HandsByIndex) {
  MahjongState s;
  s.players = 3;
  EXPECT_TRUE(IsHandIndex(s, 3));
  EXPECT_TRUE(IsHandIndex(s, 1));
  EXPECT_FALSE(IsHandIndex(s, 2));
  EXPECT_FALSE(IsHandIndex(s, -1));
  s.players = 2;
  EXPECT_FALSE(IsHandIndex(s, 1));
  s.players = 4;
  EXPECT_TRUE(IsHandIndex(s, 2));
  s.com_tiles[2 * 14 + 5] = 42;
  EXPECT_EQ(HandOf(s, 2).tiles[5], 42);
  HandOf(s, 3).melds[13] = 4;
  EXPECT_EQ(s.my_melds[13], 4);
}

}  // namespace
}  // namespace vmtest
