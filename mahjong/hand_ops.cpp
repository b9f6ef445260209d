/*
 * Reads and changes the fourteen-slot hands of a MahjongState, where tiles, meld flags and
 * claimed-tile marks run in parallel: melds in groups of three from slot 0, concealed tiles after
 * them, slot 13 for a drawn or claimed tile. Each CanDeclare test checks what the matching Declare
 * call relies on, so it runs first on the same state. Checks for waits and wins point one shared
 * evaluation record at a hand or at a trial copy, and those that use copies point it back before
 * they return. EvaluatePlayerHand leaves its outcome in that record and in g_last_total, where
 * ExportResult picks it up.
 */
#include "mahjong/hand_ops.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "mahjong/com_player.h"
#include "mahjong/wall.h"

namespace {

// The total of the last evaluation: the export shows a win only after one.
int32_t g_last_total = 0;

// Stays within 0 to m - 1 for a negative a, where % alone gives a negative remainder: FloorMod(-1,
// 4) is (-1 + 4) % 4 = 3.
int FloorMod(int64_t a, int m) { return int(((a % m) + m) % m); }

// The player's hand belongs to every game; with three players only computers 0 and 1 pass besides
// it. The clamp keeps an odd player count from admitting a computer beyond kComputers.
bool IsPlayer(int players, int hand) {
  return hand == kPlayerHand || (hand >= 0 && hand < std::clamp(players - 1, 0, kComputers));
}

int KindAt(std::span<const int32_t> tiles, int slot) { return KindOf(tiles[size_t(slot)]); }

// Slots from..to (inclusive) whose meld flag is concealed and kind is k.
int CountConcealedKind(const HandRef& h, int from, int to, int kind) {
  int n = 0;
  for (int s = from; s <= to; ++s) n += h.melds[size_t(s)] == kConcealed && KindAt(h.tiles, s) == kind;
  return n;
}

void SortSlots(const HandRef& h, int from) {
  if (from < kHandSlots) std::sort(h.tiles.begin() + from, h.tiles.end());
}

// A call on a discard puts the claimed tile into slot 13: the slot is empty,
// or already holds that tile (a script that tried a win on it first).
bool SlotFreeForClaim(const HandRef& h, int32_t a) { return h.tiles[13] == kEmptySlot || h.tiles[13] == a; }

// The hand is one a call may be made on: every slot a tile id or empty,
// every flag one of the meld flags, and room for one more meld.
bool CallableHand(const HandRef& h, int& m) {
  // m is written only for a well-formed hand, so callers must see this test pass before they read
  // m.
  if (!IsWellFormedHand(h.tiles, h.melds)) return false;
  m = MeldPartLength(h.melds);
  // Nine slots are three melds: a fourth takes slots 9 to 11 and leaves 12 and 13 for the pair.
  return m <= 9;
}

}  // namespace

int SeatPosition(int players, int hand) {
  if (players == 4) return hand;
  if (hand == kPlayerHand) return 2;
  return players == 3 ? hand : 0;
}

int ClaimedSlot(int players, int caller, int discarder) {
  if (players != 3 && players != 4) return 1;
  if (discarder == caller || !IsPlayer(players, discarder) || !IsPlayer(players, caller)) return 1;
  // Steps from the caller round to the discarder. With four players, caller 3 and discarder 2 give
  // FloorMod(-1, 4) = 3, the previous player. With three players another hand is 1 or 2 steps
  // away, so the middle slot is not reached.
  int offset = FloorMod(SeatPosition(players, discarder) - SeatPosition(players, caller), players);
  if (offset == players - 1) return 0;  // the previous player
  if (offset == 1) return 2;            // the next one
  return 1;
}

