/*
 * Steers what the computers and the player draw, discard and call by moving tiles between the wall
 * and the state's flat rows. A computer's target row drives it: until it is ready its draws are
 * rated against that row, and afterwards its hand is restored from the rigged row before each draw
 * is tested. Rigging runs in a fixed order: check, give back earlier tiles, take the target,
 * mirror the result into the hand. Draws that look at several tiles take them all out first, keep
 * one and return the rest, so the wall's stock stays balanced.
 */
#include "mahjong/com_player.h"

#include <algorithm>
#include <vector>

#include "mahjong/hand_eval.h"
#include "mahjong/hand_ops.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"

namespace {

constexpr int kSuitedRankBonus[10] = {0, 0, 1, 2, 3, 3, 3, 2, 1, 0};  // by rank 1 to 9
constexpr int kHonourBonus[8] = {0, 0, 0, 0, 0, 1, 1, 1};             // by kind - 30

// Each computer's row lies after the previous one in a flat array, so with 14 slots computer 1's
// slot 3 is element 17. Neither index is checked here.
size_t At(int n, int slot) { return size_t(n * kHandSlots + slot); }
int32_t TargetKind(const MahjongState& s, int n, int slot) { return s.com_target[At(n, slot)]; }
bool IsPriority(const MahjongState& s, int n) { return s.com_priority == n; }
int K(const KindCounts& k, int kind) { return kind >= 0 && kind < kNumKinds ? k[size_t(kind)] : 0; }

// A chance of 4 x value in 400 or 460, for any value a script holds.
int64_t Chance(int32_t value) { return 4 * int64_t(value); }

int DiscardCount(std::span<const int32_t> discards) {
  int d = 0;
  while (d < int(discards.size()) && discards[size_t(d)] != kEndOfList) ++d;
  return d;
}
std::span<const int32_t> ComDiscards(const MahjongState& s, int n) {
  return std::span<const int32_t>(s.com_discards.data() + size_t(n) * kDiscardRoom, kDiscardRoom);
}
bool DiscardedKind(const MahjongState& s, int n, int kind) {
  std::span<const int32_t> d = ComDiscards(s, n);
  int count = DiscardCount(d);
  for (int i = 0; i < count; ++i)
    if (IsTileId(d[size_t(i)]) && KindOf(d[size_t(i)]) == kind) return true;
  return false;
}

// DealComHands reserves wall tiles for the priority computer alone, which is why it and the others
// go through different wall functions. Available makes the same split, so its count covers the
// tiles that this function will then take.
int32_t TakeForCall(const MahjongState& s, int n, int kind) {
  return IsPriority(s, n) ? TakeWallTile(kind) : TakeFreeWallTile(kind);
}
int Available(const MahjongState& s, int n, int kind) {
  return IsPriority(s, n) ? CountUndrawnKind(kind) : CountFreeKind(kind);
}

// Draws up to k candidates; fewer when the wall runs out.
std::vector<int32_t> DrawCandidates(int k) {
  std::vector<int32_t> c;
  for (int i = 0; i < k; ++i) {
    int32_t id = DrawWallTile();
    if (id == kEndOfList) break;
    c.push_back(id);
  }
  return c;
}
// A kept of -1 matches no index and sends every candidate back, which ComLuckyDraw relies on when
// none of them wins.
void ReturnAllBut(const std::vector<int32_t>& candidates, int kept) {
  for (size_t i = 0; i < candidates.size(); ++i)
    if (int(i) != kept) ReturnTileToWall(candidates[i]);
}

// The concealed slots of a rigged hand that hold tiles taken from the wall.
template <typename F>
void ForRiggedTiles(MahjongState& s, int n, F f) {
  for (int slot = 0; slot < kHandSlots; ++slot)
    if (s.com_melds[At(n, slot)] == kConcealed && IsTileId(s.com_rigged[At(n, slot)])) f(slot);
}

// Whether the target can be built once the rigged hand's own tiles are back.
bool CanBuildAgain(MahjongState& s, int n) {
  if (!Wall().rig_held[size_t(n)]) return CanBuildComTarget(s, n);
  // The sum runs on a copy, so a refusal changes neither wall nor hand. With one tile of a kind
  // undrawn and one in the rigged hand, the copy holds 2, enough for a target pair of that kind.
  std::array<int32_t, kNumKinds> left = Wall().undrawn;
  ForRiggedTiles(s, n, [&](int slot) { ++left[size_t(KindOf(s.com_rigged[At(n, slot)]))]; });
  for (int slot = 0; slot < kHandSlots; ++slot) {
    if (s.com_melds[At(n, slot)] != kConcealed) continue;
    int kind = TargetKind(s, n, slot);
    // The count drops once per slot, so a kind planned in several slots needs that many tiles.
    if (!IsTileKind(kind) || --left[size_t(kind)] < 0) return false;
  }
  return true;
}

// A hand rigged again first gives back the tiles it took before.
void GiveBackRig(MahjongState& s, int n) {
  // The flag says whether the rigged row owns wall tiles. It is cleared at the end and the slots
  // are emptied, so a second call cannot return the same tiles again.
  if (!Wall().rig_held[size_t(n)]) return;
  ForRiggedTiles(s, n, [&](int slot) {
    ReturnTileToWall(s.com_rigged[At(n, slot)]);
    s.com_rigged[At(n, slot)] = kEmptySlot;
  });
  Wall().rig_held[size_t(n)] = 0;
}

// Every concealed slot of the rigged hand gets its target tile from the wall.
void TakeTarget(MahjongState& s, int n) {
  // Slots of called melds keep their tiles. Because concealed slots are overwritten, GiveBackRig
  // has to run first, or the tiles held there would never return to the wall.
  for (int slot = 0; slot < kHandSlots; ++slot)
    if (s.com_melds[At(n, slot)] == kConcealed) s.com_rigged[At(n, slot)] = TakeWallTile(TargetKind(s, n, slot));
}

// The hand and the rigged hand agree after a rig: tiles and meld flags.
void HoldRig(MahjongState& s, int n) {
  for (int slot = 0; slot < kHandSlots; ++slot) {
    s.com_tiles[At(n, slot)] = s.com_rigged[At(n, slot)];
    s.com_rigged_melds[At(n, slot)] = s.com_melds[At(n, slot)];
  }
  Wall().rig_held[size_t(n)] = 1;
}

int RateComCandidate(const MahjongState& s, const KindCounts& k, int h) {
  int rating;
  if (s.players == 3 && h < 10) {
    // In the three-player game kinds below 10 are rated by their own count alone, without looking
    // at neighbours: none held gives -3, two held give 27.
    rating = 15 * K(k, h) - 3;
  } else if (IsSuited(h)) {
    int rank = RankOf(h), suit = SuitOf(h);
    // A suited tile gains from its rank, its copies, its direct neighbours and the number of
    // different kinds held in its suit. For a 5 with counts of 2 on both 5 and 6 that is 3 + 4 + 0
    // + 2 + 2 = 11.
    rating = kSuitedRankBonus[rank] + 2 * K(k, h);
    if (rank > 1) rating += K(k, h - 1);
    if (rank != 9) rating += K(k, h + 1);
    for (int r = 1; r <= 9; ++r) rating += K(k, suit * 10 + r) != 0;
  } else {
    rating = (IsHonour(h) ? kHonourBonus[h - 30] : 0) + 15 * K(k, h);
  }
  // The random 0 to 3 breaks ties, and can also reverse the order of two tiles whose ratings lie
  // less than 3 apart.
  return rating + Rand() % 4;
}

// The draw of a computer that is not ready: of four tiles the one its
// target needs least (its kinds counted twice, its last three discards once).
int32_t LeastUsefulDraw(MahjongState& s, int n) {
  std::array<int32_t, kHandSlots> ids{}, flags{};
  for (int slot = 0; slot < kHandSlots; ++slot) {
    int kind = TargetKind(s, n, slot);
    // Kind 35 becomes id 350, which KindOf maps back to 35, so the target can be counted as if it
    // were a hand of real tiles.
    ids[size_t(slot)] = IsTileKind(kind) ? kind * 10 : kEndOfList;
  }
  KindCounts k;
  CountHandKinds(ids, flags, k);
  // The doubling must come before the discards are added, so that a target tile weighs 2 and a
  // recent discard 1.
  for (int32_t& c : k) c *= 2;
  std::span<const int32_t> d = ComDiscards(s, n);
  int count = DiscardCount(d);
  for (int i = std::max(0, count - 3); i < count; ++i)
    if (IsTileId(d[size_t(i)])) ++k[size_t(KindOf(d[size_t(i)]))];
  std::vector<int32_t> c = DrawCandidates(4);
  if (c.empty()) return kEndOfList;
  int kept = 0, best = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    int rating = RateComCandidate(s, k, KindOf(c[i]));
    // The first candidate always sets the mark, since ratings can be negative. On equal ratings
    // the earlier tile stays.
    if (i == 0 || rating < best) {
      best = rating;
      kept = int(i);
    }
  }
  ReturnAllBut(c, kept);
  return c[size_t(kept)];
}

