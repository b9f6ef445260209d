// The wall: building and shuffling, draws around reservations, returns,
// takes by kind, and the per-kind counts kept beside the tiles.
#include "mahjong/wall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "runtime/resources/random.h"
#include "tests/mahjong/game_vars.h"

namespace {

using mjtest::LayWall;

// Undrawn and free per kind agree with the positions, and only undrawn
// positions are reserved.
::testing::AssertionResult CountsAgree() {
  const MahjongWall& w = Wall();
  std::array<int, kNumKinds> undrawn{}, free{};
  for (int p = w.next; p < w.size; ++p) {
    int k = KindOf(w.tiles[size_t(p)]);
    ++undrawn[size_t(k)];
    free[size_t(k)] += w.reserved[size_t(p)] == 0;
  }
  for (int p = 0; p < w.next; ++p)
    if (w.reserved[size_t(p)]) return ::testing::AssertionFailure() << "drawn position " << p << " reserved";
  for (int k = 0; k < kNumKinds; ++k) {
    if (undrawn[size_t(k)] != w.undrawn[size_t(k)] || free[size_t(k)] != w.free[size_t(k)])
      return ::testing::AssertionFailure() << "kind " << k << ": undrawn " << w.undrawn[size_t(k)] << " for "
                                           << undrawn[size_t(k)] << ", free " << w.free[size_t(k)] << " for "
                                           << free[size_t(k)];
  }
  return ::testing::AssertionSuccess();
}

TEST(Wall, FreshWallsHoldEveryTileOfTheirModeOnce) {
  const struct {
    int players, size;
  } modes[] = {{2, 136}, {3, 108}, {4, 136}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.players);
    SeedRandom(7);
    ASSERT_TRUE(BuildWall(m.players));
    const MahjongWall& w = Wall();
    EXPECT_EQ(w.size, m.size);
    EXPECT_EQ(w.next, 0);
    std::vector<int32_t> ids(w.tiles.begin(), w.tiles.begin() + m.size);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_TRUE(std::all_of(ids.begin(), ids.end(), IsTileId));
    for (int p = m.size; p < kWallRoom; ++p) EXPECT_EQ(w.tiles[size_t(p)], -1) << p;
    for (int k = 0; k < kNumKinds; ++k) {
      int want = IsTileKind(k) && !(m.players == 3 && k >= 2 && k <= 8) ? 4 : 0;
      EXPECT_EQ(w.undrawn[size_t(k)], want) << k;
      EXPECT_EQ(w.free[size_t(k)], want) << k;
    }
    EXPECT_TRUE(std::none_of(w.reserved.begin(), w.reserved.end(), [](int32_t r) { return r != 0; }));
  }
}

TEST(Wall, TheShuffleTakesTwoNumbersPerTileAndRepeatsOnTheSameSeed) {
  for (int players : {2, 3, 4}) {
    SCOPED_TRACE(players);
    SeedRandom(2024);
    for (int k = 0; k < 2 * WallSizeFor(players); ++k) Rand();
    uint32_t after = RandomState();
    SeedRandom(2024);
    BuildWall(players);
    EXPECT_EQ(RandomState(), after);
    auto first = Wall().tiles;
    SeedRandom(2024);
    BuildWall(players);
    EXPECT_EQ(Wall().tiles, first);
  }
  // Another mode builds nothing and draws no number.
  SeedRandom(5);
  BuildWall(4);
  auto kept = Wall().tiles;
  EXPECT_FALSE(BuildWall(5));
  EXPECT_EQ(RandomState(), [] { SeedRandom(5); for (int k = 0; k < 272; ++k) Rand(); return RandomState(); }());
  EXPECT_EQ(Wall().tiles, kept);
}

