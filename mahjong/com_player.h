// The computer players and the luck of every draw. A computer plays toward
// its target hand (com_target.h): while it is not ready its hand is the
// target's kinds, and it draws the tile that least serves the target; once
// the scripts declare it ready it holds its rigged hand, the target's tiles
// taken out of the wall, and may look at several tiles to keep a winning
// one. Calls are made only on the sets the target plans to call, with tiles
// taken straight from the wall. Computer indexes are 0 to 2, checked by the
// caller; everything works on the given state and the wall.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "mahjong/state.h"

using KindCounts = std::array<int32_t, kNumKinds>;

// The computer's draw: luck-steered when it is ready, else the tile of four
// that least serves its target.
int32_t ComDraw(MahjongState& s, int n);
// The best of four tiles for a ready computer, by the total it would win.
int32_t ComLuckyDraw(MahjongState& s, int n);
// A slot to discard, 0 to 13 (13 the drawn tile), more often an early one
// while the computer has discarded little.
int ComRandomDiscard(MahjongState& s, int n);
// Takes the target's tiles out of the wall and gives one back, so that the
// computer holds a ready hand around its discard t; 0 when the target can no
// longer be built.
int ComDiscard(MahjongState& s, int n, int32_t t);
// Takes the whole target out of the wall as the computer's hand; 0 when it
// can no longer be built.
int ComRigHand(MahjongState& s, int n);
// The hand from the rigged hand (a ready computer) or from the target kinds.
void ResetComHand(MahjongState& s, int n);
// Call decisions on the last discard; 1 when the computer called.
int ComTryPon(MahjongState& s, int n);
int ComTryChi(MahjongState& s, int n);
void ComMakePon(MahjongState& s, int n);
void ComMakeChi(MahjongState& s, int n, int slot);
// Moves the target's set at slot from (three slots) to slot to, before it.
void MoveTargetSet(MahjongState& s, int n, int to, int from);

// The player's draw, steered by luck and bad luck.
int32_t PlayerDraw(MahjongState& s);
// Per-kind counts of the concealed tiles among 14 ids.
void CountHandKinds(std::span<const int32_t> ids, std::span<const int32_t> flags, KindCounts& counts);
// How much a tile would serve the player's hand (counts k of its kinds).
int RateDrawCandidate(MahjongState& s, int32_t id, const KindCounts& k);

// One dora or ura-dora indicator, steered toward or away from a computer's
// target by some level codes.
int32_t DrawDoraIndicator(MahjongState& s);