// Target kinds equal to the dora an indicator points to.
int DoraCount(const MahjongState& s, int n, int32_t indicator) {
  // A successor of 0 counts as no dora at all. Slots are counted, not kinds, so a target pung of
  // the dora gives 3.
  int dora = DoraSuccessor(KindOf(indicator));
  int count = 0;
  for (int slot = 0; slot < kHandSlots; ++slot) count += dora != 0 && TargetKind(s, n, slot) == dora;
  return count;
}

// A rule tied to one level code: candidates is how many further indicators are drawn after the
// first, ends_search stops the scan over the computers at this one, and fewest steers away from
// the target's dora instead of toward it.
struct DoraSteer {
  int code;
  int candidates;
  bool ends_search;
  bool fewest;
};
constexpr DoraSteer kDoraSteering[] = {
    {24, 6, false, false}, {33, 9, false, false}, {41, 4, false, false}, {65, 9, true, false},
    {73, 4, true, false},  {82, 4, true, true},    {90, 9, true, false},  {96, 10, true, false},
};

}  // namespace

void CountHandKinds(std::span<const int32_t> ids, std::span<const int32_t> flags, KindCounts& counts) {
  counts.fill(0);
  size_t slots = std::min(ids.size(), flags.size());
  // Ids outside 1 to 379, such as empty slots and end marks, are skipped before KindOf turns them
  // into an index. If the spans differ in length, the shorter one decides.
  for (size_t slot = 0; slot < slots; ++slot)
    if (flags[slot] == kConcealed && ids[slot] >= 1 && ids[slot] <= 379) ++counts[size_t(KindOf(ids[slot]))];
}