// Wind 0 marks the dealer. A seat's wind is its position less the first dealer less the deals
// passed, modulo the winds in use: with four players, first dealer 1 and two passes, the player
// gets 3 - 1 - 2 = 0 and deals. The sums are 64-bit so that large script values do not overflow.
void SetSeats(MahjongState& s) {
  int64_t t = s.first_dealer, r = s.deal_passes;
  switch (s.players) {
    case 4:
      for (int p = 0; p < 3; ++p) s.com_wind[size_t(p)] = FloorMod(p - t - r, 4);
      s.my_wind = FloorMod(3 - t - r, 4);
      break;
    case 3: {
      // The player is hand 3 but sits at position 2, so a first dealer of 3 is turned into a
      // position.
      int64_t tt = t == 3 ? 2 : t;
      for (int p = 0; p < 2; ++p) s.com_wind[size_t(p)] = FloorMod(p - tt - r, 3);
      s.my_wind = FloorMod(2 - tt - r, 3);
      break;
    }
    case 2: {
      // Two players sit opposite each other, so a change of dealer moves both by two winds and
      // they hold 0 and 2 in turn.
      int64_t shift = 2 * (t != 0 ? 1 : 0) + 2 * FloorMod(r, 2);
      s.com_wind[0] = FloorMod(0 - shift, 4);
      s.my_wind = FloorMod(2 - shift, 4);
      break;
    }
    default: break;
  }
}

void SortHand(const HandRef& h) {
  int m = 0;
  while (m < kHandSlots && h.melds[size_t(m)] != kConcealed) m += 3;
  // Four melds give m = 12, and slots 12 and 13 are still sorted. Without a concealed group start
  // the loop ends at 15 and nothing is touched.
  if (kHandSlots - m >= 2) SortSlots(h, m);
}

// Meld flags are left as they are, and SortHand starts after the melds they show, so old flags
// would keep part of the new hand unsorted.
void DealPlayer(MahjongState& s) {
  HandRef h = HandOf(s, kPlayerHand);
  for (int slot = 0; slot < 13; ++slot) h.tiles[size_t(slot)] = DrawWallTile();
  h.tiles[13] = kEmptySlot;
  SortHand(h);
}

// The record keeps spans, not copies: it follows later changes to the hand and must not outlive
// the arrays it was pointed at. The fields of the last evaluation stay untouched.
HandEvalContext& PointEvalRecord(MahjongState& s, int n) {
  HandEvalContext& ctx = MahjongEvalRecord();
  HandRef h = HandOf(s, n);
  SetEvalHand(ctx, h.tiles, h.melds, h.claimed);
  return ctx;
}

int CheckReach(MahjongState& s) {
  bool closed = std::all_of(s.my_melds.begin(), s.my_melds.end(),
                            [](int32_t f) { return f == kConcealed || f == kClosedKan; });
  // Cleared before the riichi test, so a hand already in riichi leaves no old selection behind.
  s.reach_select.fill(0);
  if (s.my_riichi != 0) return 0;
  HandEvalContext& ctx = MahjongEvalRecord();
  bool any = false;
  for (int slot = 0; slot < kHandSlots; ++slot) {
    if (s.my_melds[size_t(slot)] != kConcealed) continue;
    HandRow trial = s.my_tiles;
    // Closes the gap left by the discarded tile. The last tile then stands in both 12 and 13,
    // which does no harm because ListWaits sets slot 13 aside and looks at the other thirteen.
    for (int k = slot; k < 13; ++k) trial[size_t(k)] = trial[size_t(k + 1)];
    SetEvalHand(ctx, trial, s.my_melds, s.my_claimed);
    if (ListWaits(ctx) > 0) {
      s.reach_select[size_t(slot)] = 1;
      any = true;
    }
  }
  // The record still refers to trial, which is gone after the loop, so it must be pointed back at
  // the real hand.
  PointEvalRecord(s, kPlayerHand);
  return closed && any ? 1 : 0;
}

