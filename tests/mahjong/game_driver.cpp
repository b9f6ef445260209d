/*
 * Plays one hand at a time by calling the mahjong builtins and keeping the script variables in
 * step between the calls. PlayHand resets and deals, then alternates a turn (PlayerTurn or
 * ComTurn) with Claims, which settles what the others do with the discard and may move the turn.
 * Hand index 3 is the player and 0 to 2 are the computers, in every method. Step counts the tiles
 * after each change, so a tile has to leave one place and enter the next before Step runs; held_
 * covers a drawn tile that lies in no script list. Only the driver's own choices use rng_.
 */
#include "tests/mahjong/game_driver.h"

#include <algorithm>

#include "mahjong/tiles.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "tests/mahjong/game_vars.h"

namespace mjtest {
namespace {

// A hand has 14 slots, melds first and concealed tiles behind them, with slot 13 for the drawn or
// claimed tile. The computers' rows lie end to end, so slot s of computer n is element n * 14 + s.
constexpr const char* kMyTiles = "@M_my_pre_te#@GLOBAL";
constexpr const char* kMyMelds = "@M_my_naki_flag#@GLOBAL";
constexpr const char* kComTiles = "@M_com_pre_te#@GLOBAL";
constexpr const char* kComMelds = "@M_com_naki_flag#@GLOBAL";

// Returns a copy, so it has to be read again after a builtin has changed the hand. The variable
// must exist and hold first + count words; nothing is checked here.
std::vector<int32_t> Row(const char* name, int first, int count) {
  const uint32_t* words = ArrayWords(VarCell(name)->v.arr);
  return std::vector<int32_t>(words + first, words + first + count);
}

void Fill(const char* name, int count, int32_t value) {
  for (int k = 0; k < count; ++k) SetVarElem(name, k, value);
}

// A list up to its -1.
void AddList(std::vector<int32_t>& all, const char* name, int first, int room) {
  for (int32_t id : Row(name, first, room)) {
    if (id == -1) break;
    all.push_back(id);
  }
}

// The melds of a hand (a kan's three slots stand for its four tiles) and,
// when they are real tiles, its concealed ones.
void AddHand(std::vector<int32_t>& all, const std::vector<int32_t>& tiles, const std::vector<int32_t>& melds,
             bool concealed) {
  // Melds fill the front of the row in groups of three, so m is both their length and the first
  // concealed slot.
  int m = MeldPartLength(melds);
  for (int g = 0; g < m; g += 3) {
    if (IsKanFlag(melds[size_t(g)])) {
      int c = KindOf(tiles[size_t(g)]);
      // The four ids are built from the kind, as an id is kind * 10 + copy: kind 12 gives 120,
      // 121, 122 and 123.
      for (int copy = 0; copy < 4; ++copy) all.push_back(c * 10 + copy);
      continue;
    }
    for (int j = 0; j < 3; ++j)
      if (IsTileId(tiles[size_t(g + j)])) all.push_back(tiles[size_t(g + j)]);
  }
  if (!concealed) return;
  for (int s = m; s < kHandSlots; ++s)
    if (IsTileId(tiles[size_t(s)])) all.push_back(tiles[size_t(s)]);
}

}  // namespace

// The variables have to be declared before anything else touches them. A smaller game drops
// computers from the turn order but keeps the player at index 3, so with three players the turn
// goes 0, 1, 3, 0.
GameDriver::GameDriver(int players, uint32_t seed) : players_(players), rng_(seed) {
  DeclareFreshGame(players);
  Wall() = MahjongWall{};
  if (players == 4) order_ = {0, 1, 2, 3};
  else if (players == 3) order_ = {0, 1, 3};
  else order_ = {0, 3};
  com_turns_.assign(3, 0);
}

// These settings stay for all later hands, since ResetHand leaves them alone.
void GameDriver::SetComputer(int n, const ComSettings& c) {
  SetVarElem("@com_lvl#@GLOBAL", n, c.level);
  SetVarElem("@com_tuyosa#@GLOBAL", n, c.strength);
  SetVarElem("@com_luck#@GLOBAL", n, c.luck);
  SetVarElem("@com_unluck#@GLOBAL", n, c.unluck);
}

::testing::AssertionResult GameDriver::TilesConserved() const {
  // Gathers each tile from the place that owns it and compares the sorted ids with the full set
  // for this number of players.
  std::vector<int32_t> all;
  const MahjongWall& w = Wall();
  for (int p = w.next; p < w.size; ++p) all.push_back(w.tiles[size_t(p)]);
  AddHand(all, Row(kMyTiles, 0, 14), Row(kMyMelds, 0, 14), true);
  // A computer's concealed row counts only once rig_held is set for it. Before that the row is a
  // plan whose tiles still lie elsewhere, and adding them would count them twice.
  for (int n = 0; n < players_ - 1; ++n)
    AddHand(all, Row(kComTiles, n * 14, 14), Row(kComMelds, n * 14, 14), w.rig_held[size_t(n)] != 0);
  AddList(all, "@M_my_sute#@GLOBAL", 0, 40);
  for (int n = 0; n < players_ - 1; ++n) AddList(all, "@M_com_sute#@GLOBAL", n * 40, 40);
  AddList(all, "@M_dora#@GLOBAL", 0, 12);
  AddList(all, "@M_dora_ura#@GLOBAL", 0, 12);
  all.insert(all.end(), held_.begin(), held_.end());
  std::sort(all.begin(), all.end());
  // Built in ascending order, by kind and then copy, so it compares with the sorted list without a
  // sort of its own.
  std::vector<int32_t> want;
  for (int k = 0; k < kNumKinds; ++k)
    for (int c = 0; c < TemplateCopies(players_, k); ++c) want.push_back(k * 10 + c);
  if (all == want) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << all.size() << " tiles on the table for " << want.size();
  std::vector<int32_t> extra, missing;
  // The differences respect repeats: an id found twice on the table but wanted once is left over
  // once in extra.
  std::set_difference(all.begin(), all.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::set_difference(want.begin(), want.end(), all.begin(), all.end(), std::back_inserter(missing));
  failure << "; twice or foreign:";
  for (int32_t id : extra) failure << ' ' << id;
  failure << "; missing:";
  for (int32_t id : missing) failure << ' ' << id;
  return failure;
}

void GameDriver::Step() {
  ++out_.steps;
  // After the first failure the count is skipped, as one lost tile would otherwise be reported
  // again at each later step.
  if (!out_.conserved) return;
  ::testing::AssertionResult r = TilesConserved();
  if (!r) {
    out_.conserved = false;
    ADD_FAILURE() << "after step " << out_.steps << ": " << r.message();
  }
}

// Clears what belongs to a single hand. Scores, luck and level settings are not touched, so they
// carry over to the next hand of the same driver.
void GameDriver::ResetHand() {
  for (const char* name : {"@M_kan_kazu@GLOBAL", "@M_my_is_reach@GLOBAL", "@M_my_reach_cyokugo@GLOBAL",
                           "@O_is_tenho@GLOBAL", "@O_is_haitei@GLOBAL", "@O_is_tumo@GLOBAL",
                           "@O_is_kan_cyokugo@GLOBAL"})
    SetVarInt(name, 0);
  Fill("@M_dora#@GLOBAL", 12, -1);
  Fill("@M_dora_ura#@GLOBAL", 12, -1);
  Fill("@M_my_sute#@GLOBAL", 40, -1);
  Fill("@M_com_sute#@GLOBAL", 120, -1);
  Fill(kMyTiles, 14, kEmptySlot);
  Fill(kMyMelds, 14, 0);
  Fill("@M_my_naki_flag2#@GLOBAL", 14, 0);
  Fill(kComTiles, 42, kEmptySlot);
  Fill(kComMelds, 42, 0);
  Fill("@M_com_naki_flag2#@GLOBAL", 42, 0);
  Fill("@M_com_end2#@GLOBAL", 42, kEmptySlot);
  Fill("@M_com_endnaki2#@GLOBAL", 42, 0);
  Fill("@M_com_is_reach#@GLOBAL", 3, 0);
  held_.clear();
  com_turns_.assign(3, 0);
}

int GameDriver::NextOf(int hand) const {
  size_t at = size_t(std::find(order_.begin(), order_.end(), hand) - order_.begin());
  return order_[(at + 1) % order_.size()];
}

// The wall is built before any deal, and the first count waits until hands and indicator are all
// in place. The winner stays -1 unless Win is reached, which is how a draw is told apart.
HandOutcome GameDriver::PlayHand(int first_dealer, int passes) {
  out_ = HandOutcome{};
  ResetHand();
  SetVarInt("@M_tatioya@GLOBAL", first_dealer);
  SetVarInt("@M_ba_mawari@GLOBAL", passes);
  CallMahjong("mahjong_build_wall");
  CallMahjong("mahjong_set_seats");
  CallMahjong("mahjong_deal_com_hands");
  for (int n = 0; n < players_ - 1; ++n) CallMahjong("mahjong_com_restore_hand", {n});
  CallMahjong("mahjong_deal_player");
  CallMahjong("mahjong_add_dora");
  Step();
  // The dealer, whose seat wind is 0, begins. If no computer has that wind, it is the player.
  int turn = 3;
  for (int n = 0; n < players_ - 1; ++n)
    if (VarElem("@M_com_kaze#@GLOBAL", n) == 0) turn = n;
  for (;;) {
    if (stop && stop()) break;
    int left = VarInt("@M_pi_tumo_nokori@GLOBAL");
    if (left <= 0) {
      CallMahjong("mahjong_settle_draw");
      break;
    }
    // The count drops before the turn is played: at 1 left it becomes 0 and the last-tile flag is
    // set for this turn, and the next pass settles the draw.
    SetVarInt("@M_pi_tumo_nokori@GLOBAL", left - 1);
    SetVarInt("@O_is_haitei@GLOBAL", left - 1 == 0);
    if (turn == 3 ? PlayerTurn() : ComTurn(turn)) break;
    int next = NextOf(turn);
    // next starts as the following seat and is overwritten when someone calls the discard, since
    // play then goes on from the caller.
    if (Claims(turn, VarInt("@M_last_sute@GLOBAL"), next)) break;
    turn = next;
  }
  return out_;
}

// The winning evaluation must be the latest one, because its result is exported here. The winning
// tile already sits in the hand, so held_ is emptied before the count.
bool GameDriver::Win(int hand, bool self_draw) {
  CallMahjong("mahjong_export_result");
  out_.winner = hand;
  out_.self_draw = self_draw;
  out_.total = VarInt("@M_yaku_score@GLOBAL");
  held_.clear();
  Step();
  return true;
}

// Returns true when the hand is over, by a win or because no tile could be drawn, and false once a
// tile has been discarded.
bool GameDriver::PlayerTurn() {
  SetVarInt("@O_is_tumo@GLOBAL", 1);
  int32_t t = CallMahjong("mahjong_player_draw");
  if (t == -1) {
    CallMahjong("mahjong_settle_draw");
    return true;
  }
  SetVarElem(kMyTiles, 13, t);
  Step();
  // Each kan brings a replacement tile that may win or allow another kan, so both checks run again
  // with it in slot 13.
  for (;;) {
    if (CallMahjong("mahjong_check_tsumo") && CallMahjong("mahjong_eval_hand", {3}) > 0) return Win(3, true);
    // The coin is tossed only when a kan is possible. Reordering these conditions would use up
    // rng_ differently and change the game a seed gives.
    if (VarInt("@M_my_is_reach@GLOBAL") || !CallMahjong("mahjong_check_kan", {0}) || !Coin(2)) break;
    CallMahjong("mahjong_do_kan", {3, VarElem(kMyTiles, 13)});
    CallMahjong("mahjong_add_dora");
    Step();
    int32_t replacement = CallMahjong("mahjong_draw");
    if (replacement == -1) {
      CallMahjong("mahjong_settle_draw");
      return true;
    }
    SetVarElem(kMyTiles, 13, replacement);
    Step();
  }
  // The flag may only count for a win on the replacement tile, so it ends before the discard.
  SetVarInt("@O_is_kan_cyokugo@GLOBAL", 0);
  PlayerDiscard();
  return false;
}

// Needs a full hand with slot 13 filled, either by a draw or after a pon or chi. In riichi the
// slot stays 13, so the drawn tile goes straight out.
void GameDriver::PlayerDiscard() {
  std::vector<int32_t> tiles = Row(kMyTiles, 0, 14);
  int m = MeldPartLength(Row(kMyMelds, 0, 14));
  int slot = 13;
  if (!VarInt("@M_my_is_reach@GLOBAL")) {
    int closed = CallMahjong("mahjong_check_reach");
    std::vector<int> marked;
    for (int s = 0; s < 14; ++s)
      if (VarElem("@M_reach_sel_stat#@GLOBAL", s)) marked.push_back(s);
    if (!marked.empty()) {
      slot = marked[size_t(std::uniform_int_distribution<int>(0, int(marked.size()) - 1)(rng_))];
      // The marked slots keep the hand ready even when it is open, but riichi is declared only if
      // the check returned nonzero.
      if (closed) SetVarInt("@M_my_is_reach@GLOBAL", 1);
    } else {
      // A lone honour first, else any concealed tile.
      std::vector<int> lone;
      for (int s = m; s < 14; ++s) {
        int k = KindOf(tiles[size_t(s)]);
        if (IsHonour(k) && std::count_if(tiles.begin() + m, tiles.end(), [&](int32_t id) { return KindOf(id) == k; }) == 1)
          lone.push_back(s);
      }
      if (!lone.empty()) slot = lone[0];
      else slot = std::uniform_int_distribution<int>(m, 13)(rng_);
    }
  }
  int32_t tile = tiles[size_t(slot)];
  // Closing the gap moves the empty slot to 13, where the next draw, pon, chi or ron expects it.
  tiles.erase(tiles.begin() + slot);
  tiles.push_back(kEmptySlot);
  for (int s = 0; s < 14; ++s) SetVarElem(kMyTiles, s, tiles[size_t(s)]);
  CallMahjong("mahjong_sort_hand", {3});
  Discard(3, tile);
}

// The drawn tile is kept in held_ until it is either part of a winning hand or in the river. A
// ready computer tests it as a win; one that is not ready counts its turns and then tries to
// become ready on every further turn.
bool GameDriver::ComTurn(int n) {
  SetVarInt("@O_is_tumo@GLOBAL", 1);
  int32_t t = CallMahjong("mahjong_com_draw", {n});
  if (t == -1) {
    CallMahjong("mahjong_settle_draw");
    return true;
  }
  held_ = {t};
  Step();
  if (VarElem("@M_com_is_tenpai#@GLOBAL", n)) {
    CallMahjong("mahjong_com_restore_hand", {n});
    // The tile enters the row only after Step, as it would otherwise be counted both here and in
    // held_.
    SetVarElem(kComTiles, n * 14 + 13, t);
    if (CallMahjong("mahjong_eval_hand", {n}) > 0) return Win(n, true);
    SetVarElem(kComTiles, n * 14 + 13, kEmptySlot);
  } else if (++com_turns_[size_t(n)] >=
             (ready_turns >= 0 ? ready_turns : std::max(2, 16 - VarElem("@M_com_te_susunda#@GLOBAL", n)))) {
    // With the default, a progress of 5 means trying from the 11th own turn, and a progress of 15
    // from the 2nd. The callback runs before the drawn tile is discarded.
    if (CallMahjong("mahjong_com_discard", {n, t}) == 1) {
      SetVarElem("@M_com_is_tenpai#@GLOBAL", n, 1);
      SetVarElem("@M_com_is_reach#@GLOBAL", n, VarElem("@M_com_do_reach#@GLOBAL", n));
      if (on_ready) on_ready(n);
    }
  }
  // Cleared first, because Discard counts the tile in the river.
  held_.clear();
  Discard(n, t);
  return false;
}

void GameDriver::Discard(int hand, int32_t tile) {
  const char* river = hand == 3 ? "@M_my_sute#@GLOBAL" : "@M_com_sute#@GLOBAL";
  int first = hand == 3 ? 0 : hand * 40;
  // The search stops at 39, which keeps the write inside this hand's 40 slots.
  int k = 0;
  while (k < 39 && VarElem(river, first + k) != -1) ++k;
  SetVarElem(river, first + k, tile);
  SetVarInt("@M_last_sute@GLOBAL", tile);
  SetVarInt("@M_last_sute_pl@GLOBAL", hand);
  Step();
}

// Takes the newest discard back out when another hand claims it; an empty river is left as it is.
void GameDriver::PopRiver(int hand) {
  const char* river = hand == 3 ? "@M_my_sute#@GLOBAL" : "@M_com_sute#@GLOBAL";
  int first = hand == 3 ? 0 : hand * 40;
  int k = 0;
  while (k < 40 && VarElem(river, first + k) != -1) ++k;
  if (k > 0) SetVarElem(river, first + k - 1, -1);
}

// Tries the discard in slot 13 and leaves it there only on a win. The tile is then in both hand
// and river until Claims calls PopRiver, so no count may run in between.
bool GameDriver::Ron(int hand, int32_t tile) {
  SetVarInt("@O_is_tumo@GLOBAL", 0);
  if (hand == 3) {
    if (VarElem(kMyTiles, 13) != kEmptySlot) return false;
    SetVarElem(kMyTiles, 13, tile);
    bool wins = CallMahjong("mahjong_eval_hand", {3}) > 0 && !CallMahjong("mahjong_check_furiten", {3});
    // Evaluated again so that the last evaluation before Win exports the result is this hand's,
    // not something done during the furiten check.
    if (wins) CallMahjong("mahjong_eval_hand", {3});
    else SetVarElem(kMyTiles, 13, kEmptySlot);
    return wins;
  }
  if (!VarElem("@M_com_is_tenpai#@GLOBAL", hand)) return false;
  CallMahjong("mahjong_com_restore_hand", {hand});
  SetVarElem(kComTiles, hand * 14 + 13, tile);
  if (CallMahjong("mahjong_eval_hand", {hand}) > 0) return true;
  SetVarElem(kComTiles, hand * 14 + 13, kEmptySlot);
  return false;
}

// Returns the lowest kind of a run the player can complete, or -1. For a tile of rank 5 the starts
// 3, 4 and 5 are tried in turn, so holding 3, 4 and 6 gives 3.
int GameDriver::PlayerCanChi(int32_t tile) const {
  int k = KindOf(tile);
  if (!IsSuited(k) || VarInt("@M_my_is_reach@GLOBAL") || VarElem(kMyTiles, 13) != kEmptySlot) return -1;
  std::vector<int32_t> melds = Row(kMyMelds, 0, 14);
  int m = MeldPartLength(melds);
  // A further meld needs three slots, and with more than nine taken there are already four melds.
  if (m > 9) return -1;
  std::vector<int32_t> tiles = Row(kMyTiles, 0, 14);
  auto holds = [&](int kind) {
    return SuitOf(kind) == SuitOf(k) && IsSuited(kind) &&
           std::any_of(tiles.begin() + m, tiles.end(), [&](int32_t id) { return KindOf(id) == kind; });
  };
  for (int low = k - 2; low <= k; ++low) {
    if (low < 1 || !IsSuited(low) || RankOf(low) > 7 || SuitOf(low) != SuitOf(k)) continue;
    bool ok = true;
    for (int j = 0; j < 3; ++j)
      if (low + j != k && !holds(low + j)) ok = false;
    if (ok) return low;
  }
  return -1;
}

// Ron goes before pon and pon before chi, and the first seat after the discarder wins a tie. A
// call leads to a new discard that can be claimed in turn, hence the loop. True means the hand was
// won.
bool GameDriver::Claims(int discarder, int32_t tile, int& next_turn) {
  for (;;) {
    for (int o = NextOf(discarder); o != discarder; o = NextOf(o)) {
      if (Ron(o, tile)) {
        PopRiver(discarder);
        return Win(o, false);
      }
    }
    int caller = -1;
    for (int o = NextOf(discarder); o != discarder && caller < 0; o = NextOf(o)) {
      if (o != 3) {
        if (CallMahjong("mahjong_com_pon", {o})) caller = o;
        continue;
      }
      std::vector<int32_t> tiles = Row(kMyTiles, 0, 14);
      int m = MeldPartLength(Row(kMyMelds, 0, 14));
      int same = int(std::count_if(tiles.begin() + m, tiles.end(), [&](int32_t id) { return KindOf(id) == KindOf(tile); }));
      if (!VarInt("@M_my_is_reach@GLOBAL") && m <= 9 && same >= 2 && tiles[13] == kEmptySlot && Coin(3)) {
        CallMahjong("mahjong_do_pon", {3, tile});
        caller = 3;
      }
    }
    if (caller < 0) {
      // Only the seat right after the discarder may chi.
      int next = NextOf(discarder);
      if (next != 3) {
        if (CallMahjong("mahjong_com_chi", {next})) caller = next;
      } else if (int low = PlayerCanChi(tile); low >= 0 && Coin(4)) {
        CallMahjong("mahjong_do_chi", {3, tile, low});
        caller = 3;
      }
    }
    if (caller < 0) return false;
    // The called tile is in the caller's meld by now, so it leaves the river before the count.
    PopRiver(discarder);
    Step();
    next_turn = NextOf(caller);
    if (caller == 3) {
      PlayerDiscard();
    } else {
      // A computer's concealed tiles are its target's: it gives up a tile of the wall.
      int32_t t = CallMahjong("mahjong_com_draw", {caller});
      // With no tile left nothing is discarded, and PlayHand settles the draw on a later pass.
      if (t == -1) return false;
      held_ = {t};
      Step();
      held_.clear();
      Discard(caller, t);
    }
    discarder = caller;
    tile = VarInt("@M_last_sute@GLOBAL");
  }
}

}  // namespace mjtest