void ResetComHand(MahjongState& s, int n) {
  // A ready computer gets back tiles and meld flags alike, which undoes trial tiles and sorting.
  // Otherwise only concealed slots are rewritten from the target, so called tiles survive.
  if (s.com_tenpai[size_t(n)]) {
    for (int slot = 0; slot < kHandSlots; ++slot) {
      s.com_tiles[At(n, slot)] = s.com_rigged[At(n, slot)];
      s.com_melds[At(n, slot)] = s.com_rigged_melds[At(n, slot)];
    }
    return;
  }
  for (int slot = 0; slot < kHandSlots; ++slot) {
    if (s.com_melds[At(n, slot)] != kConcealed) continue;
    int kind = TargetKind(s, n, slot);
    s.com_tiles[At(n, slot)] = IsTileKind(kind) ? kind * 10 : kEmptySlot;
  }
}

int32_t ComDraw(MahjongState& s, int n) {
  if (!s.com_tenpai[size_t(n)]) return LeastUsefulDraw(s, n);
  // Two rolls stand before a steered draw. An unluck of 25 gives a chance of 100, so rolls 101 to
  // 399 go on to ComLuckyDraw, which rolls again against the luck.
  if (Rand() % 400 > Chance(s.com_unluck[size_t(n)])) return ComLuckyDraw(s, n);
  return DrawWallTile();
}

