// Page kernels and the scaler at the sizes a frame uses: a 40 x 72 dirty tile
// and the 640 x 480 display page, and the presenter's rescale to 1920 x 1080.
#include <benchmark/benchmark.h>

#include <random>

#include "graphics/page/kernels.h"
#include "graphics/page/scaler.h"

namespace {

PageId Noise(int w, int h, bool is8bit) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  std::mt19937 rng(1);
  for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(rng());
  return id;
}

void BM_BlendCopyTile(benchmark::State& state) {
  PageId src = Noise(640, 480, false), dst = Noise(640, 480, false);
  for (auto _ : state) BlendCopy(src, {100, 100, 40, 72}, dst, {200, 200, 40, 72}, 100);
  state.SetItemsProcessed(state.iterations() * 40 * 72);
  ReleaseAllPages();
}
BENCHMARK(BM_BlendCopyTile);

void BM_AlphaCopyScreen(benchmark::State& state) {
  PageId src = Noise(640, 480, false), dst = Noise(640, 480, false);
  SetAlphaPage(src, Noise(640, 480, true), 1);
  for (auto _ : state) AlphaCopy(src, {0, 0, 640, 480}, dst, {0, 0, 640, 480}, 0);
  state.SetItemsProcessed(state.iterations() * 640 * 480);
  ReleaseAllPages();
}
BENCHMARK(BM_AlphaCopyScreen);

void BM_ModifyCopyRotate(benchmark::State& state) {
  PageId src = Noise(256, 256, false), dst = Noise(640, 480, false);
  for (auto _ : state) ModifyCopy(src, {0, 0, 256, 256}, dst, {0, 0, 640, 480}, 30.0, 1.5, 1.5);
  ReleaseAllPages();
}
BENCHMARK(BM_ModifyCopyRotate);

// Argument: workers (1 = the calling thread alone).
void BM_ScaleScreenToFullHd(benchmark::State& state) {
  SetScalerWorkers(int(state.range(0)));
  PageId src = Noise(640, 480, false), dst = Noise(1920, 1080, false);
  for (auto _ : state) HQGrpModifyCopy(src, {0, 0, 640, 480}, dst, {0, 0, 1920, 1080}, 3.0, 2.25);
  state.SetItemsProcessed(state.iterations() * 1920 * 1080);
  SetScalerWorkers(0);
  ReleaseAllPages();
}
BENCHMARK(BM_ScaleScreenToFullHd)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