int CheckKan(MahjongState& s, int mode) {
  // DeclareKan sets the count to -1 once a single hand has made all four kans.
  if (s.last_tile || s.kan_count == -1) return 0;
  HandRow tiles = s.my_tiles, melds = s.my_melds, claimed = s.my_claimed;
  // Concealed tiles and pon tiles can become a kan; tiles in a chi or an existing kan cannot. A
  // pon plus the drawn fourth tile therefore counts as three before slot 13.
  auto counted = [&](int slot) { return melds[size_t(slot)] == kConcealed || melds[size_t(slot)] == kPon; };
  auto count_kind = [&](int kind, int last) {
    int n = 0;
    for (int slot = 0; slot <= last; ++slot) n += counted(slot) && KindAt(tiles, slot) == kind;
    return n;
  };
  int c = KindAt(tiles, 13);
  bool three_of_drawn = IsTileKind(c) && count_kind(c, 12) == 3;
  if (s.my_riichi == 0) {
    if (mode == 0) return three_of_drawn ? 1 : 0;
    for (int kind = 1; kind < kNumKinds; ++kind)
      if (IsTileKind(kind) && count_kind(kind, 13) == 4) return 1;
    return 0;
  }
  // In riichi the kan must leave the waits as they were.
  if (!three_of_drawn) return 0;
  HandEvalContext& ctx = MahjongEvalRecord();
  SetEvalHand(ctx, tiles, melds, claimed);
  int result = 0;
  if (ListWaits(ctx) > 0) {
    std::span<const int32_t> w1 = GetWaitList(ctx);
    // The second ListWaits overwrites the record's wait list, so the first one is copied.
    std::vector<int32_t> before(w1.begin(), w1.end());
    int m = MeldPartLength(melds);
    // Gathers the three held copies into a closed kan at the start of the concealed part. The
    // drawn fourth copy stays in slot 13, which ListWaits ignores. The record sees the swaps
    // through its spans.
    bool moved = m + 2 <= 12;
    for (int j = 0; j < 3 && moved; ++j) {
      int at = m + j;
      int from = at;
      while (from <= 12 && KindAt(tiles, from) != c) ++from;
      if (from > 12) {
        moved = false;
        break;
      }
      std::swap(tiles[size_t(at)], tiles[size_t(from)]);
      std::swap(melds[size_t(at)], melds[size_t(from)]);
      melds[size_t(at)] = kClosedKan;
    }
    if (moved && ListWaits(ctx) > 0) {
      std::span<const int32_t> w2 = GetWaitList(ctx);
      // ListWaits goes through the kinds in rising order, so equal waits give equal lists and no
      // sorting is needed.
      result = std::equal(w2.begin(), w2.end(), before.begin(), before.end()) ? 1 : 0;
    }
  }
  PointEvalRecord(s, kPlayerHand);
  return result;
}

int CheckTsumo(MahjongState& s) {
  HandRef h = HandOf(s, kPlayerHand);
  if (!IsWellFormedHand(h.tiles, h.melds)) return 0;
  // Ids may repeat: a called discard of a computer that plays toward its
  // target can carry the id of a copy still in the wall.
  if (!std::all_of(s.my_tiles.begin(), s.my_tiles.end(), IsTileId)) return 0;
  int32_t self_draw = s.self_draw;
  // The state gets its own value back below, but the record keeps self_draw at 1, and an export
  // after this check reports that.
  s.self_draw = 1;
  int total = EvaluatePlayerHand(s, kPlayerHand);
  s.self_draw = self_draw;
  return total > 0 ? 1 : 0;
}

bool CanDeclarePon(MahjongState& s, int n, int32_t a) {
  HandRef h = HandOf(s, n);
  int m = 0;
  if (!IsTileId(a) || !CallableHand(h, m) || !SlotFreeForClaim(h, a)) return false;
  // The count stops at slot 12, so a claimed tile already in slot 13 is not taken for one of the
  // two own copies.
  return CountConcealedKind(h, m, 12, KindOf(a)) >= 2;
}

bool CanDeclareChi(MahjongState& s, int n, int32_t a, int b) {
  HandRef h = HandOf(s, n);
  int m = 0;
  // A lowest rank above 7 would run past the suit's 9.
  if (!IsTileId(a) || !IsSuited(b) || RankOf(b) > 7) return false;
  int k = KindOf(a);
  if (k < b || k > b + 2) return false;
  if (!CallableHand(h, m) || !SlotFreeForClaim(h, a)) return false;
  // The claimed kind is skipped because the discard supplies it: for kind 5 in a run from 4, the
  // hand needs one 4 and one 6.
  for (int kind = b; kind <= b + 2; ++kind)
    if (kind != k && CountConcealedKind(h, m, 12, kind) == 0) return false;
  return true;
}