int32_t ComLuckyDraw(MahjongState& s, int n) {
  if (Rand() % 400 > Chance(s.com_luck[size_t(n)])) return DrawWallTile();
  ResetComHand(s, n);
  int32_t& drawn = s.com_tiles[At(n, 13)];
  std::vector<int32_t> c = DrawCandidates(4);
  // Starting at 1 means that a candidate must total at least 2 to count as a winner.
  int winner = -1, best = 1;
  for (size_t i = 0; i < c.size(); ++i) {
    drawn = c[i];
    int total = EvaluatePlayerHand(s, n);
    if (total > best) {
      best = total;
      winner = int(i);
    }
  }
  // All candidates go back before the plain draw below when there is no winner, so that draw sees
  // the full remaining wall. Slot 13 is emptied either way; the tile is only returned, not left in
  // the hand.
  ReturnAllBut(c, winner);
  drawn = kEmptySlot;
  return winner >= 0 ? c[size_t(winner)] : DrawWallTile();
}

int ComRandomDiscard(MahjongState& s, int n) {
  int d = DiscardCount(ComDiscards(s, n));
  // After 5 discards, for example, 70 rolls in 100 pick a random slot from 0 to 12, and the
  // remaining 30 throw the drawn tile.
  int chance = d <= 3 ? 100 : d <= 6 ? 70 : d <= 13 ? 55 : d <= 17 ? 40 : 30;
  if (Rand() % 100 < chance) return Rand() % 13;
  return 13;
}

int ComDiscard(MahjongState& s, int n, int32_t t) {
  // The check comes before anything is given back, so a return of 0 leaves an earlier rig as it
  // was.
  if (!CanBuildAgain(s, n)) return 0;
  GiveBackRig(s, n);
  TakeTarget(s, n);
  std::span<int32_t, kHandSlots> rigged = ComRow(s.com_rigged, n);
  int code = s.com_level[size_t(n)];
  // e is the slot whose tile will leave. It stays 13 for code 6, for hands with more than 12
  // melded slots, and when code 62 finds no concealed slot outside a planned set.
  int e = 13;
  if (code == 62) {
    for (int slot = 0; slot < 13; ++slot) {
      if (s.com_target_melds[At(n, slot)] == 0 && s.com_melds[At(n, slot)] == kConcealed) {
        e = slot;
        break;
      }
    }
  } else if (code != 6 && MeldPartLength(ComRow(s.com_melds, n)) <= 12) {
    int m = MeldPartLength(ComRow(s.com_melds, n));
    int slot[2] = {}, score[2] = {};
    for (int k = 0; k < 2; ++k) {
      // Only slots behind the melds are tried; with one meld, m is 3 and the range is 3 to 13.
      // Both tries may land on the same slot.
      slot[k] = m + Rand() % (kHandSlots - m);
      // The hand is rebuilt for each try, because the try before emptied a slot and sorted the
      // rest.
      ResetComHand(s, n);
      s.com_tiles[At(n, slot[k])] = kEmptySlot;
      SortHand(HandOf(s, n));
      int f = IsFuriten(s, n);
      std::span<const int32_t> waits = GetWaitList(MahjongEvalRecord());
      for (int32_t w : waits) f += w == KindOf(t);
      // Each strike costs as much as ten waits: 5 waits with one strike score -5 and lose to a
      // single clean wait scoring 1. Equal scores keep the first slot.
      score[k] = int(waits.size()) - 10 * f;
    }
    e = score[1] > score[0] ? slot[1] : slot[0];
  }
  // Every code gives the tile that leaves back to the wall, so none is lost.
  ReturnTileToWall(rigged[size_t(e)]);
  // The last tile fills the gap, which leaves 13 slots in use and slot 13 empty. If e is 13
  // itself, the copy changes nothing.
  rigged[size_t(e)] = rigged[13];
  rigged[13] = kEmptySlot;
  HoldRig(s, n);
  return 1;
}

