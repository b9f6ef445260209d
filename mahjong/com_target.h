// The computers' target hands: when a hand is dealt, every computer gets 14
// tile kinds in hand layout that it plays toward, with the sets it means to
// call, a riichi flag and a call flag. A level code (1 to 106) picks a recipe;
// the recipes are data (com_target.cpp) composed from three random set
// primitives and a few fixed patterns.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "mahjong/state.h"
#include "mahjong/tiles.h"

struct ComTargetHand {
  int32_t call = 0;                          // may call toward the target
  std::array<int32_t, kHandSlots> kinds{};   // -1: not filled
  std::array<int32_t, kHandSlots> planned{}; // 4 pung by pon, 1 to 3 chow by chi, 0 concealed
  std::array<int32_t, kNumKinds> left{};     // tiles of each kind the target may still use
  int32_t riichi = 0;                        // played closed with riichi
};

// What a recipe may look at besides its own record.
struct TargetSituation {
  int players = 4;
  int com0_wind = 0;   // seat wind of computer 0 (the pung of category 7)
  bool priority = true;  // first in the priority order
};

// A fresh record for a game of that many players.
ComTargetHand EmptyTarget(int players);
// The recipe of a level code (codes outside 1 to 106 share one).
void ComHandRecipe(ComTargetHand& t, const TargetSituation& at, int code);
// The recipe a computer of that code gets at a deal: its own every time for
// the codes flagged always, else half of the time, else one of four common ones.
void ChooseComRecipe(ComTargetHand& t, const TargetSituation& at, int code);
bool IsAlwaysOwnRecipe(int code);
// Whether every recipe of the table reads (a fault in the table otherwise).
bool ComRecipeTableIsWellFormed();
// Builds from a recipe in the table's notation (com_target.cpp); false when
// it does not read.
bool BuildTargetFrom(ComTargetHand& t, const TargetSituation& at, std::string_view notation);

// Computer indexes 0 .. count-1 ordered by key, highest first; equal keys
// keep the lower index first.
void SortComPriority(const int32_t* keys, int32_t* order, int count);

// Deals every computer of the game its target, picks the priority computer
// and reserves its target's tiles in the wall.
void DealComHands(MahjongState& s);
