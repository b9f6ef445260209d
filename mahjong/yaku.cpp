// Yaku, fu and dora of every reading of a winning hand.
#include <algorithm>
#include <cstring>
#include <string>

#include "mahjong/hand_eval.h"
#include "platform/text.h"

// --- the name table --------------------------------------------------------------

namespace {

// A YakuName is used directly as an index here, so the order must follow that enum. Code elsewhere
// adds a wind or dragon offset to a first name, which needs each such run to stay consecutive.
// YakuNameIndex takes the first prefix match, so a longer name has to stand before one it begins
// with, as "ドラドラ" and "ドラ３" do before "ドラ".
const char* const kYakuNamesUtf8[kYakuNameCount] = {
    "その他", "天和", "地和", "人和", "九連宝燈", "緑一色", "大車輪", "字一色", "大三元", "百万石",
    "四槓子", "四連刻", "清老頭", "大四喜", "小四喜", "四暗刻単騎", "四暗刻", "国士無双", "清一色",
    "混一色", "混老頭", "二盃口", "ジュンチャン", "三槓子", "小三元", "三暗刻", "三連刻", "対々和",
    "七対子", "一気通貫", "三色同刻", "三色同順", "チャンタ", "ダブル立直", "ハイテイ", "嶺上開花",
    "タンヤオ", "平和", "一盃口", "立直", "一発", "自摸", "ダブ東", "ダブ南", "ダブ西", "ダブ北",
    "東", "南", "西", "北", "白", "発", "中", "ドラドラ", "ドラ３", "ドラ４", "ドラ５", "ドラ６",
    "ドラ７", "ドラ８", "ドラ爆", "ドラ", "役牌",
};

// The entries of ptr point into the strings of text in the same object. Copying or moving a table
// would leave the pointers aimed at the old strings, so it is built once in place inside Names()
// and handed out by reference.
struct NameTable {
  std::array<std::string, kYakuNameCount> text;
  std::array<const char*, kYakuNameCount> ptr;
  NameTable() {
    for (int i = 0; i < kYakuNameCount; ++i) {
      text[size_t(i)] = platform::Utf8ToCp932(kYakuNamesUtf8[i]);
      ptr[size_t(i)] = text[size_t(i)].c_str();
    }
  }
};

const NameTable& Names() {
  static const NameTable table;
  return table;
}

}  // namespace

std::span<const char* const> YakuNameTable() { return Names().ptr; }

// A table name matches when it is a prefix of the argument, so text after the name is ignored. The
// result 0 means either the name at index 0 or no match. The argument must be a terminated string,
// not null.
int YakuNameIndex(const char* sjis_name) {
  const NameTable& t = Names();
  for (int i = 0; i < kYakuNameCount; ++i) {
    const std::string& n = t.text[size_t(i)];
    if (std::strncmp(sjis_name, n.c_str(), n.size()) == 0) return i;
  }
  return 0;
}

// --- the reading under evaluation ------------------------------------------------

namespace {

// Yakuman go into the same han total as ordinary yaku, in units of 100; a double yakuman is
// entered as 200.
constexpr int kYakuman = 100;

struct Eval {
  HandEvalContext& ctx;
  ShapeWork& w;
  HandDecomposition& d;  // the current reading
  int win;               // kind of the winning tile (slot 13)

  explicit Eval(HandEvalContext& c)
      : ctx(c), w(c.work), d(c.work.current), win(KindOf(c.tiles[13])) {}

  bool Closed() const { return IsClosedHand(d); }
  // X han closed, Y han otherwise.
  int Han(int closed, int open) const { return Closed() ? closed : open; }
  void Add(YakuName name, int han) { AddYaku(ctx, name, han, true); }