int ComRigHand(MahjongState& s, int n) {
  if (!CanBuildAgain(s, n)) return 0;
  GiveBackRig(s, n);
  TakeTarget(s, n);
  HoldRig(s, n);
  return 1;
}

void MoveTargetSet(MahjongState& s, int n, int to, int from) {
  if (to == from || to < 0 || from < to || from + 2 >= kHandSlots) return;
  for (ComRows* rows : {&s.com_target, &s.com_target_melds}) {
    std::span<int32_t, kHandSlots> r = ComRow(*rows, n);
    // The set is saved first, then the slots between are shifted up by three from the top down, so
    // none is overwritten before it is read. Moving 9 to 3 sends slots 3 to 8 to 6 to 11. Both
    // rows move alike to keep kinds and plan aligned.
    int32_t set[3] = {r[size_t(from)], r[size_t(from + 1)], r[size_t(from + 2)]};
    for (int i = from - 1; i >= to; --i) r[size_t(i + 3)] = r[size_t(i)];
    for (int j = 0; j < 3; ++j) r[size_t(to + j)] = set[j];
  }
}

int ComTryPon(MahjongState& s, int n) {
  int32_t a = s.last_discard;
  if (!IsTileId(a)) return 0;
  int c = KindOf(a);
  // A computer that holds its rigged hand plays it to the end.
  if (s.com_tenpai[size_t(n)] || Wall().rig_held[size_t(n)] || DiscardedKind(s, n, c)) return 0;
  bool planned = false;
  for (int slot = 0; slot < kHandSlots && !planned; ++slot)
    planned = s.com_melds[At(n, slot)] == kConcealed && s.com_target_melds[At(n, slot)] == kPon &&
              TargetKind(s, n, slot) == c;
  if (!planned) return 0;
  if (s.com_do_call[size_t(n)] == 0 || s.com_melds[At(n, 11)] != kConcealed) return 0;
  // Progress may rise here even though the stock check below can still refuse the call.
  if (Rand() & 1) s.com_progress[size_t(n)] = WrappingIncrement(s.com_progress[size_t(n)]);
  if (Available(s, n, c) < 2) return 0;
  ComMakePon(s, n);
  return 1;
}

void ComMakePon(MahjongState& s, int n) {
  int m = MeldPartLength(ComRow(s.com_melds, n));
  if (m > 9) return;
  // Nine melded slots mean three sets, so this call makes the fourth and progress jumps to 15.
  if (m == 9) s.com_progress[size_t(n)] = 15;
  int32_t a = s.last_discard;
  int c = KindOf(a);
  for (int j = 0; j < 3; ++j) s.com_melds[At(n, m + j)] = kPon;
  s.com_tiles[At(n, m)] = a;
  s.com_tiles[At(n, m + 1)] = TakeForCall(s, n, c);
  s.com_tiles[At(n, m + 2)] = TakeForCall(s, n, c);
  // The planned pung is moved to the slots where the meld now lies, so that the target row and the
  // meld flags describe the same sets slot by slot.
  for (int i = m; i + 2 < kHandSlots; ++i) {
    if (TargetKind(s, n, i) == c && s.com_target_melds[At(n, i)] == kPon) {
      MoveTargetSet(s, n, m, i);
      break;
    }
  }
  for (int slot = 0; slot < m + 3; ++slot) {
    s.com_rigged[At(n, slot)] = s.com_tiles[At(n, slot)];
    s.com_rigged_melds[At(n, slot)] = s.com_melds[At(n, slot)];
  }
  for (int j = 0; j < 3; ++j) s.com_claimed[At(n, m + j)] = 0;
  int claimed = s.players == 2 ? 1 : ClaimedSlot(s.players, n, s.last_discarder);
  s.com_claimed[At(n, m + claimed)] = 1;
}