// The order this generator gives a four-player wall from seed 1, pinned so
// that a change in the shuffle shows.
TEST(Wall, ShuffleOfSeedOne) {
  SeedRandom(1);
  BuildWall(4);
  std::vector<int32_t> first(Wall().tiles.begin(), Wall().tiles.begin() + 8);
  EXPECT_EQ(first, (std::vector<int32_t>{153, 21, 63, 342, 253, 242, 322, 193}));
  int32_t drawn[3] = {DrawWallTile(), DrawWallTile(), DrawWallTile()};
  EXPECT_EQ(drawn[0], first[0]);
  EXPECT_EQ(drawn[2], first[2]);
  EXPECT_EQ(Wall().next, 3);
  EXPECT_EQ(CountUndrawn(), 133);
  EXPECT_TRUE(CountsAgree());
}

TEST(Wall, APlainDrawSkipsAReservedFrontTileAndMovesItBack) {
  LayWall({10, 20, 30, 40}, {0});
  EXPECT_EQ(DrawWallTile(), 20);
  EXPECT_EQ(Wall().next, 1);
  EXPECT_EQ(Wall().tiles[1], 10);
  EXPECT_EQ(Wall().reserved[1], 1);
  EXPECT_EQ(CountFreeKind(1), 0);
  EXPECT_EQ(CountUndrawnKind(2), 0);
  EXPECT_TRUE(CountsAgree());
  // Only reserved tiles left: no draw, nothing moves.
  LayWall({10, 20}, {0, 1});
  EXPECT_EQ(DrawWallTile(), -1);
  EXPECT_EQ(Wall().next, 0);
  EXPECT_TRUE(CountsAgree());
}

TEST(Wall, ReturningTheTileJustDrawnRestoresTheCounts) {
  SeedRandom(3);
  BuildWall(4);
  auto undrawn = Wall().undrawn;
  int32_t id = DrawWallTile();
  EXPECT_EQ(CountUndrawnKind(KindOf(id)), 3);
  uint32_t before = RandomState();
  EXPECT_TRUE(ReturnTileToWall(id));
  EXPECT_NE(RandomState(), before);  // one number for the position
  EXPECT_EQ(Wall().next, 0);
  EXPECT_EQ(Wall().undrawn, undrawn);
  EXPECT_TRUE(IsUndrawn(id));
  EXPECT_TRUE(CountsAgree());
  // Nothing drawn, or no tile: nothing to return.
  EXPECT_FALSE(ReturnTileToWall(id));
  DrawWallTile();
  EXPECT_FALSE(ReturnTileToWall(600));
  EXPECT_FALSE(ReturnTileToWall(-1));
  EXPECT_TRUE(CountsAgree());
}

TEST(Wall, ReturnedTilesAreNeverReserved) {
  LayWall({10, 11, 20, 21}, {2, 3});
  EXPECT_EQ(DrawWallTile(), 10);
  SeedRandom(9);
  for (int k = 0; k < 20; ++k) {
    int32_t id = DrawWallTile();
    ASSERT_EQ(KindOf(id), 1);
    ASSERT_TRUE(ReturnTileToWall(id));
    ASSERT_TRUE(CountsAgree());
  }
  EXPECT_EQ(CountFreeKind(1), 1);
  EXPECT_EQ(CountFreeKind(2), 0);
}

TEST(Wall, TakesPreferTheReservedTileAndSearchFromTheBack) {
  // One reserved and two unreserved 1s of characters.
  LayWall({10, 50, 11, 60, 12, 70}, {2});
  EXPECT_EQ(TakeWallTile(1), 11);
  EXPECT_EQ(Wall().next, 1);
  EXPECT_EQ(CountFreeKind(1), 2);
  EXPECT_EQ(CountUndrawnKind(1), 2);
  EXPECT_TRUE(CountsAgree());
  // Then the unreserved one nearest the back.
  EXPECT_EQ(TakeWallTile(1), 12);
  EXPECT_EQ(TakeFreeWallTile(1), 10);
  EXPECT_EQ(TakeWallTile(1), -1);
  EXPECT_TRUE(CountsAgree());
  // A free take passes over reserved tiles.
  LayWall({10, 50}, {0});
  EXPECT_EQ(TakeFreeWallTile(1), -1);
  EXPECT_EQ(TakeWallTile(1), 10);
  EXPECT_EQ(TakeWallTile(38), -1);
  EXPECT_EQ(TakeWallTile(-3), -1);
  EXPECT_TRUE(CountsAgree());
}

