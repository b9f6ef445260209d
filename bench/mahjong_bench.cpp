// Hand evaluation speed. A pool of random winning hands (four sets and a
// pair, a third of the sets melded, random winner, seat, riichi and dora) is
// made once from a fixed seed; each iteration lists the waits of the hand's
// 13 tiles and evaluates the 14 (shape, readings, yaku, fu, score). The
// second benchmark lists the waits of random 13-tile deals from a shuffled
// wall. Counters:
//   hands/s        hands per second
//   waits/hand     mean number of waits found (deals: most have none)
//   winning        share of the pool that scores (a hand without yaku does not)
#include <benchmark/benchmark.h>

#include <vector>

#include "mahjong/hand_eval.h"
#include "mahjong/state.h"
#include "runtime/resources/random.h"
#include "tests/mahjong/random_hands.h"

namespace {

constexpr int kPool = 4096;

// A hand of the pool and the circumstances of its win.
struct BenchHand {
  mjtest::RandomHand hand;
  int self_draw = 0, seat = 0, riichi = 0;
  int32_t dora = 0;
};

BenchHand RandomWin() {
  BenchHand b;
  b.hand = mjtest::RandomWinningHand(3);
  b.self_draw = Rand() % 2;
  b.seat = Rand() % 4;
  b.riichi = b.hand.melds[0] == 0 ? Rand() % 2 : 0;
  b.dora = mjtest::RandomDeal().tiles[0];
  return b;
}

void Point(HandEvalContext& ctx, BenchHand& b) {
  SetEvalHand(ctx, b.hand.tiles, b.hand.melds, b.hand.claimed);
  ctx.self_draw = b.self_draw;
  ctx.seat_wind = b.seat;
  ctx.riichi = b.riichi;
  ctx.dora[0] = b.dora;
  ctx.dora[1] = kEndOfList;
}

// One hand's work: its waits, and with evaluate set its evaluation.
int Work(HandEvalContext& ctx, BenchHand& b, bool evaluate, int* total) {
  Point(ctx, b);
  int waits = ListWaits(ctx);
  *total = evaluate ? EvaluateHand(ctx) : 0;
  return waits;
}

// Times the work over the pool; the counters describe the pool as a whole.
void Run(benchmark::State& state, std::vector<BenchHand>& pool, bool evaluate) {
  HandEvalContext ctx;
  int64_t waits = 0, scored = 0;
  int total = 0;
  for (BenchHand& b : pool) {
    waits += Work(ctx, b, evaluate, &total);
    scored += total > 0;
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Work(ctx, pool[i], evaluate, &total));
    benchmark::DoNotOptimize(total);
    i = (i + 1) % pool.size();
  }
  state.counters["hands/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["waits/hand"] = double(waits) / double(pool.size());
  if (evaluate) state.counters["winning"] = double(scored) / double(pool.size());
}

std::vector<BenchHand> WinningPool(uint32_t seed) {
  SeedRandom(seed);
  std::vector<BenchHand> pool;
  for (int i = 0; i < kPool; ++i) pool.push_back(RandomWin());
  return pool;
}

void BM_EvaluateWinningHand(benchmark::State& state) {
  std::vector<BenchHand> pool = WinningPool(18);
  Run(state, pool, true);
}
BENCHMARK(BM_EvaluateWinningHand);

// Waits of ready hands (the winning pool with slot 13 set aside), as the
// riichi check lists them for each of 14 discards.
void BM_WaitsOfReadyHands(benchmark::State& state) {
  std::vector<BenchHand> pool = WinningPool(18);
  Run(state, pool, false);
}
BENCHMARK(BM_WaitsOfReadyHands);

void BM_WaitsOfRandomDeals(benchmark::State& state) {
  SeedRandom(19);
  std::vector<BenchHand> pool(kPool);
  for (BenchHand& b : pool) b.hand = mjtest::RandomDeal();
  Run(state, pool, false);
}
BENCHMARK(BM_WaitsOfRandomDeals);

}  // namespace

BENCHMARK_MAIN();
