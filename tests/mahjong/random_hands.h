// Random hands from the runtime's generator, for property tests and the
// benchmarks: the same seed gives the same hands.
#pragma once
#include "mahjong/state.h"

namespace mjtest {

struct RandomHand {
  HandRow tiles{};
  HandRow melds{};
  HandRow claimed{};
};

// Four sets and a pair within four copies of each kind; each set is melded
// (pon or chi) with chance 1 in meld_one_in (0: never). Melds first, the
// concealed tiles sorted, slot 13 a random one of the concealed tiles.
RandomHand RandomWinningHand(int meld_one_in);
// 13 tiles dealt from a shuffled wall, sorted, slot 13 empty.
RandomHand RandomDeal();

}  // namespace mjtest
