// The wall: the shuffled tiles of a hand, the next draw, the tiles set aside
// for the priority computer's target hand, and two per-kind counts. It lives
// only inside the engine, from one build to the next; every draw of the
// engine (players, computers, dora indicators, the tiles of computer calls)
// goes through it. There is no dead wall.
#pragma once
#include <array>
#include <cstdint>

#include "mahjong/state.h"
#include "mahjong/tiles.h"

constexpr int kWallRoom = 150;

struct MahjongWall {
  std::array<int32_t, kWallRoom> tiles{};     // ids by position; -1 past the wall's size
  std::array<int32_t, kWallRoom> reserved{};  // 1: set aside for a target hand
  int32_t next = 0;                           // positions below it are drawn
  std::array<int32_t, kNumKinds> undrawn{};   // undrawn tiles per kind
  std::array<int32_t, kNumKinds> free{};      // undrawn and not reserved, per kind
  int32_t size = 0;                           // tiles of the last build; 0 before the first
  int32_t mode = 0;                           // players of the last build
  // Per computer: its rigged hand holds tiles taken out of this wall (they
  // go back before the hand is rigged again, so nothing is lost or doubled).
  std::array<int32_t, kComputers> rig_held{};
};

// The engine's one wall.
MahjongWall& Wall();

// 136 tiles for two and four players, 108 for three (no characters 2 to 8); 0 otherwise.
int WallSizeFor(int players);
// Copies of a kind in a game of that many players (4, or 0 for no tile).
int TemplateCopies(int players, int kind);

// Builds and shuffles a new wall (two passes, one random number per
// position and pass). False, and the wall unchanged, for another mode.
bool BuildWall(int players);

// The next undrawn tile that is not reserved; -1 when there is none.
int32_t DrawWallTile();
// Puts a drawn tile back at a random undrawn position, unreserved. False
// (nothing changes) for no tile id or when nothing has been drawn.
bool ReturnTileToWall(int32_t id);
// Reserves the last undrawn, unreserved tile of the kind; its id or -1.
int32_t ReserveWallTile(int kind);
// Takes a tile of the kind as the next draw, a reserved one first; its id or -1.
int32_t TakeWallTile(int kind);
// Takes an unreserved tile of the kind as the next draw; its id or -1.
int32_t TakeFreeWallTile(int kind);
int CountUndrawnKind(int kind);
int CountFreeKind(int kind);
// Undrawn tiles in all.
int CountUndrawn();
// Whether the id lies among the undrawn tiles.
bool IsUndrawn(int32_t id);

// Whether every concealed kind of computer n's target hand is still
// undrawn, with multiplicity (reservations do not matter).
bool CanBuildComTarget(const MahjongState& s, int n);