bool CanDeclareKan(MahjongState& s, int n, int32_t a) {
  HandRef h = HandOf(s, n);
  int m = 0;
  if (!IsTileId(a) || !CallableHand(h, m)) return false;
  int c = KindOf(a);
  // An empty slot 13 means the fourth tile comes from a discard; a filled one means a closed or
  // added kan from the hand's own tiles.
  if (h.tiles[13] == kEmptySlot) return CountConcealedKind(h, m, 12, c) == 3;
  int concealed = CountConcealedKind(h, m, 13, c);
  if (concealed == 4) return true;
  for (int g = 0; g < m; g += 3)
    if (h.melds[size_t(g)] == kPon && KindAt(h.tiles, g) == c) return concealed == 1;
  return false;
}

int DeclareKan(MahjongState& s, int n, int32_t a) {
  HandRef h = HandOf(s, n);
  int c = KindOf(a);
  int k = s.kan_count;
  s.after_kan = 1;
  s.kan_count = WrappingIncrement(k);
  // This is the fourth kan of the deal. It is counted before the new meld is flagged, so three
  // earlier kans in this hand mean that all four are its own.
  if (k == 3) {
    int kans = 0;
    for (int g = 0; g < kHandSlots; g += 3) kans += IsKanFlag(h.melds[size_t(g)]);
    if (kans == 3) s.kan_count = -1;
  }
  int m = MeldPartLength(h.melds);
  // Must be read before slot 13 is filled, since it tells a claimed tile from a drawn one.
  bool open = h.tiles[13] == kEmptySlot;
  if (open) h.tiles[13] = a;
  int pon = -1;
  for (int g = 0; g < m && !open; g += 3)
    if (h.melds[size_t(g)] == kPon && KindAt(h.tiles, g) == c) pon = g;
  if (pon >= 0) {
    // Added to an own pon: the meld keeps its place and its claimed-tile flag.
    for (int slot = m; slot < kHandSlots; ++slot)
      if (KindAt(h.tiles, slot) == c) h.tiles[size_t(slot)] = kEmptySlot;
    for (int j = 0; j < 3; ++j) {
      // A kan fills three slots like any meld, so ids 0 to 2 of the kind stand for all four tiles:
      // kind 25 becomes 250, 251 and 252.
      h.tiles[size_t(pon + j)] = c * 10 + j;
      h.melds[size_t(pon + j)] = kOpenKan;
    }
    SortSlots(h, m);
    return 0;
  }
  // The tiles to keep are saved first, because the meld is written over concealed slots.
  int32_t rest[kHandSlots];
  int kept = 0;
  for (int slot = m; slot < kHandSlots; ++slot)
    if (KindAt(h.tiles, slot) != c) rest[kept++] = h.tiles[size_t(slot)];
  for (int j = 0; j < 3; ++j) {
    h.tiles[size_t(m + j)] = c * 10 + j;
    h.melds[size_t(m + j)] = open ? kOpenKan : kClosedKan;
    h.claimed[size_t(m + j)] = 0;
  }
  if (open) h.claimed[size_t(m + ClaimedSlot(s.players, n, s.last_discarder))] = 1;
  for (int slot = m + 3; slot < kHandSlots; ++slot) {
    int i = slot - (m + 3);
    // With no earlier meld, 14 - 4 = 10 tiles are kept for slots 3 to 12, and the eleventh slot
    // becomes empty for the next draw.
    h.tiles[size_t(slot)] = i < kept ? rest[i] : kEmptySlot;
  }
  SortSlots(h, m + 3);
  return open ? 0 : 1;
}

