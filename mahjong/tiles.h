// Mahjong tiles and hands: kinds (suit * 10 + rank), ids (kind * 10 + copy),
// the empty slot, red fives, the dora successor and the hand layout shared
// by the whole engine. Every table indexed by kind has kNumKinds entries;
// the lookups here stay inside them whatever int they are given.
#pragma once
#include <cstdint>
#include <span>

constexpr int kNumKinds = 40;
constexpr int32_t kEmptySlot = 600;  // larger than any id: sorts last
constexpr int32_t kEndOfList = -1;
constexpr int kHandSlots = 14;

// Kinds 1-9 characters, 11-19 circles, 21-29 bamboo, 31-34 East, South, West,
// North, 35-37 white, green, red; 0, 10, 20, 30, 38 and 39 are no tiles.
constexpr int kKindEast = 31;
constexpr int kKindWhite = 35;
constexpr int kKindGreen = 36;
constexpr int kKindRed = 37;

constexpr bool IsTileKind(int kind) {
  if (kind < 1 || kind > 37) return false;
  return kind % 10 != 0;
}
constexpr bool IsTileId(int32_t id) { return id >= 10 && id <= 373 && id % 10 <= 3 && IsTileKind(id / 10); }
constexpr int KindOf(int32_t id) { return id / 10; }
constexpr int RankOf(int kind) { return kind % 10; }
constexpr int SuitOf(int kind) { return kind / 10; }  // 0 characters, 1 circles, 2 bamboo, 3 honours
constexpr bool IsSuited(int kind) { return kind >= 1 && kind <= 29 && kind % 10 != 0; }
constexpr bool IsHonour(int kind) { return kind >= 31 && kind <= 37; }
constexpr bool IsWind(int kind) { return kind >= 31 && kind <= 34; }
constexpr bool IsDragon(int kind) { return kind >= 35 && kind <= 37; }
constexpr bool IsTerminal(int kind) { return IsSuited(kind) && (kind % 10 == 1 || kind % 10 == 9); }
constexpr bool IsTerminalOrHonour(int kind) { return IsTerminal(kind) || IsHonour(kind); }
constexpr bool IsSimple(int kind) { return IsSuited(kind) && kind % 10 >= 2 && kind % 10 <= 8; }
// The first two copies of the 5 of circles.
constexpr bool IsRedFive(int32_t id) { return id == 150 || id == 151; }

// The 13 terminal and honour kinds, ascending.
constexpr int kOrphanKinds[13] = {1, 9, 11, 19, 21, 29, 31, 32, 33, 34, 35, 36, 37};

// The kind an indicator of this kind points to (0 for no tile). Ranks wrap
// 9 -> 1 in each suit, winds East -> South -> West -> North -> East,
// dragons white -> green -> red -> white. The three-player game uses the
// same table.
int DoraSuccessor(int indicator_kind);

// Meld flags of a hand slot.
enum MeldFlag : int32_t {
  kConcealed = 0,
  kChiFirst = 1,
  kChiSecond = 2,
  kChiThird = 3,
  kPon = 4,
  kOpenKan = 5,  // on a discard, or added to an own pon
  kClosedKan = -1,
};
constexpr bool IsKanFlag(int32_t flag) { return flag == kClosedKan || flag == kOpenKan; }

// Leading slots whose meld flag is not 0, counted three at a time.
int MeldPartLength(std::span<const int32_t> meld_flags);

// Every slot holds a tile id or the empty value and every meld flag is one
// of the flags above: what a hand from the scripts must be before use.
bool IsWellFormedHand(std::span<const int32_t> tiles, std::span<const int32_t> meld_flags);

// Ascending id order; empty slots (600) go last.
void SortTiles(std::span<int32_t> tiles);
