// Speed of the engine's own play, without the exchange with script
// variables: building and shuffling a wall, dealing three computers their
// targets (every level code in turn), and whole hands of four seats played
// on the engine's state (the computers by their draws and rigging, the
// fourth seat drawing with luck and letting the tile go). Counters:
//   walls/s, deals/s, hands/s   the operations per second
//   ready/hand                  computers that rigged a ready hand, per hand
//   wins/hand                   self-draw wins per hand
#include <benchmark/benchmark.h>

#include "mahjong/com_player.h"
#include "mahjong/com_target.h"
#include "mahjong/hand_ops.h"
#include "mahjong/state.h"
#include "mahjong/wall.h"
#include "runtime/resources/random.h"

namespace {

void BM_BuildWall(benchmark::State& state) {
  SeedRandom(1);
  for (auto _ : state) benchmark::DoNotOptimize(BuildWall(4));
  state.counters["walls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildWall);

void BM_DealTargets(benchmark::State& state) {
  SeedRandom(2);
  MahjongState s;
  s.players = 4;
  int code = 1;
  for (auto _ : state) {
    for (int n = 0; n < 3; ++n) s.com_level[size_t(n)] = (code + 37 * n) % 106 + 1;
    code = code % 106 + 1;
    BuildWall(4);
    DealComHands(s);
    benchmark::DoNotOptimize(s.com_target);
  }
  state.counters["deals/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DealTargets);

// One hand on the engine's state; returns how it went.
struct HandStats {
  int ready = 0, wins = 0;
};

HandStats PlayHand(MahjongState& s, int code) {
  HandStats st;
  s = MahjongState{};
  s.players = 4;
  s.com_discards.fill(kEndOfList);
  s.my_discards.fill(kEndOfList);
  for (int n = 0; n < 3; ++n) {
    s.com_level[size_t(n)] = (code + 29 * n) % 106 + 1;
    s.com_luck[size_t(n)] = 60;
    s.com_strength[size_t(n)] = n * 3;
  }
  s.my_luck = 20;
  BuildWall(4);
  s.draws_left = 70;
  SetSeats(s);
  DealComHands(s);
  for (int n = 0; n < 3; ++n) ResetComHand(s, n);
  DealPlayer(s);
  AddDora(s);
  int turns[3] = {};
  s.self_draw = 1;
  for (int turn = 0; s.draws_left > 0; turn = (turn + 1) % 4) {
    --s.draws_left;
    if (turn == 3) {
      int32_t t = PlayerDraw(s);
      if (t == kEndOfList) break;
      s.my_tiles[13] = t;
      if (CheckTsumo(s)) {
        ++st.wins;
        break;
      }
      s.my_tiles[13] = kEmptySlot;
      continue;
    }
    int32_t t = ComDraw(s, turn);
    if (t == kEndOfList) break;
    if (s.com_tenpai[size_t(turn)]) {
      ResetComHand(s, turn);
      s.com_tiles[size_t(turn * 14 + 13)] = t;
      if (EvaluatePlayerHand(s, turn) > 0) {
        ++st.wins;
        break;
      }
      s.com_tiles[size_t(turn * 14 + 13)] = kEmptySlot;
    } else if (++turns[turn] >= 16 - s.com_progress[size_t(turn)] && ComDiscard(s, turn, t)) {
      s.com_tenpai[size_t(turn)] = 1;
      s.com_riichi[size_t(turn)] = s.com_do_riichi[size_t(turn)];
      ++st.ready;
    }
  }
  return st;
}

void BM_ComputerHand(benchmark::State& state) {
  SeedRandom(3);
  MahjongState s;
  int64_t ready = 0, wins = 0;
  int code = 1;
  for (auto _ : state) {
    HandStats st = PlayHand(s, code);
    code = code % 106 + 1;
    ready += st.ready;
    wins += st.wins;
  }
  double hands = double(state.iterations());
  state.counters["hands/s"] = benchmark::Counter(hands, benchmark::Counter::kIsRate);
  state.counters["ready/hand"] = double(ready) / hands;
  state.counters["wins/hand"] = double(wins) / hands;
}
BENCHMARK(BM_ComputerHand);

}  // namespace

BENCHMARK_MAIN();
