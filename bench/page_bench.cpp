// Page kernels and the scaler against memcpy. Every kernel runs on the whole
// 640 x 480 page (a few also on one 40 x 72 composition tile) over noise, so
// data-dependent branches see their worst case. Each iteration also copies,
// with memcpy between two buffers, as many bytes as the kernel writes; the
// reported time is the kernel's alone, and the counters are
//   Mpix/s         pixels the kernel writes per second
//   memcpy_Mpix/s  the same pixels' bytes copied per second
//   x_memcpy       kernel time / memcpy time (lower is better)
// Timing both in one loop keeps the ratio meaningful on a loaded machine;
// use --benchmark_repetitions=5 and read the medians.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "graphics/page/kernels.h"
#include "graphics/page/pixel_builtins.h"
#include "graphics/page/scaler.h"
#include "runtime/resources/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kW = 640, kH = 480;
constexpr Rect kScreen{0, 0, kW, kH};
constexpr Rect kTile{0, 0, 40, 72};

std::mt19937 g_rng(1);

PageId Noise(int w, int h, bool is8bit) {
  PageId id = is8bit ? CreatePage8(w, h, 0) : CreatePage24(w, h, 0);
  Page* p = GetPage(id);
  for (int i = 0; i < p->stride * p->height; ++i) p->bits[i] = uint8_t(g_rng());
  return id;
}
PageId Noise24(int w = kW, int h = kH) { return Noise(w, h, false); }
PageId Noise8(int w = kW, int h = kH) { return Noise(w, h, true); }
// A noise page with a noise alpha page.
PageId NoiseWithAlpha(bool is8bit) {
  PageId id = Noise(kW, kH, is8bit);
  SetAlphaPage(id, Noise8(), 1);
  return id;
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

// Runs fn and a memcpy of `bytes` bytes once per iteration and reports the
// counters described at the top.
void VersusMemcpy(benchmark::State& state, int64_t pixels, size_t bytes,
                  const std::function<void()>& fn) {
  CopyBuffers buffers(bytes);
  double kernel = 0, copy = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    fn();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    buffers.Copy();
    const auto t2 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    kernel += Seconds(t0, t1);
    copy += Seconds(t1, t2);
  }
  const double n = double(state.iterations()) * double(pixels) / 1e6;
  state.counters["Mpix/s"] = kernel > 0 ? n / kernel : 0;
  state.counters["memcpy_Mpix/s"] = copy > 0 ? n / copy : 0;
  state.counters["x_memcpy"] = copy > 0 ? kernel / copy : 0;
}

// build makes the pages and returns the call to time; pixels and bytes
// per pixel describe what the call writes.
void Kernel(const std::string& name, int64_t pixels, int bpp,
            std::function<std::function<void()>()> build) {
  benchmark::RegisterBenchmark(("Kernel/" + name).c_str(),
                               [=](benchmark::State& state) {
                                 const std::function<void()> run = build();
                                 VersusMemcpy(state, pixels, size_t(pixels) * size_t(bpp), run);
                                 ReleaseAllPages();
                               })
      ->UseManualTime();
}

constexpr int64_t kScreenPixels = int64_t(kW) * kH;
constexpr int64_t kTilePixels = int64_t(kTile.w) * kTile.h;

