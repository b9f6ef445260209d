// Frame composition against copying the frame's bytes, and the common frame
// where one sprite moves.
//
// The full-frame scenes: a 640 x 480 or 1280 x 720 display page (tiles sized
// for that client width) under 32 sprites that tile it exactly once (8 x 4),
// so the composition draws each byte of the page once and the memcpy of the
// page's bytes copies the same bytes. Sprite kinds: opaque (a plain copy),
// level (transparency 128, a blend), alpha (a noise alpha page at level 0:
// every pixel needs the blend, the worst case) and alpha_shapes (each sprite
// an opaque disc with a soft edge on a clear ground, as characters and
// icons are: most pixels are fully clear or opaque). Each iteration marks the whole
// page, composes it, then memcpys the page's bytes between two buffers; the
// reported time is the composition's alone, and the counters are
//   Mpix/s         composed pixels per second
//   memcpy_Mpix/s  the same bytes copied, in pixels per second
//   x_memcpy       composition time / memcpy time (lower is better)
// Use --benchmark_repetitions=5 and read the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "graphics/sprite/animate.h"
#include "graphics/sprite/compose.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/interp.h"

namespace {

using Clock = std::chrono::steady_clock;

PageId Noise(int w, int h, bool is8bit, std::mt19937& rng) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(rng());
  return id;
}

void ResetAll() {
  ResetSpritesForTests();
  ResetComposeForTests();
  ReleaseAllPages();
}

// Settings are read once: the tile size follows the client width set here.
void UseClientWidth(int width) {
  ResetAll();
  ClearEnvValues();
  SetEnvValue("CLIENT_WIDTH", std::to_string(width));
  ResetSettingsForTests();
  InstallSpritePageHooks();
}

PageId MakeDisplay(int w, int h) {
  PageId display = CreatePage24(w, h, 0);
  SetDisplayPage(display);
  AddExtPage(1);
  return display;
}

enum Kind { kOpaque, kLevel, kAlpha, kAlphaShapes };

// 32 sprites tiling the page once, each showing its own part of one source.
PageId BuildTiledScene(int w, int h, Kind kind) {
  UseClientWidth(w);
  std::mt19937 rng(1);
  PageId display = MakeDisplay(w, h);
  PageId src = Noise(w, h, false, rng);
  const int cw = w / 8, ch = h / 4;
  if (kind == kAlpha) SetAlphaPage(src, Noise(w, h, true, rng), 1);
  if (kind == kAlphaShapes) {
    PageId alpha = CreatePage8(w, h, 0);
    Page* a = GetPage(alpha);
    // 0 inside the disc inscribed in each cell, 255 outside, a ramp of
    // 4 pixels between.
    const double radius = std::min(cw, ch) / 2.0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double dx = x % cw + 0.5 - cw / 2.0, dy = y % ch + 0.5 - ch / 2.0;
        const double edge = std::sqrt(dx * dx + dy * dy) - (radius - 4);
        PageRow(*a, y)[x] = uint8_t(std::clamp(edge * 64.0, 0.0, 255.0));
      }
    }
    SetAlphaPage(src, alpha, 1);
  }
  for (int i = 0; i < 32; ++i) {
    const int x = (i % 8) * cw, y = (i / 8) * ch;
    Sprite* s = GetSprite(CreateSprite(src, x, y, cw, ch, display));
    s->x = x;
    s->y = y;
    s->transparency = kind == kLevel ? 128 : 0;
  }
  return display;
}

// Two buffers for the memcpy yardstick: 64-byte aligned and half a 4 KiB page
// apart in their offsets, which keeps memcpy on its fast path (some string
// copies slow down badly when the two addresses nearly alias).
struct CopyBuffers {
  explicit CopyBuffers(size_t bytes) : bytes(bytes), storage(2 * bytes + 16384, 0x5A) {
    uint8_t* base = storage.data() + (4096 - uintptr_t(storage.data()) % 4096);
    from = base;
    to = base + (bytes + 4095) / 4096 * 4096 + 2048;
  }
  void Copy() {
    std::memcpy(to, from, bytes);
    benchmark::DoNotOptimize(to);
    benchmark::ClobberMemory();
  }
  size_t bytes;
  std::vector<uint8_t> storage;
  uint8_t* from;
  uint8_t* to;
};

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One iteration: fn timed as the iteration's time, then the memcpy of the
// buffers' bytes timed apart; both are summed.
struct Timings {
  double compose = 0, copy = 0;
  double Ratio() const { return copy > 0 ? compose / copy : 0; }
};
template <typename Fn>
void TimeAgainstMemcpy(benchmark::State& state, CopyBuffers& buffers, Timings& t, Fn fn) {
  const auto t0 = Clock::now();
  fn();
  benchmark::ClobberMemory();
  const auto t1 = Clock::now();
  buffers.Copy();
  const auto t2 = Clock::now();
  state.SetIterationTime(Seconds(t0, t1));
  t.compose += Seconds(t0, t1);
  t.copy += Seconds(t1, t2);
}

