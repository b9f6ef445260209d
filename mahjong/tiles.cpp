/*
 * Looks up dora successors and checks, measures and sorts a hand's rows. The successor table is
 * built at compile time and checked by assertions, so a lookup is a bounds test and one read.
 */
#include "mahjong/tiles.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int, kNumKinds> MakeSuccessors() {
  std::array<int, kNumKinds> t{};
  for (int suit = 0; suit < 3; ++suit)
    for (int rank = 1; rank <= 9; ++rank) t[size_t(suit * 10 + rank)] = suit * 10 + (rank == 9 ? 1 : rank + 1);
  for (int w = 31; w <= 34; ++w) t[size_t(w)] = w == 34 ? 31 : w + 1;
  for (int d = 35; d <= 37; ++d) t[size_t(d)] = d == 37 ? 35 : d + 1;
  return t;
}
constexpr std::array<int, kNumKinds> kSuccessor = MakeSuccessors();
static_assert(kSuccessor[9] == 1 && kSuccessor[19] == 11 && kSuccessor[29] == 21);
static_assert(kSuccessor[34] == 31 && kSuccessor[37] == 35 && kSuccessor[30] == 0);

}  // namespace

int DoraSuccessor(int indicator_kind) {
  if (indicator_kind < 0 || indicator_kind >= kNumKinds) return 0;
  return kSuccessor[size_t(indicator_kind)];
}

int MeldPartLength(std::span<const int32_t> meld_flags) {
  // Only slots 0, 3, 6 and so on are tested, so melds must fill the row from the front in threes.
  // A fifth step reaches 15, cut to 14.
  size_t m = 0;
  while (m < meld_flags.size() && meld_flags[m] != kConcealed) m += 3;
  return int(std::min(m, meld_flags.size()));
}

bool IsWellFormedHand(std::span<const int32_t> tiles, std::span<const int32_t> meld_flags) {
  if (tiles.size() != size_t(kHandSlots) || meld_flags.size() != size_t(kHandSlots)) return false;
  for (size_t s = 0; s < tiles.size(); ++s) {
    if (tiles[s] != kEmptySlot && !IsTileId(tiles[s])) return false;
    // The flags run from -1 to 5 without a gap, so a range test is enough.
    if (meld_flags[s] < kClosedKan || meld_flags[s] > kOpenKan) return false;
  }
  return true;
}

void SortTiles(std::span<int32_t> tiles) { std::sort(tiles.begin(), tiles.end()); }