  // This counts tile slots and not sets: a triplet gives 3, the pair 2, and a kan still takes
  // three slots. The thresholds in the tests below are built on that.
  template <typename Pred>
  int SlotsWhere(Pred pred) const {
    return int(std::count_if(w.kinds.begin(), w.kinds.end(), pred));
  }
  template <typename Pred>
  bool AllSlots(Pred pred) const {
    return std::all_of(w.kinds.begin(), w.kinds.end(), pred);
  }
  // Both counters pass true for all_sets, so called sets count too. Tests that need a closed hand
  // have to ask Closed() themselves.
  int Chows(int kind) const { return CountChowSets(ctx, kind, true); }
  int Triplets(int kind) const { return CountTripletSets(ctx, kind, true); }
  int SetsOfType(int type) const { return int(std::count(d.set_type.begin(), d.set_type.end(), type)); }
  // Triplets with origin 0 or -2: concealed, and not completed by the discard.
  int ConcealedTriplets() const {
    int n = 0;
    for (size_t i = 0; i < 4; ++i)
      if (d.set_type[i] == kSetTriplet &&
          (d.set_origin[i] == kOriginConcealed || d.set_origin[i] == kOriginClosedKan))
        ++n;
    return n;
  }
  // A kan carries its flag on three slots, so three kans give 9 and four give 12.
  int KanFlags() const {
    return int(std::count_if(ctx.melds.begin(), ctx.melds.end(), [](int32_t f) { return IsKanFlag(f); }));
  }
};

// --- the yaku tests ----------------------------------------------------------------

void YakuFirstTurnWin(Eval& e) {
  const HandEvalContext& c = e.ctx;
  if (!c.first_turn) return;
  // Seat 0 is East. A first-turn self-draw pays as one of two names by seat; on a discard only the
  // other seats score, and East gets nothing.
  if (c.self_draw) e.Add(c.seat_wind == 0 ? kYakuTenhou : kYakuChiihou, kYakuman);
  else if (c.seat_wind != 0) e.Add(kYakuRenhou, kYakuman);
}

void YakuAllHonours(Eval& e) {
  // Thirteen slots are enough in a complete hand: a single suited tile could not form a pair,
  // triplet or run with honours, so the fourteenth must be an honour as well.
  if (std::all_of(e.w.kinds.begin(), e.w.kinds.begin() + 13, IsHonour)) e.Add(kYakuAllHonours, kYakuman);
}

void YakuNineGates(Eval& e) {
  if (!e.Closed()) return;
  int suit = SuitOf(e.w.kinds[0]);
  if (!e.AllSlots([suit](int k) { return IsSuited(k) && SuitOf(k) == suit; })) return;
  int per_rank[10] = {};
  for (int k : e.w.kinds) ++per_rank[RankOf(k)];
  // Three 1s, three 9s and one of each rank from 2 to 8 make 13 tiles. The fourteenth may be any
  // rank of the suit, hence the tests for at least rather than exactly.
  if (per_rank[1] < 3 || per_rank[9] < 3) return;
  for (int r = 2; r <= 8; ++r)
    if (per_rank[r] < 1) return;
  e.Add(kYakuNineGates, kYakuman);
}

void YakuRiichi(Eval& e) {
  if (e.ctx.riichi == 1) e.Add(kYakuRiichi, 1);
  else if (e.ctx.riichi == 2) e.Add(kYakuDoubleRiichi, 2);
}

void YakuIppatsu(Eval& e) {
  if (e.ctx.riichi != 0 && e.ctx.ippatsu) e.Add(kYakuIppatsu, 1);
}

void YakuPinfu(Eval& e) {
  const HandEvalContext& c = e.ctx;
  // pair_fu was filled in by ReadingFu, so ComputeFu must have run before this test. A pair worth
  // fu rules the yaku out.
  if (!e.Closed() || e.d.pair_fu != 0 || e.SetsOfType(kSetRun) != 4) return;
  bool two_sided = false;
  for (size_t i = 0; i < 4; ++i) {
    int start = e.d.set_kind[i];
    // The tile must sit at an end of a run whose other end was open as well. Winning on 3 in 3-4-5
    // counts, but 3 in 1-2-3 (start 1) and 7 in 7-8-9 (start 7) are edge waits and do not.
    if ((e.win == start && RankOf(start) != 7) || (e.win == start + 2 && RankOf(start) != 1)) two_sided = true;
  }
  if (!two_sided) return;
  // When this rule refuses the yaku, the fu found by ReadingFu stay as they are.
  if (c.self_draw && c.rules.rules_on && !c.rules.tumopin) return;
  e.Add(kYakuPinfu, 1);
  // This replaces the computed fu, because WaitFu may have added 2 for another way the winning
  // tile fits, and a self-draw started at 22.
  e.d.fu = c.self_draw ? 20 : 30;
}

void YakuIdenticalChows(Eval& e) {
  if (!e.Closed()) return;
  int with_one_twin = 0;
  // Two equal runs each see a count of 2, so one matching pair adds 2 and two pairs add 4. Runs
  // starting at 1, 1, 14 and 14 give 4 and score 3 han.
  for (size_t i = 0; i < 4; ++i)
    if (e.d.set_type[i] == kSetRun && CountChowSets(e.ctx, e.d.set_kind[i], false) == 2) ++with_one_twin;
  if (with_one_twin == 4) e.Add(kYakuTwoDoubleChows, 3);
  else if (with_one_twin == 2) e.Add(kYakuDoubleChow, 1);
}

void YakuStraight(Eval& e) {
  for (int suit = 0; suit < 3; ++suit) {
    // Kinds are suit times ten plus rank, so the second suit needs runs starting at 11, 14 and 17.
    // That uses three of the four sets, so no second suit can qualify and the first hit may
    // return.
    int b = suit * 10;
    if (e.Chows(b + 1) && e.Chows(b + 4) && e.Chows(b + 7)) {
      e.Add(kYakuStraight, e.Han(2, 1));
      return;
    }
  }
}

void YakuTripleTriplets(Eval& e) {
  for (int r = 1; r <= 9; ++r) {
    if (e.Triplets(r) && e.Triplets(10 + r) && e.Triplets(20 + r)) {
      e.Add(kYakuTripleTriplets, 2);
      return;
    }
  }
}

void YakuTripleChows(Eval& e) {
  for (int r = 1; r <= 7; ++r) {
    if (e.Chows(r) && e.Chows(10 + r) && e.Chows(20 + r)) {
      e.Add(kYakuTripleChows, e.Han(2, 1));
      return;
    }
  }
}

void YakuConsecutiveTriplets(Eval& e) {
  for (int suit = 0; suit < 3; ++suit) {
    // Stopping at rank 7 keeps k + 2 inside the suit.
    for (int r = 1; r <= 7; ++r) {
      int k = suit * 10 + r;
      if (e.Triplets(k) && e.Triplets(k + 1) && e.Triplets(k + 2)) {
        e.Add(kYakuThreeConsecutiveTriplets, 2);
        return;
      }
    }
  }
}

void YakuOutsideHand(Eval& e) {
  const HandDecomposition& d = e.d;
  if (!IsTerminalOrHonour(d.pair_kind)) return;
  // One honour, in the pair or in a triplet, decides between the two names. A hand made only of
  // terminals and honours passes here too; YakuTerminalsHonours then replaces the entry.
  bool honour = IsHonour(d.pair_kind);
  for (size_t i = 0; i < 4; ++i) {
    int k = d.set_kind[i];
    bool outside = d.set_type[i] == kSetRun ? (RankOf(k) == 1 || RankOf(k) == 7) && IsSuited(k)
                                            : IsTerminalOrHonour(k);
    if (!outside) return;
    if (d.set_type[i] == kSetTriplet && IsHonour(k)) honour = true;
  }
  if (honour) e.Add(kYakuOutside, e.Han(2, 1));
  else e.Add(kYakuPureOutside, e.Han(3, 2));
}

void YakuConcealedTriplets(Eval& e) {
  if (e.ConcealedTriplets() == 3) e.Add(kYakuThreeConcealed, 2);
}

void YakuAllTriplets(Eval& e) {
  if (e.SetsOfType(kSetTriplet) == 4) e.Add(kYakuAllTriplets, 2);
}

void YakuThreeKans(Eval& e) {
  if (e.KanFlags() == 9) e.Add(kYakuThreeKans, 2);
}

void YakuTerminalsHonours(Eval& e) {
  // Only the mixed outside yaku needs replacing: four sets of terminals without any honour are
  // already a yakuman, and FourSetsYaku stops before it gets here.
  if (!e.AllSlots(IsTerminalOrHonour)) return;
  // It takes the place of an outside hand found before it.
  const char* outside = YakuNameTable()[kYakuOutside];
  for (YakuEntry& y : e.w.working) {
    if (std::strcmp(y.name, outside) == 0) {
      // The han must leave the total together with the entry. The cleared entry has an empty name,
      // so the AddYaku below finds it and fills the gap.
      e.w.total_han -= y.han;
      y = YakuEntry{};
      break;
    }
  }
  e.Add(kYakuTerminalsHonours, 2);
}

void YakuAllSimples(Eval& e) {
  if (!e.AllSlots(IsSimple)) return;
  const EvalRules& r = e.ctx.rules;
  // An open hand loses this yaku only when the rule set is on and kuitan is off; with the rule set
  // off it is allowed.
  if (r.rules_on && !r.kuitan && !e.Closed()) return;
  e.Add(kYakuAllSimples, 1);
}

void YakuFlush(Eval& e) {
  int suit = -1;
  bool honours = false;
  for (int k : e.w.kinds) {
    if (IsHonour(k)) {
      honours = true;
    } else {
      if (suit >= 0 && SuitOf(k) != suit) return;
      suit = SuitOf(k);
    }
  }
  if (suit < 0) return;  // honours only
  if (honours) e.Add(kYakuHalfFlush, e.Han(3, 2));
  else e.Add(kYakuFullFlush, e.Han(6, 5));
}

void YakuWindsDragons(Eval& e) {
  int seat = e.ctx.seat_wind;
  int round = e.ctx.round_wind;
  auto wind_ok = [](int w) { return w >= 0 && w <= 3; };
  // When seat and round wind agree, one triplet scores 2 han under a single double-wind name.
  // Otherwise each wind scores on its own, the lower one entered first, and a wind outside 0 to 3
  // is skipped.
  if (wind_ok(seat) && seat == round) {
    if (e.Triplets(kKindEast + seat)) e.Add(YakuName(kYakuDoubleEast + seat), 2);
  } else {
    for (int wind : {std::min(seat, round), std::max(seat, round)})
      if (wind_ok(wind) && e.Triplets(kKindEast + wind)) e.Add(YakuName(kYakuEast + wind), 1);
  }
  for (int k = kKindWhite; k <= kKindRed; ++k)
    if (e.Triplets(k)) e.Add(YakuName(kYakuWhite + (k - kKindWhite)), 1);
}

void YakuDora(Eval& e) {
  const HandEvalContext& c = e.ctx;
  int d = 0;
  for (int s = 0; s < kHandSlots; ++s) {
    int kind = e.w.kinds[size_t(s)];
    // A kan has four tiles but only three slots, so its first slot counts twice. One matching
    // indicator then gives 2 + 1 + 1 = 4.
    bool kan_head = s % 3 == 0 && IsKanFlag(c.melds[size_t(s)]);
    // Repeated indicators each count again, so two equal ones double the dora of a tile. The end
    // marker is tested before KindOf sees the value.
    for (int32_t indicator : c.dora) {
      if (indicator == kEndOfList) break;
      int dora = DoraSuccessor(KindOf(indicator));
      if (dora == 0 || dora != kind) continue;
      d += kan_head ? 2 : 1;
    }
  }
  // With two players red fives count whatever the rule flags say; otherwise both flags are needed.
  if (c.rules.players == 2 || (c.rules.akau && c.rules.rules_on))
    d += int(std::count_if(c.tiles.begin(), c.tiles.end(), IsRedFive));
  d = std::min(d, 13);
  static constexpr YakuName kByCount[] = {kYakuOther, kYakuDora1, kYakuDora2, kYakuDora3, kYakuDora4};
  if (d == 0) return;
  // Passing false keeps these han out of yaku_han, which is how EvaluateHand tells a hand with
  // dora alone from one with a yaku. Counts of 5 to 13 share one name but keep their han.
  AddYaku(e.ctx, d <= 4 ? kByCount[d] : kYakuDoraBomb, d, false);
}

// --- the three shapes -----------------------------------------------------------------

void ThirteenOrphansYaku(Eval& e) {
  YakuFirstTurnWin(e);
  e.Add(kYakuThirteenOrphans, kYakuman);
}

void SevenPairsYaku(Eval& e) {
  YakuAllHonours(e);
  // Nothing else is entered before this point, so any han here come from the yakuman, and dora and
  // ordinary yaku are left out.
  if (e.w.total_han > 0) return;
  YakuRiichi(e);
  YakuIppatsu(e);
  YakuFlush(e);
  YakuTerminalsHonours(e);
  e.Add(kYakuSevenPairs, 2);
  if (e.ctx.last_tile) e.Add(kYakuLastTile, 1);
  YakuAllSimples(e);
  if (e.ctx.self_draw) e.Add(kYakuSelfDraw, 1);
  YakuDora(e);
}

void FourSetsYakuman(Eval& e) {
  const HandDecomposition& d = e.d;
  YakuFirstTurnWin(e);
  YakuAllHonours(e);
  if (e.Triplets(kKindWhite) && e.Triplets(kKindGreen) && e.Triplets(kKindRed)) e.Add(kYakuBigDragons, kYakuman);
  if (e.ConcealedTriplets() == 4) {
    // Completing the pair means the four triplets were already there, which pays double. A triplet
    // completed by a discard was re-marked in ReadingFu, so such a hand counts only three
    // concealed ones and fails the test above.
    if (d.pair_kind == e.win) e.Add(kYakuFourConcealedSingle, 2 * kYakuman);
    else e.Add(kYakuFourConcealed, kYakuman);
  }
  if (e.SetsOfType(kSetTriplet) == 4) {
    int s = *std::min_element(d.set_kind.begin(), d.set_kind.end());
    // Four triplets in a row must begin at the lowest kind, so one start is enough. The limit 26
    // keeps s + 3 at 29 or below, and a chain across suits fails because kinds 10 and 20 hold no
    // tiles.
    if (s <= 26 && e.Triplets(s + 1) && e.Triplets(s + 2) && e.Triplets(s + 3))
      e.Add(kYakuFourConsecutiveTriplets, kYakuman);
  }
  if (e.KanFlags() == 12) e.Add(kYakuFourKans, kYakuman);
  // Four wind triplets fill 12 slots; three triplets and a wind pair fill 11.
  int winds = e.SlotsWhere(IsWind);
  if (winds == 12) e.Add(kYakuBigWinds, 2 * kYakuman);
  else if (winds == 11) e.Add(kYakuLittleWinds, kYakuman);
  if (e.AllSlots(IsTerminal)) e.Add(kYakuAllTerminals, kYakuman);
  if (e.AllSlots([](int k) { return k == 22 || k == 23 || k == 24 || k == 26 || k == 28 || k == kKindGreen; }))
    e.Add(kYakuAllGreen, kYakuman);
  // This is 2 to 8 in pairs within the second suit, read as pair 12 with runs 13, 13, 16 and 16.
  // The same tiles also read with pair 15 or 18, and those readings do not match. Passing false
  // leaves called runs out.
  if (d.pair_kind == 12 && CountChowSets(e.ctx, 13, false) == 2 && CountChowSets(e.ctx, 16, false) == 2)
    e.Add(kYakuBigWheels, kYakuman);
  YakuNineGates(e);
  if (e.AllSlots([](int k) { return k >= 1 && k <= 9; })) {
    int sum = 0;
    for (int k : e.w.kinds) sum += RankOf(k);
    // The slots hold three tiles of a kan, so the fourth is added at the head of its group.
    // Without kans, 999 888 777 666 55 gives 27 + 24 + 21 + 18 + 10 = 100, just enough.
    for (int g = 0; g < kHandSlots; g += 3)
      if (IsKanFlag(e.ctx.melds[size_t(g)])) sum += RankOf(e.w.kinds[size_t(g)]);
    if (sum >= 100) e.Add(kYakuMillionStones, kYakuman);
  }
}

// Several yakuman may add up in the first call. After it the order matters where one test undoes
// another: the outside hand must be entered before YakuTerminalsHonours looks for it.
void FourSetsYaku(Eval& e) {
  FourSetsYakuman(e);
  if (e.w.total_han > 0) return;  // a yakuman stands alone, without dora
  YakuRiichi(e);
  YakuIppatsu(e);
  YakuPinfu(e);
  // Eight dragon slots are two triplets and the pair. The two triplets still earn their own han in
  // YakuWindsDragons.
  if (e.SlotsWhere(IsDragon) == 8) e.Add(kYakuLittleDragons, 2);
  YakuFlush(e);
  YakuThreeKans(e);
  YakuTripleTriplets(e);
  YakuTripleChows(e);
  YakuConsecutiveTriplets(e);
  YakuConcealedTriplets(e);
  YakuIdenticalChows(e);
  YakuAllTriplets(e);
  YakuStraight(e);
  YakuOutsideHand(e);
  YakuTerminalsHonours(e);
  YakuAllSimples(e);
  if (e.ctx.last_tile) e.Add(kYakuLastTile, 1);
  if (e.ctx.self_draw) {
    if (e.ctx.after_kan) e.Add(kYakuAfterKan, 1);
    if (e.Closed()) e.Add(kYakuSelfDraw, 1);
  }
  YakuWindsDragons(e);
  YakuDora(e);
}

// --- fu ------------------------------------------------------------------------------

bool HasRun(const HandDecomposition& d, int start) {
  for (size_t i = 0; i < 4; ++i)
    if (d.set_type[i] == kSetRun && d.set_kind[i] == start) return true;
  return false;
}

bool HasTriplet(const HandDecomposition& d, int kind) {
  for (size_t i = 0; i < 4; ++i)
    if (d.set_type[i] == kSetTriplet && d.set_kind[i] == kind) return true;
  return false;
}

bool RunHolds(const HandDecomposition& d, int kind) {
  for (size_t i = 0; i < 4; ++i)
    if (d.set_type[i] == kSetRun && d.set_kind[i] <= kind && kind <= d.set_kind[i] + 2) return true;
  return false;
}

// The reading does not say which set the winning tile completed, so every fit is tried and one
// that earns 2 fu is enough. With runs 3-4-5 and 4-5-6 and a win on 5, the middle of the second
// run counts.
int WaitFu(const HandDecomposition& d, int w) {
  bool edge = w <= 30 && ((RankOf(w) == 3 && HasRun(d, w - 2)) || (RankOf(w) == 7 && HasRun(d, w)));
  if (edge || HasRun(d, w - 1) || d.pair_kind == w || HasTriplet(d, w)) return 2;
  return 0;
}

int PairFu(const HandEvalContext& c, int pair) {
  // A wind outside 0 to 3 becomes -1, which no pair can equal.
  auto wind_kind = [](int w) { return w >= 0 && w <= 3 ? kKindEast + w : -1; };
  int fu = 0;
  if (pair == wind_kind(c.seat_wind)) fu += 2;
  // A wind that is both seat and round is counted once, so such a pair gives 2 fu and not 4.
  if (c.round_wind != c.seat_wind && pair == wind_kind(c.round_wind)) fu += 2;
  if (IsDragon(pair)) fu += 2;
  return fu;
}

void ReadingFu(const HandEvalContext& c, HandDecomposition& d, int w) {
  if (d.shape == kShapeSevenPairs) {
    d.fu = 25;
    return;
  }
  if (d.shape == kShapeThirteenOrphans) {
    d.fu = 30;
    return;
  }
  // The base is 20, with 2 more for a self-draw or 10 more for a closed hand won on a discard.
  // This is read before the origins change below. Nothing is rounded here.
  int fu = c.self_draw ? 22 : IsClosedHand(d) ? 30 : 20;
  d.pair_fu = PairFu(c, d.pair_kind);
  fu += d.pair_fu;
  fu += WaitFu(d, w);
  // Won on a discard that only a triplet can have taken: that triplet was
  // completed from outside and scores as an open pung.
  if (!c.self_draw && d.pair_kind != w && !RunHolds(d, w)) {
    for (size_t i = 0; i < 4; ++i) {
      if (d.set_type[i] == kSetTriplet && d.set_kind[i] == w) {
        d.set_origin[i] = kOriginByDiscard;
        // Halving must come before the sum below, so a triplet that arrived with 8 fu adds 4. The
        // new origin stays in the reading and later lowers ConcealedTriplets.
        d.set_fu[i] /= 2;
      }
    }
  }
  for (int32_t f : d.set_fu) fu += f;
  d.fu = fu;
}

}  // namespace