// Arguments: width, height, kind.
void BM_FullComposition(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const Kind kind = Kind(state.range(2));
  static const char* const kNames[] = {"opaque", "level", "alpha", "alpha_shapes"};
  state.SetLabel(kNames[kind]);
  PageId display = BuildTiledScene(w, h, kind);
  const size_t bytes = size_t(w) * size_t(h) * 3;
  CopyBuffers buffers(bytes);
  Timings t;
  for (auto _ : state) {
    TimeAgainstMemcpy(state, buffers, t, [&] {
      InvalidatePageRect(display, {0, 0, w, h});
      UpdateScreen();
    });
  }
  const double n = double(state.iterations()) * w * h / 1e6;
  state.counters["Mpix/s"] = t.compose > 0 ? n / t.compose : 0;
  state.counters["memcpy_Mpix/s"] = t.copy > 0 ? n / t.copy : 0;
  state.counters["x_memcpy"] = t.Ratio();
  ResetAll();
  ClearEnvValues();
  ResetSettingsForTests();
}
BENCHMARK(BM_FullComposition)
    ->ArgsProduct({{640}, {480}, {kOpaque, kLevel, kAlpha, kAlphaShapes}})
    ->ArgsProduct({{1280}, {720}, {kOpaque, kLevel, kAlpha, kAlphaShapes}})
    ->UseManualTime();

