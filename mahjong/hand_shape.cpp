// Winning shapes, waits and the readings of a winning hand.
#include <algorithm>

#include "mahjong/hand_eval.h"

namespace {

using Counts = std::array<int32_t, kNumKinds>;

constexpr int kMeldGroups[5] = {0, 3, 6, 9, 12};

bool HandIsWhole(const HandEvalContext& ctx) {
  return ctx.tiles.size() == size_t(kHandSlots) && ctx.melds.size() == size_t(kHandSlots);
}

// The concealed tiles by kind; melded slots are skipped and the first id
// that is no tile id range (an empty slot) ends the count.
void CountConcealed(std::span<const int32_t> tiles, std::span<const int32_t> melds, Counts& counts) {
  counts.fill(0);
  for (int s = 0; s < kHandSlots; ++s) {
    if (melds[size_t(s)] != kConcealed) continue;
    int32_t id = tiles[size_t(s)];
    if (id < 0 || id >= 400) break;
    ++counts[size_t(KindOf(id))];
  }
}

void ListPairs(ShapeWork& w) {
  size_t n = 0;
  for (int k = 1; k <= 37 && n < 7; ++k)
    if (IsTileKind(k) && w.counts[size_t(k)] >= 2) w.pairs[n++] = k;
  w.pairs[n] = 0;
}

int PairCount(const ShapeWork& w) {
  int n = 0;
  while (n < 7 && w.pairs[size_t(n)] != 0) ++n;
  return n;
}

bool IsThirteenOrphans(const Counts& c) {
  int sum = 0;
  for (int k : kOrphanKinds) {
    if (c[size_t(k)] == 0) return false;
    sum += c[size_t(k)];
  }
  return sum == 14;
}

// A kind that is not held and has no held neighbour within two ranks of its
// suit can only complete thirteen orphans; leaving it out of the wait tests
// changes no result and spares most of them.
bool MayComplete(const Counts& c, int k, bool orphans_near) {
  if (c[size_t(k)] > 0) return true;
  if (IsSuited(k)) {
    int r = RankOf(k);
    for (int d = -2; d <= 2; ++d)
      if (d != 0 && r + d >= 1 && r + d <= 9 && c[size_t(k + d)] > 0) return true;
  }
  return orphans_near && IsTerminalOrHonour(k);
}

int OrphanTiles(const Counts& c) {
  int n = 0;
  for (int k : kOrphanKinds) n += c[size_t(k)];
  return n;
}

// The fu of an open pung of a kind: 2 for simples, 4 for terminals and honours.
int OpenPungFu(int kind) {
  if (IsSimple(kind)) return 2;
  if (IsTerminalOrHonour(kind)) return 4;
  return 0;
}

// Collects the sets of one reading; null when only the shape matters.
struct SetSink {
  HandDecomposition* d;
  int sets = 0;
  bool Add(int kind, int type, int origin, int fu) {
    if (!d) return true;
    if (sets >= 4) return false;
    size_t i = size_t(sets++);
    d->set_kind[i] = kind;
    d->set_type[i] = type;
    d->set_origin[i] = origin;
    d->set_fu[i] = fu;
    return true;
  }
};

bool TakeRun(Counts& c, int k, SetSink& sink) {
  if (RankOf(k) > 7) return false;  // a run never leaves its suit
  --c[size_t(k)];
  --c[size_t(k + 1)];
  --c[size_t(k + 2)];
  if (c[size_t(k + 1)] < 0 || c[size_t(k + 2)] < 0) return false;
  return sink.Add(k, kSetRun, kOriginConcealed, 0);
}

bool TakeTriplet(Counts& c, int k, SetSink& sink) {
  c[size_t(k)] -= 3;
  return sink.Add(k, kSetTriplet, kOriginConcealed, 2 * OpenPungFu(k));
}

// One pass over the concealed tiles less the pair: the suits from the
// lowest kind up, then the honours. Taking a triplet wherever a kind is held
// three or four times loses no reading, so one pass decides.
bool SplitSets(Counts& c, SetSink& sink) {
  for (int k = 1; k <= 29; ++k) {
    bool ok = true;
    switch (c[size_t(k)]) {
      case 0: break;
      case 1: ok = TakeRun(c, k, sink); break;
      case 2: ok = TakeRun(c, k, sink) && TakeRun(c, k, sink); break;
      case 3: ok = TakeTriplet(c, k, sink); break;
      case 4: ok = TakeTriplet(c, k, sink) && TakeRun(c, k, sink); break;
      default: ok = false; break;
    }
    if (!ok) return false;
  }
  for (int k = 31; k <= 37; ++k) {
    if (c[size_t(k)] == 0) continue;
    if (c[size_t(k)] != 3 || !TakeTriplet(c, k, sink)) return false;
  }
  return true;
}

int ShapeOfCounts(ShapeWork& w) {
  if (IsThirteenOrphans(w.counts)) return kWinThirteenOrphans;
  int pairs = PairCount(w);
  if (pairs == 7) return kWinSevenPairs;
  SetSink none{nullptr};
  for (int i = 0; i < pairs; ++i) {
    Counts c = w.counts;
    c[size_t(w.pairs[size_t(i)])] -= 2;
    if (SplitSets(c, none)) return kWinFourSets;
  }
  return kNoWin;
}

// The meld groups of the hand as sets, in slot order.
bool AddMelds(const HandEvalContext& ctx, SetSink& sink) {
  int position = 0;
  for (int g : kMeldGroups) {
    int kind = KindOf(ctx.tiles[size_t(g)]);
    int fu = OpenPungFu(kind);
    bool ok = true;
    switch (ctx.melds[size_t(g)]) {
      case kClosedKan: ++position; ok = sink.Add(kind, kSetTriplet, kOriginClosedKan, 8 * fu); break;
      case kChiFirst: ++position; ok = sink.Add(kind, kSetRun, position, 0); break;
      case kPon: ++position; ok = sink.Add(kind, kSetTriplet, position, fu); break;
      case kOpenKan: ++position; ok = sink.Add(kind, kSetTriplet, position, 4 * fu); break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

HandEvalContext& MahjongEvalRecord() {
  static HandEvalContext record;
  return record;
}

void SetEvalHand(HandEvalContext& ctx, std::span<int32_t> tiles, std::span<int32_t> melds,
                 std::span<int32_t> claimed) {
  ctx.tiles = tiles;
  ctx.melds = melds;
  ctx.claimed = claimed;
}

int CheckWinShape(HandEvalContext& ctx) {
  ShapeWork& w = ctx.work;
  if (HandIsWhole(ctx)) CountConcealed(ctx.tiles, ctx.melds, w.counts);
  else w.counts.fill(0);
  ListPairs(w);
  return ShapeOfCounts(w);
}

int ListWaits(HandEvalContext& ctx) {
  ShapeWork& w = ctx.work;
  int n = 0;
  if (HandIsWhole(ctx)) {
    // The tile of slot 13 is set aside: a 0 there counts as kind 0, which no test looks at.
    std::array<int32_t, kHandSlots> tiles;
    std::copy(ctx.tiles.begin(), ctx.tiles.end(), tiles.begin());
    tiles[13] = 0;
    CountConcealed(tiles, ctx.melds, w.counts);
    bool orphans_near = OrphanTiles(w.counts) == 13;
    for (int k = 0; k < kNumKinds && n < 13; ++k) {
      if (!IsTileKind(k) || w.counts[size_t(k)] >= 4) continue;
      if (!MayComplete(w.counts, k, orphans_near)) continue;
      ++w.counts[size_t(k)];
      ListPairs(w);
      if (ShapeOfCounts(w) != kNoWin) ctx.waits[size_t(n++)] = k;
      --w.counts[size_t(k)];
    }
  }
  ctx.waits[size_t(n)] = kEndOfList;
  return n;
}

std::span<const int32_t> GetWaitList(const HandEvalContext& ctx) {
  size_t n = 0;
  while (n < ctx.waits.size() && ctx.waits[n] != kEndOfList) ++n;
  return std::span<const int32_t>(ctx.waits.data(), n);
}

void ListDecompositions(HandEvalContext& ctx) {
  ShapeWork& w = ctx.work;
  int n = 0;
  if (HandIsWhole(ctx)) {
    for (int s = 0; s < kHandSlots; ++s) w.kinds[size_t(s)] = KindOf(ctx.tiles[size_t(s)]);
    int pairs = PairCount(w);
    for (int i = 0; i < pairs; ++i) {
      HandDecomposition d;
      d.shape = kShapeFourSets;
      d.pair_kind = w.pairs[size_t(i)];
      Counts c = w.counts;
      c[size_t(d.pair_kind)] -= 2;
      SetSink sink{&d};
      if (!AddMelds(ctx, sink) || !SplitSets(c, sink)) continue;
      if (n < kMaxDecompositions) w.decomps[size_t(n++)] = d;
    }
    if (n == 0 && IsThirteenOrphans(w.counts)) {
      w.decomps[0] = HandDecomposition{};
      w.decomps[0].shape = kShapeThirteenOrphans;
      n = 1;
    }
    if (n < kMaxDecompositions && pairs == 7) {
      w.decomps[size_t(n)] = HandDecomposition{};
      w.decomps[size_t(n)].shape = kShapeSevenPairs;
      ++n;
    }
  }
  w.decomps[size_t(n)] = HandDecomposition{};
  w.decomp_count = n;
}

std::span<const HandDecomposition> Decompositions(const HandEvalContext& ctx) {
  return std::span<const HandDecomposition>(ctx.work.decomps.data(), size_t(ctx.work.decomp_count));
}