void DeclarePon(MahjongState& s, int n, int32_t a) {
  HandRef h = HandOf(s, n);
  // The claimed tile joins the hand first, so the search below finds three copies when the hand
  // holds two.
  h.tiles[13] = a;
  int m = MeldPartLength(h.melds);
  int c = KindOf(a);
  for (int j = 0; j < 3; ++j) {
    int at = m + j;
    h.melds[size_t(at)] = kPon;
    for (int from = at; from < kHandSlots; ++from) {
      if (KindAt(h.tiles, from) == c) {
        std::swap(h.tiles[size_t(at)], h.tiles[size_t(from)]);
        break;
      }
    }
    h.claimed[size_t(at)] = 0;
  }
  int flagged = m + ClaimedSlot(s.players, n, s.last_discarder);
  h.claimed[size_t(flagged)] = 1;
  // The search takes copies from the lowest slot up, so with two own copies the claimed one comes
  // last, at m + 2. The swap brings it to the flagged slot.
  std::swap(h.tiles[size_t(flagged)], h.tiles[size_t(m + 2)]);
  SortSlots(h, m + 3);
}

void DeclareChi(MahjongState& s, int n, int32_t a, int b) {
  HandRef h = HandOf(s, n);
  int m = MeldPartLength(h.melds);
  // The first concealed tile moves to slot 13 to make room for the claimed one, so no tile is
  // lost.
  h.tiles[13] = h.tiles[size_t(m)];
  h.tiles[size_t(m)] = a;
  for (int j = 0; j < 3; ++j) {
    int at = m + j;
    h.melds[size_t(at)] = j + 1;
    for (int from = at; from < kHandSlots; ++from) {
      if (KindAt(h.tiles, from) == b + j) {
        std::swap(h.tiles[size_t(at)], h.tiles[size_t(from)]);
        break;
      }
    }
    // A run stays in rank order, so the mark follows the claimed kind and ClaimedSlot is not
    // asked. The three kinds differ, so one slot is marked.
    h.claimed[size_t(at)] = KindAt(h.tiles, at) == KindOf(a) ? 1 : 0;
  }
  SortSlots(h, m + 3);
}

int IsFuriten(MahjongState& s, int n) {
  HandEvalContext& ctx = PointEvalRecord(s, n);
  ListWaits(ctx);
  std::span<const int32_t> waits = GetWaitList(ctx);
  std::span<const int32_t> discards =
      n == kPlayerHand ? std::span<const int32_t>(s.my_discards)
                       : std::span<const int32_t>(s.com_discards.data() + size_t(n) * kDiscardRoom, kDiscardRoom);
  // Kinds are compared, not ids, so discarding any copy of a waited kind counts.
  for (int32_t id : discards) {
    if (id == kEndOfList) break;
    if (std::find(waits.begin(), waits.end(), KindOf(id)) != waits.end()) return 1;
  }
  return 0;
}

int CountWaits(MahjongState& s, int n) { return ListWaits(PointEvalRecord(s, n)); }

int EvaluatePlayerHand(MahjongState& s, int n) {
  HandEvalContext& ctx = PointEvalRecord(s, n);
  ctx.first_turn = s.first_turn;
  ctx.after_kan = s.after_kan;
  ctx.round_wind = s.round_wind;
  ctx.last_tile = s.last_tile;
  ctx.self_draw = s.self_draw;
  if (n == kPlayerHand) {
    ctx.seat_wind = s.my_wind;
    ctx.ippatsu = s.my_ippatsu;
    ctx.riichi = s.my_riichi;
  } else {
    ctx.seat_wind = s.com_wind[size_t(n)];
    ctx.ippatsu = s.com_ippatsu[size_t(n)];
    ctx.riichi = s.com_riichi[size_t(n)];
  }
  // Indicators, then ura indicators after a riichi; with the rule options on
  // and later indicators off, only the first of each counts.
  bool first_only = s.rules_on && !s.rule_kandora;
  size_t k = 0;
  ctx.dora.fill(kEndOfList);
  auto add = [&](const std::array<int32_t, kDoraRoom>& list) {
    // start is taken for each list, so with first_only set, two dora and two ura indicators give
    // one of each.
    size_t start = k;
    for (int32_t id : list) {
      if (id == kEndOfList || k >= ctx.dora.size() || (first_only && k > start)) break;
      ctx.dora[k++] = id;
    }
  };
  add(s.dora);
  if (ctx.riichi != 0 && (!s.rules_on || s.rule_uradora)) add(s.ura_dora);
  ctx.rules = EvalRules{s.players, s.rules_on, s.rule_kuitan, s.rule_tumopin, s.rule_akau};
  // Kept for ExportResult, which would otherwise take the points of a losing hand from the record.
  g_last_total = EvaluateHand(ctx);
  return g_last_total;
}