int ComTryChi(MahjongState& s, int n) {
  int32_t a = s.last_discard;
  if (!IsTileId(a)) return 0;
  int c = KindOf(a);
  if (s.com_tenpai[size_t(n)] || Wall().rig_held[size_t(n)] || DiscardedKind(s, n, c)) return 0;
  int taken = -1;
  for (int slot = 0; slot < kHandSlots; ++slot) {
    int32_t p = s.com_target_melds[At(n, slot)];
    if (s.com_melds[At(n, slot)] != kConcealed || p < kChiFirst || p > kChiThird || TargetKind(s, n, slot) != c)
      continue;
    // A set that needs the discard as its middle tile wins at once; failing that, the first
    // matching slot is used.
    if (p == kChiSecond) {
      taken = slot;
      break;
    }
    if (taken < 0) taken = slot;
  }
  if (taken < 0) return 0;
  int p = s.com_target_melds[At(n, taken)];
  if (s.com_do_call[size_t(n)] == 0 || s.com_melds[At(n, 11)] != kConcealed) return 0;
  if (Rand() & 1) s.com_progress[size_t(n)] = WrappingIncrement(s.com_progress[size_t(n)]);
  // The two tiles still needed depend on the discard's place in the chow: a 5 wanted as the third
  // tile needs 3 and 4.
  int other[2] = {c + 1, c + 2};
  if (p == kChiSecond) other[0] = c - 1, other[1] = c + 1;
  if (p == kChiThird) other[0] = c - 2, other[1] = c - 1;
  if (Available(s, n, other[0]) <= 0 || Available(s, n, other[1]) <= 0) return 0;
  int r = Rand();
  bool call = s.com_do_call[size_t(n)] == 2 ? r % 2 == 0 : r % 4 == 0;
  if (!call) return 0;
  ComMakeChi(s, n, taken);
  return 1;
}

void ComMakeChi(MahjongState& s, int n, int slot) {
  int m = MeldPartLength(ComRow(s.com_melds, n));
  if (m > 9) return;
  if (m == 9) s.com_progress[size_t(n)] = 15;
  // The position in the set leads back to its first slot: slot 7 as second tile gives 6. This must
  // be read before MoveTargetSet shifts the rows.
  int start = slot - s.com_target_melds[At(n, slot)] + 1;
  MoveTargetSet(s, n, m, start);
  int32_t a = s.last_discard;
  for (int j = 1; j <= 3; ++j) {
    int at = m + j - 1;
    int g = TargetKind(s, n, at);
    s.com_melds[At(n, at)] = s.com_rigged_melds[At(n, at)] = j;
    if (g == KindOf(a)) {
      s.com_tiles[At(n, at)] = s.com_rigged[At(n, at)] = a;
      s.com_claimed[At(n, at)] = 1;
    } else {
      s.com_tiles[At(n, at)] = s.com_rigged[At(n, at)] = TakeForCall(s, n, g);
      s.com_claimed[At(n, at)] = 0;
    }
  }
}