// --- the record's operations -------------------------------------------------------------

bool IsClosedHand(const HandDecomposition& d) {
  return std::none_of(d.set_origin.begin(), d.set_origin.end(), IsOpenOrigin);
}

// The count is taken from work.current, so the result belongs to whichever reading was copied
// there last. With all_sets false, sets with an open origin are left out.
int CountChowSets(const HandEvalContext& ctx, int kind, bool all_sets) {
  const HandDecomposition& d = ctx.work.current;
  int n = 0;
  for (size_t i = 0; i < 4; ++i)
    if (d.set_type[i] == kSetRun && d.set_kind[i] == kind && (all_sets || !IsOpenOrigin(d.set_origin[i]))) ++n;
  return n;
}

int CountTripletSets(const HandEvalContext& ctx, int kind, bool all_sets) {
  const HandDecomposition& d = ctx.work.current;
  int n = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (d.set_type[i] != kSetTriplet || d.set_kind[i] != kind) continue;
    // With all_sets false only two origins pass, so a triplet completed by the winning discard is
    // not counted.
    if (all_sets || d.set_origin[i] == kOriginConcealed || d.set_origin[i] == kOriginClosedKan) ++n;
  }
  return n;
}

void AddYaku(HandEvalContext& ctx, YakuName name, int han, bool counts_as_yaku) {
  ShapeWork& w = ctx.work;
  auto put = [](YakuEntry& y, YakuName n) {
    const char* text = YakuNameTable()[size_t(n)];
    std::strncpy(y.name, text, sizeof y.name - 1);
    y.name[sizeof y.name - 1] = '\0';
  };
  // An empty name marks a free entry. When none is left, the last entry loses its own name and
  // gathers the han: 1 han there and a new yaku of 2 become one entry of 3, while total_han stays
  // exact.
  auto free_entry = std::find_if(w.working.begin(), w.working.end(), [](const YakuEntry& y) { return y.name[0] == 0; });
  if (free_entry != w.working.end()) {
    put(*free_entry, name);
    free_entry->han = han;
  } else {
    // The eighth entry stands for itself and every yaku after it.
    put(w.working.back(), kYakuOther);
    w.working.back().han += han;
  }
  w.total_han += han;
  if (counts_as_yaku) w.yaku_han += han;
}