TEST(Wall, ReservationsTakeTheLastMatchingPositionUntilNoneIsLeft) {
  SeedRandom(11);
  BuildWall(4);
  int last = -1;
  for (int p = Wall().size - 1; p >= 0 && last < 0; --p)
    if (KindOf(Wall().tiles[size_t(p)]) == 35) last = p;
  EXPECT_EQ(ReserveWallTile(35), Wall().tiles[size_t(last)]);
  EXPECT_EQ(Wall().reserved[size_t(last)], 1);
  EXPECT_NE(ReserveWallTile(35), -1);
  EXPECT_NE(ReserveWallTile(35), -1);
  EXPECT_NE(ReserveWallTile(35), -1);
  EXPECT_EQ(ReserveWallTile(35), -1);
  EXPECT_EQ(CountFreeKind(35), 0);
  EXPECT_EQ(CountUndrawnKind(35), 4);
  EXPECT_EQ(ReserveWallTile(0), -1);
  EXPECT_TRUE(CountsAgree());
}

TEST(Wall, TheTargetCanBeBuiltWhileItsConcealedKindsAreUndrawn) {
  MahjongState s;
  s.players = 4;
  // Computer 1 has called a pon of 2s; its concealed part wants three 1s,
  // three 3s, three 4s and two 5s.
  const int32_t target[kHandSlots] = {2, 2, 2, 1, 1, 1, 3, 3, 3, 4, 4, 4, 5, 5};
  for (int slot = 0; slot < kHandSlots; ++slot) {
    s.com_target[size_t(14 + slot)] = target[slot];
    s.com_melds[size_t(14 + slot)] = slot < 3 ? kPon : kConcealed;
  }
  LayWall({10, 11, 30, 31, 32, 40, 41, 42, 50, 51});
  EXPECT_FALSE(CanBuildComTarget(s, 1));  // three 1s wanted, two undrawn
  LayWall({10, 11, 12, 30, 31, 32, 40, 41, 42, 50, 51}, {0, 5});
  EXPECT_TRUE(CanBuildComTarget(s, 1));  // reservations do not matter
  s.com_target[size_t(14 + 13)] = -1;    // an unfilled slot never can
  EXPECT_FALSE(CanBuildComTarget(s, 1));
  EXPECT_FALSE(CanBuildComTarget(s, 3));
}

// Random draws, returns, takes and reservations keep the counts and the
// tiles: the wall always holds each of its ids once.
TEST(Wall, CountsHoldThroughRandomOperations) {
  SeedRandom(99);
  BuildWall(3);
  std::vector<int32_t> out;
  for (int step = 0; step < 3000; ++step) {
    int op = Rand() % 5;
    int kind = Rand() % 40;
    if (op == 0 || (op == 1 && out.empty())) {
      int32_t id = DrawWallTile();
      if (id != -1) out.push_back(id);
    } else if (op == 1) {
      size_t at = size_t(Rand()) % out.size();
      ASSERT_TRUE(ReturnTileToWall(out[at]));
      out.erase(out.begin() + long(at));
    } else if (op == 2) {
      ReserveWallTile(kind);
    } else {
      int32_t id = op == 3 ? TakeWallTile(kind) : TakeFreeWallTile(kind);
      if (id != -1) out.push_back(id);
    }
    ASSERT_TRUE(CountsAgree()) << "step " << step;
    ASSERT_EQ(int(out.size()) + CountUndrawn(), 108);
  }
  std::vector<int32_t> all(Wall().tiles.begin() + Wall().next, Wall().tiles.begin() + Wall().size);
  all.insert(all.end(), out.begin(), out.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