int RateDrawCandidate(MahjongState& s, int32_t id, const KindCounts& k) {
  int32_t kept = s.my_tiles[13];
  // The candidate sits in the player's hand only during the evaluation; the previous content of
  // slot 13 is put back before any return.
  s.my_tiles[13] = id;
  int v = EvaluatePlayerHand(s, kPlayerHand);
  s.my_tiles[13] = kept;
  // Adding 1000 lifts every winning tile above the ratings by shape, and above the 999 at which
  // PlayerDraw starts its search for the worst tile.
  if (v > 0) return v + 1000;
  int kind = KindOf(id);
  if (IsHonour(kind)) {
    int held = 0;
    for (int o : kOrphanKinds) held += K(k, o) != 0;
    return 5 * K(k, kind) + held;
  }
  int r = RankOf(kind), suit = SuitOf(kind);
  int rating = 2 * K(k, kind);
  // The rank tests keep the look inside one suit: two below kind 11 would be kind 9, which belongs
  // to the suit before.
  if (r > 1) rating += 2 * K(k, kind - 1);
  if (r != 9) rating += 2 * K(k, kind + 1);
  if (r > 2) rating += 2 * K(k, kind - 2);
  if (r < 8) rating += 2 * K(k, kind + 2);
  if (r > 3) rating += K(k, kind - 3);
  if (r < 7) rating += K(k, kind + 3);
  // A tile that closes a gap gets extra. Holding only 4 and 6 of a suit, a 5 rates 2 + 2 + 5 = 9.
  if (K(k, kind) == 0 && r > 1 && r < 9 && K(k, kind - 1) != 0 && K(k, kind + 1) != 0) rating += 5;
  for (int odd : {1, 3, 5, 7, 9}) rating += K(k, suit * 10 + odd) != 0;
  return rating;
}

int32_t PlayerDraw(MahjongState& s) {
  KindCounts k{};
  for (int32_t id : s.my_tiles)
    if (id >= 1 && id <= 379) ++k[size_t(KindOf(id))];
  bool best;
  // A luck of 46 gives 184 winning rolls in 460. Bad luck is rolled only when good luck has
  // failed, so good luck takes precedence.
  if (Rand() % 460 < Chance(s.my_luck)) best = true;
  else if (Rand() % 460 < Chance(s.my_unluck)) best = false;
  else return DrawWallTile();
  std::vector<int32_t> c;
  std::vector<int> rating;
  for (int i = 0; i < 5; ++i) {
    int32_t id = DrawWallTile();
    if (id == kEndOfList) break;
    c.push_back(id);
    rating.push_back(RateDrawCandidate(s, id, k));
  }
  if (c.empty()) return kEndOfList;
  int kept = 0;
  // For bad luck a winning tile, rated above 1000, never passes this mark. If all candidates win,
  // the first one is kept.
  int mark = best ? 0 : 999;
  for (size_t i = 0; i < c.size(); ++i) {
    if (best ? rating[i] > mark : rating[i] < mark) {
      mark = rating[i];
      kept = int(i);
    }
  }
  ReturnAllBut(c, kept);
  return c[size_t(kept)];
}

int32_t DrawDoraIndicator(MahjongState& s) {
  int order[3] = {0, 1, 2};
  if (s.players == 4) {
    int r = Rand() % 3;
    // The start rotates among three computers, with r = 2 giving 2, 0, 1, since the order decides
    // whose rule applies when several match.
    for (int i = 0; i < 3; ++i) order[i] = (i + r) % 3;
  }
  int looked = std::clamp(s.players - 1, 0, kComputers);
  const DoraSteer* steer = nullptr;
  int steered = -1;
  for (int i = 0; i < looked; ++i) {
    int n = order[i];
    const DoraSteer* row = std::find_if(std::begin(kDoraSteering), std::end(kDoraSteering),
                                        [&](const DoraSteer& d) { return d.code == s.com_level[size_t(n)]; });
    if (row == std::end(kDoraSteering)) continue;
    // A later match replaces an earlier one unless the earlier rule ends the search.
    steer = row;
    steered = n;
    if (row->ends_search) break;
  }
  int32_t indicator = DrawWallTile();
  if (!steer || indicator == kEndOfList) return indicator;
  int count = DoraCount(s, steered, indicator);
  for (int i = 0; i < steer->candidates; ++i) {
    int32_t c = DrawWallTile();
    if (c == kEndOfList) break;
    int cc = DoraCount(s, steered, c);
    // Only a strictly better count replaces the indicator, and the loser returns to the wall at
    // once, so a later draw may bring it up again.
    if (steer->fewest ? cc < count : cc > count) {
      ReturnTileToWall(indicator);
      indicator = c;
      count = cc;
    } else {
      ReturnTileToWall(c);
    }
  }
  return indicator;
}
