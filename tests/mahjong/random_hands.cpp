/*
 * Draws hands with Rand(): a winning hand is assembled set by set and thrown away whole if a kind
 * runs past four copies, while a deal takes 13 tiles off a partly shuffled wall. Adding, dropping
 * or reordering a Rand() call changes which hands a given seed yields.
 */
#include "tests/mahjong/random_hands.h"

#include <algorithm>
#include <array>
#include <vector>

#include "runtime/resources/random.h"

namespace mjtest {
namespace {

int RandomKind() {
  int k = Rand() % 34;  // 27 suited kinds, then 7 honours
  return k < 27 ? (k / 9) * 10 + k % 9 + 1 : 31 + (k - 27);
}

}  // namespace

RandomHand RandomWinningHand(int meld_one_in) {
  for (;;) {
    std::array<int, kNumKinds> used{};
    RandomHand h;
    std::vector<int32_t> concealed;
    size_t slot = 0;
    bool ok = true;
    auto take = [&](int kind) {
      // A fifth copy only spoils this attempt; the copy number stops at 3 so that ids stay well
      // formed until the retry.
      if (used[size_t(kind)] >= 4) ok = false;
      return kind * 10 + std::min(used[size_t(kind)]++, 3);
    };
    int pair = RandomKind();
    concealed.push_back(take(pair));
    concealed.push_back(take(pair));
    for (int s = 0; s < 4; ++s) {
      bool run = Rand() % 2 == 0;
      // A run starts at rank 7 at most, so start + 2 stays inside its suit.
      int start = run ? (Rand() % 3) * 10 + 1 + Rand() % 7 : RandomKind();
      bool meld = meld_one_in > 0 && Rand() % meld_one_in == 0;
      for (int j = 0; j < 3; ++j) {
        int32_t id = take(run ? start + j : start);
        if (meld) {
          h.tiles[slot] = id;
          h.melds[slot] = run ? kChiFirst + j : kPon;
          ++slot;
        } else {
          concealed.push_back(id);
        }
      }
    }
    if (!ok) continue;
    size_t win = size_t(Rand()) % concealed.size();
    int32_t winning = concealed[win];
    concealed.erase(concealed.begin() + long(win));
    std::sort(concealed.begin(), concealed.end());
    for (int32_t id : concealed) h.tiles[slot++] = id;
    h.tiles[13] = winning;
    return h;
  }
}

RandomHand RandomDeal() {
  std::vector<int32_t> wall;
  for (int k = 1; k <= 37; ++k)
    if (IsTileKind(k))
      for (int c = 0; c < 4; ++c) wall.push_back(k * 10 + c);
  // Only the first 13 places are shuffled, each drawing from the tiles not yet dealt.
  for (size_t j = 0; j < 13; ++j) std::swap(wall[j], wall[j + size_t(Rand()) % (wall.size() - j)]);
  RandomHand h;
  std::copy(wall.begin(), wall.begin() + 13, h.tiles.begin());
  std::sort(h.tiles.begin(), h.tiles.begin() + 13);
  h.tiles[13] = kEmptySlot;
  return h;
}

}  // namespace mjtest
