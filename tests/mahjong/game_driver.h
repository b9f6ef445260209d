// A game of mahjong driven the way a game's scripts drive it: every step is
// a builtin call on the script variables. The player's seat is played by a
// simple rule of its own (draw, win when it can, riichi when it is ready,
// now and then a pon, a chi or a kan), the computers by the engine. After
// every step the tiles are counted: the wall, the hands, the rivers, the dora
// indicators and the tile in play always make up the whole set once.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace mjtest {

struct HandOutcome {
  int winner = -1;  // hand index, -1 for an exhaustive draw
  bool self_draw = false;
  int total = 0;    // the winner's total in units of 100
  int steps = 0;
  bool conserved = true;  // the tile count held at every step
};

struct ComSettings {
  int level = 1, strength = 0, luck = 0, unluck = 0;
};

class GameDriver {
 public:
  // Declares the game's variables for this many players.
  GameDriver(int players, uint32_t seed);

  void SetComputer(int n, const ComSettings& c);
  // Called when computer n has just rigged its ready hand.
  std::function<void(int n)> on_ready;
  // Played hands end early when this says so (checked before every turn).
  std::function<bool()> stop;
  // Own turns before a computer tries to become ready: by default 16 less
  // its progress count, at least 2.
  int ready_turns = -1;

  // One hand: the wall, seats, deals and turns until a win or the last draw.
  HandOutcome PlayHand(int first_dealer, int passes);

  // The tiles of the table against the wall's whole set.
  ::testing::AssertionResult TilesConserved() const;
  int players() const { return players_; }

 private:
  int players_;
  std::mt19937 rng_;
  std::vector<int> order_;        // hand indexes in turn order
  std::vector<int32_t> held_;     // tiles in play, out of every list
  std::vector<int> com_turns_;
  HandOutcome out_;

  bool Coin(int one_in) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
  void Step();
  void ResetHand();
  int NextOf(int hand) const;
  bool PlayerTurn();
  bool ComTurn(int n);
  void PlayerDiscard();
  void Discard(int hand, int32_t tile);
  bool Claims(int discarder, int32_t tile, int& next_turn);
  bool Ron(int hand, int32_t tile);
  bool Win(int hand, bool self_draw);
  int PlayerCanChi(int32_t tile) const;
  void PopRiver(int hand);
};

}  // namespace mjtest