void RegisterKernels() {
  // ---- rows and fills ----
  Kernel("RowBlend", kScreenPixels, 3, [] {
    auto a = std::make_shared<std::vector<uint8_t>>(size_t(kScreenPixels) * 3, 10);
    auto b = std::make_shared<std::vector<uint8_t>>(size_t(kScreenPixels) * 3, 200);
    return [=] { RowBlend(a->data(), a->data(), b->data(), a->size(), 100); };
  });
  Kernel("GrpBoxFill/24", kScreenPixels, 3, [] {
    PageId d = Noise24();
    return [=] { GrpBoxFill(d, kScreen, 0x123456); };
  });
  Kernel("GrpBoxFill/8", kScreenPixels, 1, [] {
    PageId d = Noise8();
    return [=] { GrpBoxFill(d, kScreen, 0x42); };
  });
  Kernel("GrpBlendFill/24", kScreenPixels, 3, [] {
    PageId d = Noise24();
    return [=] { GrpBlendFill(d, kScreen, 0x123456, 100); };
  });
  Kernel("GrpBlendFill/8", kScreenPixels, 1, [] {
    PageId d = Noise8();
    return [=] { GrpBlendFill(d, kScreen, 0x42, 100); };
  });

  // ---- copies and blends ----
  Kernel("GrpCopyRect/24to24", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { GrpCopyRect(s, kScreen, d, kScreen); };
  });
  Kernel("GrpCopyRect/8to8", kScreenPixels, 1, [] {
    PageId s = Noise8(), d = Noise8();
    return [=] { GrpCopyRect(s, kScreen, d, kScreen); };
  });
  Kernel("GrpCopyRect/8to24", kScreenPixels, 3, [] {
    PageId s = Noise8(), d = Noise24();
    return [=] { GrpCopyRect(s, kScreen, d, kScreen); };
  });
  Kernel("GrpSwapRect/24", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { GrpSwapRect(s, kScreen, d, kScreen); };
  });
  Kernel("BlendCopy/24to24", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { BlendCopy(s, kScreen, d, kScreen, 100); };
  });
  Kernel("BlendCopy/24to24/tile", kTilePixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { BlendCopy(s, {100, 100, 40, 72}, d, {200, 200, 40, 72}, 100); };
  });
  Kernel("BlendCopy/8to8", kScreenPixels, 1, [] {
    PageId s = Noise8(), d = Noise8();
    return [=] { BlendCopy(s, kScreen, d, kScreen, 100); };
  });
  Kernel("BlendCopy/8to24", kScreenPixels, 3, [] {
    PageId s = Noise8(), d = Noise24();
    return [=] { BlendCopy(s, kScreen, d, kScreen, 100); };
  });
  Kernel("AlphaCopy/24to24", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = Noise24();
    return [=] { AlphaCopy(s, kScreen, d, kScreen, 0); };
  });
  Kernel("AlphaCopy/24to24/level", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = Noise24();
    return [=] { AlphaCopy(s, kScreen, d, kScreen, 100); };
  });
  Kernel("AlphaCopy/24to24/tile", kTilePixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = Noise24();
    return [=] { AlphaCopy(s, {100, 100, 40, 72}, d, {200, 200, 40, 72}, 0); };
  });
  // The page in 8 x 4 rectangles of 80 x 120, as 32 sprites compose it.
  Kernel("AlphaCopy/24to24/32_rects", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = Noise24();
    return [=] {
      for (int i = 0; i < 32; ++i) {
        const Rect r{(i % 8) * 80, (i / 8) * 120, 80, 120};
        AlphaCopy(s, r, d, r, 0);
      }
    };
  });
  Kernel("AlphaCopy/24to24/dst_alpha", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = NoiseWithAlpha(false);
    return [=] { AlphaCopy(s, kScreen, d, kScreen, 0); };
  });
  Kernel("AlphaCopy/8to24", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(true), d = Noise24();
    return [=] { AlphaCopy(s, kScreen, d, kScreen, 0); };
  });

  // ---- sprite draw modes ----
  for (int level : {0, 100}) {
    const std::string suffix = level ? "/level" : "";
    Kernel("AddCopy" + suffix, kScreenPixels, 3, [level] {
      PageId s = Noise24(), d = Noise24();
      return [=] { AddCopy(s, kScreen, d, kScreen, level); };
    });
    Kernel("LightenCopy" + suffix, kScreenPixels, 3, [level] {
      PageId s = Noise24(), d = Noise24();
      return [=] { LightenCopy(s, kScreen, d, kScreen, level); };
    });
    Kernel("MultiplyCopy" + suffix, kScreenPixels, 3, [level] {
      PageId s = Noise24(), d = Noise24();
      return [=] { MultiplyCopy(s, kScreen, d, kScreen, level); };
    });
  }
  Kernel("GlyphFill", kScreenPixels, 3, [] {
    PageId m = Noise8(), d = Noise24();
    return [=] { GlyphFill(m, kScreen, d, kScreen, 0x00FFFFFF); };
  });

  // ---- rotate, scale, stretch (pixels: the destination rectangle) ----
  Kernel("ModifyCopy/rotate", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { ModifyCopy(s, kScreen, d, kScreen, 30.0, 1.5, 1.5); };
  });
  Kernel("StretchCopy/up", kScreenPixels, 3, [] {
    PageId s = Noise24(kW / 2, kH / 2), d = Noise24();
    return [=] { StretchCopy(s, {0, 0, kW / 2, kH / 2}, d, kScreen); };
  });
  Kernel("StretchCopy/down", kScreenPixels, 3, [] {
    PageId s = Noise24(kW * 2, kH * 2), d = Noise24();
    return [=] { StretchCopy(s, {0, 0, kW * 2, kH * 2}, d, kScreen); };
  });

  // ---- the pixel builtins' own kernels ----
  Kernel("MulCopy8", kScreenPixels, 1, [] {
    PageId s = Noise8(), d = Noise8();
    return [=] { MulCopy8(s, kScreen, d, kScreen); };
  });
  Kernel("RevMulCopy8", kScreenPixels, 1, [] {
    PageId s = Noise8(), d = Noise8();
    return [=] { RevMulCopy8(s, kScreen, d, kScreen); };
  });
  Kernel("TableMap8", kScreenPixels, 1, [] {
    PageId s = Noise8(), d = Noise8();
    auto table = std::make_shared<std::array<uint8_t, 256>>();
    for (int i = 0; i < 256; ++i) (*table)[i] = uint8_t(255 - i);
    return [=] { TableMap8(s, d, table->data()); };
  });
  Kernel("AlphaTableCopy", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24(), base = Noise8();
    auto table = std::make_shared<std::array<uint8_t, 256>>();
    for (int i = 0; i < 256; ++i) (*table)[i] = uint8_t(i * 7);
    return [=] { AlphaTableCopy(s, kScreen, d, kScreen, base, table->data()); };
  });
  Kernel("FuchidoriCopy", kScreenPixels, 3, [] {
    PageId s = NoiseWithAlpha(false), d = NoiseWithAlpha(false), t = Noise8();
    // Every class of operation, spread over the table values.
    static const uint32_t kCodes[] = {0x00, 0x08, 0x10, 0x20, 0x50, 0x60, 0x80, 0x85};
    auto ops = std::make_shared<std::array<uint32_t, 256>>();
    for (int i = 0; i < 256; ++i) (*ops)[i] = kCodes[i % 8] << 24 | 0x203040;
    return [=] { FuchidoriCopy(s, kScreen, d, kScreen, t, ops->data()); };
  });
  Kernel("MosaicCopy/8", kScreenPixels, 3, [] {
    PageId s = Noise24(), d = Noise24();
    return [=] { MosaicCopy(s, kScreen, d, kScreen, 8); };
  });
}

