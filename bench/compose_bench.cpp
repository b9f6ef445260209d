// Frame composition on the 640 x 480 display page: a whole-page redraw under
// a scene of sprites, and the common frame where one sprite moves.
#include <benchmark/benchmark.h>

#include <random>

#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"

namespace {

PageId Noise(int w, int h, bool is8bit, std::mt19937& rng) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(rng());
  return id;
}

// A background, a few alpha sprites (characters), some blended ones.
PageId BuildScene(int sprites) {
  ResetSpritesForTests();
  ResetComposeForTests();
  ReleaseAllPages();
  InstallSpritePageHooks();
  std::mt19937 rng(1);
  PageId display = CreatePage24(640, 480, 0);
  SetDisplayPage(display);
  AddExtPage(1);
  Sprite* bg = GetSprite(CreateSprite(Noise(640, 480, false, rng), 0, 0, 640, 480, display));
  bg->x = bg->y = 0;
  PageId chara = Noise(200, 400, false, rng);
  SetAlphaPage(chara, Noise(200, 400, true, rng), 1);
  PageId icon = Noise(64, 64, false, rng);
  for (int i = 0; i < sprites; ++i) {
    bool big = i % 4 == 0;
    Sprite* s = GetSprite(big ? CreateSprite(chara, 0, 0, 200, 400, display)
                              : CreateSprite(icon, 0, 0, 64, 64, display));
    s->x = int32_t(rng() % 600);
    s->y = int32_t(rng() % 440);
    s->transparency = big ? 0 : 64;
  }
  return display;
}

void BM_FullRedraw(benchmark::State& state) {
  PageId display = BuildScene(int(state.range(0)));
  for (auto _ : state) {
    InvalidatePageRect(display, {0, 0, 640, 480});
    UpdateScreen();
  }
  state.SetItemsProcessed(state.iterations() * 640 * 480);
  ResetSpritesForTests();
  ResetComposeForTests();
  ReleaseAllPages();
}
BENCHMARK(BM_FullRedraw)->Arg(8)->Arg(32);

void BM_OneSpriteMoves(benchmark::State& state) {
  PageId display = BuildScene(int(state.range(0)));
  Sprite* s = SpriteListHead();
  int step = 0;
  for (auto _ : state) {
    InvalidatePageRect(display, {s->x, s->y, s->width, s->height});
    s->x = 100 + (step++ % 200);
    InvalidatePageRect(display, {s->x, s->y, s->width, s->height});
    UpdateScreen();
  }
  ResetSpritesForTests();
  ResetComposeForTests();
  ReleaseAllPages();
}
BENCHMARK(BM_OneSpriteMoves)->Arg(8)->Arg(32);

// Marking alone: a change in a page that many sprites show.
void BM_MarkThroughSprites(benchmark::State& state) {
  BuildScene(int(state.range(0)));
  PageId icon = SpriteListHead()->src;
  for (auto _ : state) InvalidatePageRect(icon, {10, 10, 20, 20});
  ResetSpritesForTests();
  ResetComposeForTests();
  ReleaseAllPages();
}
BENCHMARK(BM_MarkThroughSprites)->Arg(32)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
