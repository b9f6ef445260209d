// The rules the mahjong builtins apply to the game state: seats, sorting and
// dealing, the riichi, kan, self-draw and furiten checks, kan, pon and chi,
// the evaluation entry and the export of its result, the exhaustive-draw
// settlement and the dora indicators. Everything works on a MahjongState
// (the builtins pass the engine's copy, inside the exchange) and the wall.
// Hand indexes are 3 for the player and 0 to 2 for a computer; callers check
// them against the game (IsHandIndex) first.
#pragma once
#include <cstdint>

#include "mahjong/hand_eval.h"
#include "mahjong/state.h"

// Where a hand sits at the table: four players by index; three players
// computer 0 at 0, computer 1 at 1, the player at 2; two players computer 0
// at 0 and the player at 2, opposite.
int SeatPosition(int players, int hand);
// The slot of a three-slot meld that gets the tile claimed from the
// discarder: 0 from the previous player, 1 from the one opposite (always in
// the two-player game), 2 from the next one. A discarder that is no other
// hand of the game gets the middle slot.
int ClaimedSlot(int players, int caller, int discarder);

void SetSeats(MahjongState& s);
// Sorts the concealed part (after the melds) when it holds two slots or more.
void SortHand(const HandRef& h);
void DealPlayer(MahjongState& s);

// Fills the riichi selection; 1 when the closed hand may declare riichi.
int CheckReach(MahjongState& s);
// Whether the player may declare a kan (mode 0: with the drawn tile; other:
// any kind). Trial changes are made on a copy: s is left as it was.
int CheckKan(MahjongState& s, int mode);
// Whether the player's hand holds 14 tiles that win with a yaku, evaluated
// as a self-draw.
int CheckTsumo(MahjongState& s);

// Whether hand n can make the call with tile a (and, for a chi, the chow
// starting at kind b): the tiles it needs are in the hand, the meld part has
// room, and slot 13 is free for a claimed tile (empty, or holding it). The
// claimed tile is taken as the scripts name it: a computer's discard may be
// one of its target's tiles, which need not have left the wall.
bool CanDeclarePon(MahjongState& s, int n, int32_t a);
bool CanDeclareChi(MahjongState& s, int n, int32_t a, int b);
bool CanDeclareKan(MahjongState& s, int n, int32_t a);
// The calls themselves (checked first by the caller). DeclareKan returns 1
// for a closed kan, 0 for an open or added one.
int DeclareKan(MahjongState& s, int n, int32_t a);
void DeclarePon(MahjongState& s, int n, int32_t a);
void DeclareChi(MahjongState& s, int n, int32_t a, int b);

// Points the evaluation record at hand n.
HandEvalContext& PointEvalRecord(MahjongState& s, int n);
// 1 when a wait of hand n lies among its own discards.
int IsFuriten(MahjongState& s, int n);
// Kinds hand n waits on.
int CountWaits(MahjongState& s, int n);
// Fills the record from the game state and evaluates hand n: its total in
// units of 100 points, 0 when it does not win.
int EvaluatePlayerHand(MahjongState& s, int n);
// Copies the last evaluation into the result variables; an evaluation that
// did not win exports no yaku and no points.
void ExportResult(MahjongState& s);
// The limit level of a total: 0 (below mangan) to 7.
int LimitLevel(int total, int seat_wind);
// Tenpai test and payments at an exhaustive draw; 1 when the dealer is tenpai.
int SettleDraw(MahjongState& s);
// A dora and an ura-dora indicator, while fewer than six are out.
void AddDora(MahjongState& s);