// The presenter's rescale of the 640 x 480 page to 1920 x 1080. Argument:
// workers, 0 meaning the processor count's choice (all of them).
void BM_ScaleScreenToFullHd(benchmark::State& state) {
  const int workers = int(state.range(0));
  SetScalerWorkers(workers);
  state.SetLabel(std::to_string(workers ? workers : ScalerWorkersFor(GetProcessorCount())) +
                 " workers");
  PageId src = Noise24(), dst = Noise24(1920, 1080);
  VersusMemcpy(state, 1920 * 1080, size_t(1920) * 1080 * 3,
               [=] { HQGrpModifyCopy(src, kScreen, dst, {0, 0, 1920, 1080}, 3.0, 2.25); });
  SetScalerWorkers(0);
  ReleaseAllPages();
}
BENCHMARK(BM_ScaleScreenToFullHd)->Arg(1)->Arg(0)->UseManualTime();

// A 1280 x 720 display page shown on a 3840 x 2160 screen. Argument: workers
// as above. Aim: 8 ms with all of them.
void BM_Scale720pTo4k(benchmark::State& state) {
  const int workers = int(state.range(0));
  SetScalerWorkers(workers);
  state.SetLabel(std::to_string(workers ? workers : ScalerWorkersFor(GetProcessorCount())) +
                 " workers");
  PageId src = Noise24(1280, 720), dst = Noise24(3840, 2160);
  VersusMemcpy(state, int64_t(3840) * 2160, size_t(3840) * 2160 * 3, [=] {
    HQGrpModifyCopy(src, {0, 0, 1280, 720}, dst, {0, 0, 3840, 2160}, 3.0, 3.0);
  });
  SetScalerWorkers(0);
  ReleaseAllPages();
}
BENCHMARK(BM_Scale720pTo4k)->Arg(1)->Arg(0)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  RegisterKernels();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