// The fu are written into the list of readings, not into work.current, so EvaluateHand has to copy
// a reading after this call. The size check guards the access to slot 13.
void ComputeFu(HandEvalContext& ctx) {
  ListDecompositions(ctx);
  if (ctx.tiles.size() != size_t(kHandSlots)) return;
  int w = KindOf(ctx.tiles[13]);
  for (int i = 0; i < ctx.work.decomp_count; ++i) ReadingFu(ctx, ctx.work.decomps[size_t(i)], w);
}

int EvaluateHand(HandEvalContext& ctx) {
  if (CheckWinShape(ctx) == kNoWin) return 0;
  ComputeFu(ctx);
  ShapeWork& w = ctx.work;
  // Lists left from an earlier hand are cleared first, since this hand may have fewer readings.
  for (YakuList& list : w.saved) list = YakuList{};
  for (int i = 0; i < w.decomp_count; ++i) {
    // The tests work on this copy and may change its fu, so it is written back at the end of the
    // pass. The list and both totals restart for each reading.
    w.current = w.decomps[size_t(i)];
    w.working = YakuList{};
    w.yaku_han = 0;
    w.total_han = 0;
    Eval e(ctx);
    switch (w.current.shape) {
      case kShapeThirteenOrphans: ThirteenOrphansYaku(e); break;
      case kShapeSevenPairs: SevenPairsYaku(e); break;
      default: FourSetsYaku(e); break;
    }
    HandDecomposition& d = w.current;
    d.han = w.total_han;
    // Dora alone never make a win; a single han of yaku scores at least 30 fu.
    if (w.yaku_han == 0) d.fu = -1;
    else if (w.yaku_han == 1 && d.fu == 20) d.fu = 30;
    w.decomps[size_t(i)] = d;
    w.saved[size_t(i)] = w.working;
  }
  return ScoreHand(ctx);
}
