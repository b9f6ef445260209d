// Yaku, fu and dora of whole hands, written as tile strings. Unless a row
// says otherwise the winner sits South in an East round and wins on a
// discard. Rows marked "engine" pin this engine's own rule where common
// riichi rules differ; the others agree with the common rules.
#include <gtest/gtest.h>

#include <string>

#include "mahjong/hand_eval.h"
#include "platform/text.h"
#include "tests/mahjong/tile_strings.h"

namespace mjtest {
namespace {

// The defaults come first, so a seat= or round= in a row's own words is read later and wins: a row
// with "seat=E round=E" expects ダブ東, not the South seat set here. This works only while
// SetSituation lets the later word replace the earlier one.
std::string Situation(const char* words) { return std::string("seat=S round=E ") + words; }

// --- fu -------------------------------------------------------------------------

struct FuCase {
  const char* what;
  const char* melds;
  // Holds the hand without its winning tile: thirteen tiles less three for each meld, a kan
  // counting as three too. The tile in win then completes the shape.
  const char* concealed;
  const char* win;
  const char* situation;
  int fu;  // of the first reading, before rounding
};

// These are raw sums, which is why odd amounts such as 22 and 32 appear. The yaku rows further
// down compare the fu after rounding, where a sum of 32 shows as 40.
TEST(Fu, StepsOfTheFirstReadingBeforeRounding) {
  // A closed discard win starts from 30 fu, an open one from 20, and a self-draw from 20 plus 2.
  // The honour triplet row adds 8 for the concealed triplet, 2 for the dragon pair and 2 for the
  // single wait, giving 42. The terminal triplet by discard earns only 4, and 2 for its wait: 36.
  // Drawn by the winner it is 20 + 2 + 8 + 2 = 32.
  const FuCase cases[] = {
      {"closed discard win, two-sided", "", "123m567m23p456s88s", "4p", "", 30},
      {"self-draw", "", "123m567m23p456s88s", "4p", "tsumo", 22},
      {"closed wait", "", "123m567m24p456s88s", "3p", "", 32},
      {"edge wait on a 3", "", "123m567m12p456s88s", "3p", "", 32},
      {"edge wait on a 7", "", "123m567m89p456s88s", "7p", "", 32},
      {"single wait", "", "123m567m234p456s8s", "8s", "", 32},
      {"wait fu at most once: edge and pair", "", "12m33m456p789s456s", "3m", "", 32},
      {"honour triplet, dragon pair, single wait", "", "111z123m456p789s5z", "5z", "", 42},
      {"open discard win", "c234m", "567m234p55s67s", "8s", "", 20},
      {"open self-draw", "c234m", "567m234p55s67s", "8s", "tsumo", 22},
      // engine: a triplet wait earns 2 fu (commonly 0), beside the halved triplet.
      {"engine: simples triplet by discard", "", "123m567m456s22p88s", "2p", "", 34},
      {"engine: terminal triplet by discard", "", "123m567m456s99p88s", "9p", "", 36},
      {"engine: triplet wait on a self-draw", "", "123m567m456s99p88s", "9p", "tsumo", 32},
      // A run of the reading that holds the winning tile keeps the triplet concealed.
      {"a run could take the tile", "", "555m67m123p456s88s", "5m", "", 36},
      // engine: melded runs count too, for the wait and for the triplet.
      {"engine: a melded chow holds the tile", "c456m", "55m123p456s88s", "5m", "", 26},
      {"seven pairs", "", "1122m3344p5566s7z", "7z", "", 25},
      {"thirteen orphans", "", "19m19p19s1234567z", "1m", "", 30},
  };
  for (const FuCase& c : cases) {
    Table t(c.melds, c.concealed, c.win, Situation(c.situation));
    // The shape has to be found before ComputeFu can put fu on its readings. A failed ASSERT
    // leaves the whole test, so the rows after it do not run, while the EXPECT on the fu lets the
    // loop go on.
    ASSERT_NE(CheckWinShape(t.ctx), kNoWin) << c.what;
    ComputeFu(t.ctx);
    auto r = Decompositions(t.ctx);
    ASSERT_FALSE(r.empty()) << c.what;
    // Where a run can hold the winning tile, the triplet keeps its full fu and the triplet wait
    // still counts. With 555m and 567m won on 5m that is 30 + 4 + 2 = 36; with the melded 456m it
    // is 20 + 4 + 2 = 26, where a halved triplet would give 24.
    EXPECT_EQ(r[0].fu, c.fu) << c.what;
  }
}

TEST(Fu, ATripletCompletedByTheDiscardCountsAsOpenButTheHandStaysClosed) {
  Table t("", "123m567m456s99p88s", "9p", Situation(""));
  CheckWinShape(t.ctx);
  ComputeFu(t.ctx);
  const HandDecomposition& d = Decompositions(t.ctx)[0];
  // The sets stand in order of kind, 123m, 567m, 999p, 456s, so index 2 is the triplet. Circles
  // are kinds 11 to 19, which makes 9p kind 19.
  EXPECT_EQ(d.set_kind[2], 19);
  EXPECT_EQ(d.set_origin[2], kOriginByDiscard);
  // Half of the 8 fu that a concealed terminal triplet earns. The 2 fu for the wait are kept out
  // of set_fu, although they are part of the 36 this hand has in the test above.
  EXPECT_EQ(d.set_fu[2], 4);
  EXPECT_TRUE(IsClosedHand(d));
}

TEST(Fu, PairsOfValue) {
  const struct {
    const char* situation;
    const char* pair;
    int fu;
  } cases[] = {
      {"seat=E round=E", "11z", 2},  // engine: a double wind pair is 2, not 4
      {"seat=S round=E", "11z", 2},  {"seat=S round=E", "22z", 2}, {"seat=S round=S", "22z", 2},
      {"seat=S round=E", "33z", 0},  {"seat=S round=E", "55z", 2}, {"seat=S round=E", "77z", 2},
      {"seat=S round=E", "55m", 0},
  };
  for (const auto& c : cases) {
    // The rest of the hand is four runs completed by a two-sided 4s, so the pair is the only part
    // that varies. The words go in without Situation() because each row names both its seat and
    // its round.
    Table t("", std::string("123m456p789s23s") + c.pair, "4s", c.situation);
    CheckWinShape(t.ctx);
    ComputeFu(t.ctx);
    EXPECT_EQ(Decompositions(t.ctx)[0].pair_fu, c.fu) << c.situation << " " << c.pair;
  }
}

// --- yaku -------------------------------------------------------------------------

struct YakuCase {
  const char* what;
  const char* melds;
  const char* concealed;
  const char* win;
  const char* situation;
  const char* yaku;  // empty: the hand does not win
  // Compared in every row that has a yaku list, unlike fu and total. The default 0 serves the rows
  // that must not win.
  int han = 0;
  int fu = -1;     // -1: not checked
  // The whole win in hundreds of points, rounded up once. For a non-dealer 1 han with 40 fu is 40
  // x 8 x 4 = 1280, so 13; the dealer's factor is 6, giving 1920, so 20. A self-draw is not
  // rounded per payer: 2 han with 20 fu come to 1280 and stay 13.
  int total = -1;
};

// EvaluateHand goes from shape to fu to yaku by itself, so nothing has to be called before it,
// unlike in the fu tests. A row with an empty yaku list checks only that it returns 0, and prints
// the list it found if it does not.
void Check(const YakuCase& c) {
  Table t(c.melds, c.concealed, c.win, Situation(c.situation));
  int total = EvaluateHand(t.ctx);
  if (c.yaku[0] == 0) {
    EXPECT_EQ(total, 0) << c.what << ": " << YakuText(t.ctx);
    return;
  }
  // The whole text is compared, so the order of the entries matters as much as their names and
  // han. Changing the order in which the engine lists yaku breaks these rows even when the score
  // stays the same.
  EXPECT_EQ(YakuText(t.ctx), c.yaku) << c.what;
  EXPECT_EQ(t.ctx.han, c.han) << c.what;
  EXPECT_EQ(total, t.ctx.total) << c.what;
  if (c.fu >= 0) {
    EXPECT_EQ(t.ctx.fu, c.fu) << c.what;
  }
  if (c.total >= 0) {
    EXPECT_EQ(total, c.total) << c.what;
  }
}

TEST(Yaku, RiichiPinfuSimplesAndSelfDraw) {
  // The hand 123m789m456p11s24s has no yaku of its own: the gap wait rules out pinfu, and the ones
  // and nines rule out all simples. What its rows list therefore comes from the situation alone.
  // Its fu are 30 + 2 for the wait, rounded up to 40.
  const YakuCase cases[] = {
      {"riichi", "", "123m789m456p11s24s", "3s", "riichi", "立直 1", 1, 40, 13},
      {"double riichi", "", "123m789m456p11s24s", "3s", "double", "ダブル立直 2", 2, 40, 26},
      {"ippatsu", "", "123m789m456p11s24s", "3s", "riichi ippatsu", "立直 1, 一発 1", 2},
      {"ippatsu needs riichi", "", "123m789m456p11s24s", "3s", "ippatsu", ""},
      {"pinfu on a discard", "", "123m567m23p456s88s", "4p", "", "平和 1", 1, 30, 10},
      {"pinfu on a self-draw", "", "123m567m23p456s88s", "4p", "tsumo", "平和 1, 自摸 1", 2, 20, 13},
      {"rules without pinfu on a self-draw", "", "123m567m23p456s88s", "4p", "tsumo rules", "自摸 1", 1, 30, 10},
      {"rules with pinfu on a self-draw", "", "123m567m23p456s88s", "4p", "tsumo rules tumopin",
       "平和 1, 自摸 1", 2, 20},
      {"pinfu needs a two-sided wait", "", "123m567m24p456s88s", "3p", "", ""},
      {"pinfu needs a pair without fu", "", "123m567m23p456s11z", "4p", "", ""},
      {"closed all simples", "", "234m567m234p66s78s", "6s", "", "平和 1, タンヤオ 1", 2, 30, 20},
      // An open hand with one han of yaku and 20 fu scores 30 fu.
      {"open all simples", "c234m", "567m234p55s67s", "8s", "", "タンヤオ 1", 1, 30, 10},
      // engine: with two han of yaku an open 20 fu hand keeps 20 fu (commonly 30).
      {"engine: two han of yaku keep 20 fu", "c234m", "234p567s88m23s", "4s", "", "三色同順 1, タンヤオ 1", 2, 20, 13},
      {"rules without open all simples", "c234m", "567m234p55s67s", "8s", "rules", ""},
      {"rules with open all simples", "c234m", "567m234p55s67s", "8s", "rules kuitan", "タンヤオ 1", 1},
      {"self-draw needs a closed hand", "c234m", "567m234p55s67s", "8s", "tsumo", "タンヤオ 1", 1, 30, 10},
      {"last tile on a discard", "", "123m789m456p11s24s", "3s", "riichi last", "立直 1, ハイテイ 1", 2},
      {"last tile on a self-draw", "", "123m789m456p11s24s", "3s", "riichi last tsumo",
       "立直 1, ハイテイ 1, 自摸 1", 3},
      {"after a kan on a self-draw", "a2222m", "567m234p78s55s", "9s", "tsumo kan", "嶺上開花 1, 自摸 1", 2, 40, 26},
      {"after a kan on a discard: nothing", "a2222m", "567m234p78s55s", "9s", "kan riichi", "立直 1", 1},
  };
  // Check uses only EXPECT, so a failing row does not stop the ones after it, and the row's text
  // in the message tells which it was.
  for (const YakuCase& c : cases) Check(c);
}

TEST(Yaku, SetsAndSuits) {
  // Open and closed rows of the same yaku stand together to show the han lost by calling. The
  // three kans have 20 + 8 + 16 + 8 fu and 2 for the single wait, 54, so 60. In the riichi hand
  // with 33s, the discard leaves 333s at 2 fu and uncounted for three concealed triplets: 30 + 8 +
  // 4 + 2 + 2 = 46, so 50. The self-draw makes it concealed and reaches 40 fu with three more han.
  const YakuCase cases[] = {
      {"double chow", "", "112233m456p789s5z", "5z", "", "一盃口 1", 1, 40, 13},
      {"double chow needs a closed hand", "c123m", "123m456p789s5z", "5z", "", ""},
      {"two double chows beat seven pairs", "", "112233m445566p7z", "7z", "", "二盃口 3", 3, 40, 52},
      {"straight closed", "", "123456789m456p1z", "1z", "", "一気通貫 2", 2, 40, 26},
      {"straight open", "c123m", "456789m456p1z", "1z", "", "一気通貫 1", 1, 30, 10},
      {"three colour chows closed", "", "123m123p123s456m9s", "9s", "", "三色同順 2", 2, 40, 26},
      {"three colour chows open", "c123m", "123p123s456m9s", "9s", "", "三色同順 1", 1},
      {"three colour triplets closed", "", "222m222p222s456m9s", "9s", "", "三色同刻 2, 三暗刻 2", 4},
      {"three colour triplets open", "p222m", "222p222s456m9s", "9s", "", "三色同刻 2", 2},
      {"engine: three consecutive triplets", "", "222333444m567p9s", "9s", "", "三連刻 2, 三暗刻 2", 4},
      {"engine: three consecutive triplets open", "p222m", "333444m567p9s", "9s", "", "三連刻 2", 2},
      {"a triplet won on a discard is not concealed", "", "111m222p456m33s99s", "3s", "riichi", "立直 1", 1, 50, 16},
      {"three concealed triplets on a self-draw", "", "111m222p456m33s99s", "3s", "riichi tsumo",
       "立直 1, 三暗刻 2, 自摸 1", 4, 40, 80},
      {"all triplets", "p222m p333p", "444s666s8s", "8s", "", "対々和 2, タンヤオ 1", 3, 40, 52},
      {"three kans", "k2222m a3333p k4444s", "567m8s", "8s", "", "三槓子 2, タンヤオ 1", 3, 60, 77},
      {"half flush closed", "", "123m456m777m333z1z", "1z", "", "混一色 3", 3, 50, 64},
      {"half flush open", "c123m", "456m777m333z1z", "1z", "", "混一色 2", 2, 40, 26},
      {"full flush closed", "", "123m345m678m99m56m", "7m", "", "平和 1, 清一色 6", 7, 30, 120},
      {"full flush open", "c123m", "345m678m99m56m", "7m", "", "清一色 5", 5, 30, 80},
      {"outside hand closed", "", "123m789p123s999m1z", "1z", "", "チャンタ 2", 2, 50, 32},
      {"outside hand open", "c123m", "789p123s999m1z", "1z", "", "チャンタ 1", 1, 40, 13},
      {"pure outside hand closed", "", "123m789p123s999m1s", "1s", "", "ジュンチャン 3", 3, 40, 52},
      {"pure outside hand open", "c123m", "789p123s999m1s", "1s", "", "ジュンチャン 2", 2, 30, 20},
      // All terminals and honours takes the outside hand's place in the list.
      {"terminals and honours", "p111m", "999p111s111z2z", "2z", "", "三暗刻 2, 対々和 2, 混老頭 2, 東 1", 7, -1, 120},
      {"terminals and honours in pairs", "", "1199m1199p11s22z3z", "3z", "", "混老頭 2, 七対子 2", 4, 25, 64},
      {"little three dragons", "", "555z666z123m456m7z", "7z", "", "小三元 2, 混一色 3, 白 1, 発 1", 7, -1, 120},
  };
  for (const YakuCase& c : cases) Check(c);
}

TEST(Yaku, SevenPairs) {
  // Seven pairs keep 25 fu without rounding to 30: 2 han give 25 x 16 x 4 = 1600, so 16, and 3 han
  // give 32. Dora count by tile, so the indicator 1m makes both 2m dora and adds two han.
  const YakuCase cases[] = {
      {"seven pairs", "", "1133m5577p99s22z4z", "4z", "", "七対子 2", 2, 25, 16},
      {"seven pairs of one suit and honours", "", "1133557799m22z4z", "4z", "", "混一色 3, 七対子 2", 5, 25, 80},
      {"seven pairs of simples", "", "2244m6688p3355s7s", "7s", "", "七対子 2, タンヤオ 1", 3, 25, 32},
      {"seven pairs with riichi, last tile and self-draw", "", "2244m6688p3355s7s", "7s", "riichi last tsumo",
       "立直 1, 七対子 2, ハイテイ 1, タンヤオ 1, 自摸 1", 6},
      {"seven pairs with dora", "", "2244m6688p3355s7s", "7s", "dora=1m", "七対子 2, タンヤオ 1, ドラドラ 2", 5},
  };
  for (const YakuCase& c : cases) Check(c);
}

TEST(Yaku, WindsAndDragons) {
  // The winner sits South in an East round unless the row says otherwise, so 111z scores as the
  // round wind, 222z as the seat wind and 333z as nothing. A wind that is both becomes one entry
  // of 2 han, not two entries.
  const YakuCase cases[] = {
      {"round wind", "", "111z123m456p789s9m", "9m", "", "東 1", 1, 40, 13},
      {"seat and round wind East", "", "111z123m456p789s9m", "9m", "seat=E round=E", "ダブ東 2", 2},
      {"seat wind", "", "222z123m456p789s9m", "9m", "", "南 1", 1},
      {"seat and round, smaller first", "", "111z222z456p789s9m", "9m", "", "東 1, 南 1", 2},
      {"seat and round wind South", "", "222z123m456p789s9m", "9m", "seat=S round=S", "ダブ南 2", 2},
      {"North seat", "", "444z123m456p789s9m", "9m", "seat=N round=S", "北 1", 1},
      {"a wind of nobody", "", "333z123m456p789s9m", "9m", "", ""},
      {"red dragon", "", "777z123m456p789s9m", "9m", "", "中 1", 1},
  };
  for (const YakuCase& c : cases) Check(c);
}

// The two hands near a million stones turn on the sum of the character tiles. With the kan of 9m
// it is 36 + 24 + 21 + 15 + 12 = 108; with a pon instead it is 99, and the hand falls back to its
// ordinary yaku.
TEST(Yaku, LimitHandsStandAlone) {
  // A limit counts as 100 han and limits add up, each worth 320, or 480 for the dealer. So 960
  // appears both for a dealer with two limits and for a non-dealer with three. Ordinary yaku and
  // dora drop out of the list once a limit hand is found.
  const YakuCase cases[] = {
      {"dealer's first self-draw", "", "123m456p789s11z23s", "4s", "tsumo first seat=E", "天和 100", 100, -1, 480},
      {"non-dealer's first self-draw", "", "123m456p789s11z23s", "4s", "tsumo first", "地和 100", 100, -1, 320},
      // engine: a first-turn discard win is a limit hand.
      {"engine: first-turn discard win", "", "123m456p789s11z23s", "4s", "first", "人和 100", 100, -1, 320},
      {"dealer's first-turn discard win", "", "123m456p789s11z23s", "4s", "first seat=E riichi", "立直 1", 1, 40, 20},
      {"all honours", "p111z", "222z333z555z6z", "6z", "", "字一色 100", 100},
      {"all honours in pairs", "", "1122334455667z", "7z", "", "字一色 100", 100},
      {"big three dragons", "p555z", "666z777z123m9s", "9s", "", "大三元 100", 100},
      {"four concealed triplets", "", "111m222p333s44m99s", "9s", "tsumo", "四暗刻 100", 100},
      {"four concealed triplets won on a discard", "", "111m222p333s44m99s", "9s", "", "三暗刻 2, 対々和 2", 4, 60, 80},
      // engine: the single wait doubles the limit.
      {"engine: four concealed triplets, single wait", "", "111m222p333s999s4m", "4m", "", "四暗刻単騎 200", 200, -1, 640},
      {"engine: four consecutive triplets", "p222m", "333m444m555m9s", "9s", "", "四連刻 100", 100},
      {"four kans", "k1111m k2222p a3333s k4444m", "5z", "5z", "", "四槓子 100", 100},
      {"engine: big four winds doubles the limit", "p111z p222z", "333z444z5m", "5m", "", "大四喜 200", 200, -1, 640},
      {"little four winds", "p111z p222z", "333z123m4z", "4z", "", "小四喜 100", 100},
      {"all terminals", "p111m", "999m111p999p1s", "1s", "", "清老頭 100", 100},
      {"all green", "", "223344s666s888s6z", "6z", "", "緑一色 100", 100},
      {"engine: big wheels", "", "2233445566778p", "8p", "", "大車輪 100", 100},
      {"nine gates", "", "1112345678999m", "5m", "", "九連宝燈 100", 100},
      {"engine: a million stones", "k9999m p888m", "777m456m6m", "6m", "", "百万石 100", 100},
      {"one short of a million stones", "p999m p888m", "777m456m6m", "6m", "", "清一色 5, 三連刻 2", 7},
      {"thirteen orphans", "", "19m19p19s1234567z", "1m", "", "国士無双 100", 100, 30, 320},
      {"thirteen orphans on the dealer's first draw", "", "19m19p19s1234567z", "1m", "tsumo first seat=E",
       "天和 100, 国士無双 100", 200, -1, 960},
      {"limit hands take no riichi or dora", "", "111m222p333s999s4m", "4m", "riichi dora=3m", "四暗刻単騎 200", 200},
      {"limit hands add up", "", "111z222z333z555z6z", "6z", "", "字一色 100, 四暗刻単騎 200", 300, -1, 960},
      // engine: the first-turn limit hands are not looked for in seven pairs.
      {"engine: seven pairs on the dealer's first draw", "", "1122m3344p5566s7z", "7z", "tsumo first seat=E",
       "七対子 2, 自摸 1", 3, 25, 48},
  };
  for (const YakuCase& c : cases) Check(c);
}

TEST(Yaku, DoraKansAndRedFives) {
  // An indicator names the tile before the dora, wrapping from 9 to 1 and from North to East. With
  // dora=9s3p the dora are 1s and 4p, and the hand holds 11s and one 4p: three. In the last row
  // five indicators each match 222m, which makes 15, cut to 13.
  const YakuCase cases[] = {
      {"riichi and three dora", "", "123m789m456p11s24s", "3s", "riichi dora=9s3p", "立直 1, ドラ３ 3", 4, 40, 80},
      {"dora alone never win", "", "123m789m456p11s24s", "3s", "dora=9s3p", ""},
      {"a kan of dora counts four", "a2222m", "567m234p78s55s", "6s", "riichi dora=1m", "立直 1, タンヤオ 1, ドラ４ 4", 6},
      {"an honour indicator wraps", "", "123m406p789s11z23s", "4s", "riichi dora=4z", "立直 1, ドラドラ 2", 3},
      {"red five, two players", "", "123m406p789s11z23s", "4s", "riichi players=2", "立直 1, ドラ 1", 2},
      {"red five, rules off", "", "123m406p789s11z23s", "4s", "riichi", "立直 1", 1},
      {"red five, rules with red fives", "", "123m406p789s11z23s", "4s", "riichi rules akau", "立直 1, ドラ 1", 2},
      // engine: the fixed rules do not add red fives.
      {"engine: red five option without the rules", "", "123m406p789s11z23s", "4s", "riichi akau", "立直 1", 1},
      {"two dora", "", "222m456p789s11z23s", "4s", "riichi dora=3p8s", "立直 1, ドラドラ 2", 3},
      {"five dora", "", "222m456p789s11z23s", "4s", "riichi dora=1m3p8s", "立直 1, ドラ爆 5", 6, -1, 120},
      {"engine: dora stop at thirteen", "", "222m456p789s11z23s", "4s", "riichi dora=1m1m1m1m1m", "立直 1, ドラ爆 13", 14, -1, 320},
  };
  for (const YakuCase& c : cases) Check(c);
}

TEST(Yaku, PastEightEntriesTheLastOneGathersTheRest) {
  // The first seven entries keep their own names, and the eighth gathers what is left: self-draw 1
  // and the two 2m as dora 2, so 3. The han are not cut with the list: 8 + 3 = 11.
  Check({"nine yaku", "", "223344m234p23s66s", "4s", "riichi ippatsu tsumo last dora=1m",
         "立直 1, 一発 1, 平和 1, 三色同順 2, 一盃口 1, タンヤオ 1, ハイテイ 1, その他 3", 11, -1, 240});
}

TEST(Yaku, ANonWinningHandLeavesTheLastResult) {
  // The record points at win.hand, so assigning a new hand in place is enough for the next
  // EvaluateHand to see it, while the record still carries the previous result.
  Table win("", "123m567m23p456s88s", "4p", Situation(""));
  ASSERT_EQ(EvaluateHand(win.ctx), 10);
  // The record moves to a hand without a winning shape: nothing changes.
  win.hand = MakeHand("", "123m567m24p456s19s", "3p");
  EXPECT_EQ(EvaluateHand(win.ctx), 0);
  // The return value is 0 but the record still shows the earlier win, so its amounts describe the
  // current hand only when EvaluateHand has returned more than 0 or the shape is known to win.
  EXPECT_EQ(win.ctx.total, 10);
  EXPECT_EQ(win.ctx.fu, 30);
  // A winning shape without yaku clears the amounts.
  win.hand = MakeHand("", "123m567m24p456s88s", "3p");
  // The gap wait on 3p rules out pinfu and the 1m rules out all simples, so the shape is complete
  // but has no yaku. The return value is 0 as before; only the cleared record tells the two cases
  // apart.
  EXPECT_EQ(EvaluateHand(win.ctx), 0);
  EXPECT_EQ(win.ctx.total, 0);
  EXPECT_EQ(win.ctx.fu, 0);
  EXPECT_EQ(win.ctx.han, 0);
}

TEST(Yaku, NamesIndexTheTable) {
  auto names = YakuNameTable();
  ASSERT_EQ(names.size(), 63u);
  EXPECT_EQ(platform::Cp932ToUtf8(names[kYakuDora2]), "ドラドラ");
  EXPECT_EQ(platform::Cp932ToUtf8(names[kYakuValue]), "役牌");
  // The lookup takes the table's own CP932 bytes, not the UTF-8 used for comparing above. These
  // positions are pinned, so inserting a name in the middle of the table breaks them.
  EXPECT_EQ(YakuNameIndex(names[kYakuDora2]), 53);
  EXPECT_EQ(YakuNameIndex(names[kYakuDora1]), 61);
  // 四暗刻単騎 begins with the whole of 四暗刻, so the lookup must tell a name from a longer one that
  // starts the same way.
  EXPECT_EQ(YakuNameIndex(names[kYakuFourConcealedSingle]), 15);
  EXPECT_EQ(YakuNameIndex(names[kYakuFourConcealed]), 16);
  EXPECT_EQ(YakuNameIndex(names[kYakuDoubleEast]), 42);
  // Text that is no yaku name gives 0, not a negative number.
  EXPECT_EQ(YakuNameIndex("nothing"), 0);
}

}  // namespace
}  // namespace mjtest