// A 640 x 480 scene: a background, a few alpha sprites (characters), some
// blended ones.
PageId BuildMixedScene(int sprites) {
  UseClientWidth(640);
  std::mt19937 rng(1);
  PageId display = MakeDisplay(640, 480);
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

void BM_OneSpriteMoves(benchmark::State& state) {
  PageId display = BuildMixedScene(int(state.range(0)));
  Sprite* s = SpriteListHead();
  int step = 0;
  for (auto _ : state) {
    InvalidatePageRect(display, {s->x, s->y, s->width, s->height});
    s->x = 100 + (step++ % 200);
    InvalidatePageRect(display, {s->x, s->y, s->width, s->height});
    UpdateScreen();
  }
  ResetAll();
}
BENCHMARK(BM_OneSpriteMoves)->Arg(8)->Arg(32);

// Marking alone: a change in a page that many sprites show.
void BM_MarkThroughSprites(benchmark::State& state) {
  BuildMixedScene(int(state.range(0)));
  PageId icon = SpriteListHead()->src;
  for (auto _ : state) InvalidatePageRect(icon, {10, 10, 20, 20});
  ResetAll();
}
BENCHMARK(BM_MarkThroughSprites)->Arg(32)->Arg(256);

// ---- animations ---------------------------------------------------------------

// A 640 x 480 screen whose sprites animate; the steps run on the script
// clock of the pass, which each iteration moves on.
PageId AnimatedScreen() {
  UseClientWidth(640);
  SetEnvValue("CLIENT_HEIGHT", "480");
  ResetSettingsForTests();
  InstallSpriteAnimationHooks();
  return MakeDisplay(640, 480);
}

PageId NoiseWithAlpha(int w, int h, std::mt19937& rng) {
  PageId page = Noise(w, h, false, rng);
  SetAlphaPage(page, Noise(w, h, true, rng), 1);
  return page;
}

// A 300 x 400 sprite with an alpha page rotating at scale 2 in the middle
// of a 640 x 480 screen: each iteration turns it one degree further, so the
// image (cut at the screen) is drawn again from scratch.
void BM_RotatedImageRebuild(benchmark::State& state) {
  PageId display = AnimatedScreen();
  std::mt19937 rng(1);
  PageId chara = NoiseWithAlpha(300, 400, rng);
  Sprite* s = GetSprite(CreateSprite(chara, 0, 0, 300, 400, display));
  s->transformed = 1;
  s->x = 320;
  s->y = 240;
  s->xscale = s->yscale = 2.0f;
  float angle = 0;
  SetScriptTimeSample(1000);
  for (auto _ : state) {
    s->angle = angle += 1.0f;
    s->image_stamp = 0;
    RebuildSpriteImage(*s);
    benchmark::ClobberMemory();
  }
  state.SetLabel(std::to_string(s->image_w) + "x" + std::to_string(s->image_h) + " image");
  ResetAll();
}
BENCHMARK(BM_RotatedImageRebuild);

// One cross-fade render of a 200 x 300 sprite with an alpha page between
// two cells of its sheet.
void BM_CrossFadeStep(benchmark::State& state) {
  PageId display = AnimatedScreen();
  std::mt19937 rng(1);
  PageId sheet = NoiseWithAlpha(400, 300, rng);
  Sprite* s = GetSprite(CreateSprite(sheet, 0, 0, 200, 300, display));
  s->x = s->y = 0;
  PageId smooth = CreatePage24(200, 300, 0);
  SetAlphaPage(smooth, CreatePage8(200, 300, 0), 1);
  s->smooth = 1;
  s->smooth_page = smooth;
  s->frames[0] = {0, 1000000};
  s->frames[1] = {1, 1000000};
  s->frame_count = 2;
  s->frame_state = 1;
  s->frame_index = -1;
  uint32_t now = 1000;
  s->frame_entry_start = int32_t(now);
  SetScriptTimeSample(now);
  StepSprite(*s);  // the first entry
  for (auto _ : state) {
    now += 50;  // one render each step
    SetScriptTimeSample(now);
    StepSprite(*s);
    benchmark::ClobberMemory();
  }
  ResetAll();
}
BENCHMARK(BM_CrossFadeStep);

// A 640 x 480 frame of 32 alpha sprites of 80 x 120 that move about and
// fade while their frames are composed; against the memcpy of the display
// page's bytes, as the full compositions above.
void BM_AnimatedFrame(benchmark::State& state) {
  PageId display = AnimatedScreen();
  std::mt19937 rng(1);
  Sprite* bg = GetSprite(CreateSprite(Noise(640, 480, false, rng), 0, 0, 640, 480, display));
  bg->x = bg->y = 0;
  PageId src = NoiseWithAlpha(640, 480, rng);
  std::vector<Sprite*> sprites;
  uint32_t now = 1000;
  SetScriptTimeSample(now);
  for (int i = 0; i < 32; ++i) {
    Sprite* s = GetSprite(CreateSprite(src, (i % 8) * 80, (i / 8) * 120, 80, 120, display));
    s->x = (i % 8) * 80;
    s->y = (i / 8) * 120;
    sprites.push_back(s);
  }
  const size_t bytes = size_t(640) * 480 * 3;
  CopyBuffers buffers(bytes);
  Timings t;
  int64_t frame = 0;
  for (auto _ : state) {
    // Every second frame each sprite gets a new move and a new fade.
    if (frame++ % 30 == 0) {
      for (Sprite* s : sprites) {
        s->move_state = 1;
        s->move_start = int32_t(now);
        s->move_duration = 500;
        s->move_easing = 0x40000000;
        s->move_x = s->x;
        s->move_y = s->y;
        s->move_dx = int32_t(rng() % 41) - 20;
        s->move_dy = int32_t(rng() % 41) - 20;
        s->alphas[0] = {int32_t(rng() % 200), 500};
        s->alphas[1] = {0, -1};
        s->alpha_count = 2;
        s->alpha_state = 1;
        s->alpha_index = -1;
        s->alpha_entry_duration = 0;
        s->alpha_from = s->transparency;
        s->alpha_entry_start = int32_t(now);
      }
    }
    now += 16;
    SetScriptTimeSample(now);
    TimeAgainstMemcpy(state, buffers, t, [] { UpdateScreen(); });
  }
  state.counters["x_memcpy"] = t.Ratio();
  ResetAll();
}
BENCHMARK(BM_AnimatedFrame)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