int LimitLevel(int total, int seat_wind) {
  // Brings dealer and non-dealer totals to one scale: a mangan is 120 for the dealer and 80 for
  // others, and both give 40, level 1.
  int v = seat_wind != 0 ? total / 2 : total / 3;
  static constexpr int kBounds[] = {40, 60, 80, 120, 160, 320, 480};
  int level = 0;
  while (level < 7 && v >= kBounds[level]) ++level;
  return level;
}

void ExportResult(MahjongState& s) {
  const HandEvalContext& c = MahjongEvalRecord();
  bool won = g_last_total > 0;
  for (size_t i = 0; i < c.yaku.size(); ++i) {
    // The end mark is written first and replaced while yaku remain. Entries after it keep old
    // values, so readers must stop there.
    s.result_yaku[i] = kEndOfList;
    if (!won || c.yaku[i].name[0] == '\0') break;
    s.result_yaku[i] = YakuNameIndex(c.yaku[i].name);
    s.result_han[i] = c.yaku[i].han;
  }
  s.result_fu = won ? c.fu : 0;
  s.result_han_total = won ? c.han : 0;
  s.result_score = won ? c.total : 0;
  s.result_score_oya = won ? c.first_payment : 0;
  s.result_score_ko = won ? c.second_payment : 0;
  s.result_is_tumo = c.self_draw;
  s.result_is_reach = c.riichi;
  s.result_my_kaze = c.seat_wind;
  s.result_limit = LimitLevel(s.result_score, c.seat_wind);
}

int SettleDraw(MahjongState& s) {
  // Paid by each noten player and received by each tenpai one, by the
  // number of tenpai players; all or none tenpai moves nothing.
  static constexpr int kPaid[5][4] = {{}, {}, {0, 15, 0, 0}, {0, 15, 30, 0}, {0, 10, 15, 30}};
  static constexpr int kReceived[5][4] = {{}, {}, {0, 15, 0, 0}, {0, 30, 15, 0}, {0, 30, 15, 10}};
  int players = s.players;
  if (players < 2 || players > 4) return 0;
  int computers = players - 1;
  bool tenpai[kComputers] = {};
  int t = 0;
  bool dealer = false;
  for (int i = 0; i < computers; ++i) {
    tenpai[i] = s.com_tenpai[size_t(i)] != 0;
    t += tenpai[i];
    dealer = dealer || (tenpai[i] && s.com_wind[size_t(i)] == 0);
  }
  // The computers' tenpai comes from stored flags, but the player's is worked out from the hand.
  bool me = ListWaits(PointEvalRecord(s, kPlayerHand)) > 0;
  t += me;
  dealer = dealer || (me && s.my_wind == 0);
  if (t == 0 || t >= players) return dealer ? 1 : 0;
  // In the variant the noten players still pay, but nobody receives.
  int paid = kPaid[players][t], received = s.variant ? 0 : kReceived[players][t];
  // A score at the end of the int range stays there.
  auto pay = [](int32_t& score, int delta) {
    score = int32_t(std::clamp<int64_t>(int64_t(score) + delta, INT32_MIN, INT32_MAX));
  };
  for (int i = 0; i < computers; ++i) pay(s.com_score[size_t(i)], tenpai[i] ? received : -paid);
  pay(s.my_score, me ? received : -paid);
  return dealer ? 1 : 0;
}

void AddDora(MahjongState& s) {
  size_t k = 0;
  while (k < s.dora.size() && s.dora[k] != kEndOfList) ++k;
  if (k >= 6) return;
  // One index serves both lists, so each ura indicator stays paired with its dora.
  s.dora[k] = DrawDoraIndicator(s);
  s.ura_dora[k] = DrawDoraIndicator(s);
}
