// Image loading side by side with its yardsticks:
//   Load/png, Load/jpeg   a 1280 x 720 file through the page builtins' path
//                         (ResolveImageFile + LoadImagePage, as
//                         page_create_file does) against the bare library
//                         decode of the same file into rows of the same
//                         stride; x_bare = ours / bare (aim: 1.1 or less)
//   Decode/rc8, Decode/rct  the LZ decoder in Mpix/s against memcpy of the
//                         decoded bytes; x_memcpy = decoder / memcpy
//   Cache/hit, Cache/shared_hit  a cached image against decoding it again;
//                         x_miss = hit / miss
// Each iteration times both sides, so the ratio holds on a loaded machine;
// use --benchmark_repetitions=5 and read the medians. The cache is off and
// two files alternate for the load rows, so every load decodes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "graphics/image/image.h"
#include "graphics/image/rc_format.h"
#include "runtime/resources/filelookup.h"
#include "tests/support/image_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using fixtures::Bytes;

constexpr int kW = 1280, kH = 720;
constexpr size_t kStride = (kW * 3 + 3) / 4 * 4;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// A picture that compresses like an illustration: smooth gradients, flat
// shapes and a little grain.
Bytes Illustration(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bgr(size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      uint8_t* p = &bgr[(size_t(y) * kW + x) * 3];
      const int grain = int(rng() % 5) - 2;
      const bool shape = ((x / 160 + y / 120) % 3 == 0) && (x % 160 > 20) && (y % 120 > 20);
      if (shape) {
        p[0] = 200, p[1] = 120, p[2] = 60;
      } else {
        p[0] = uint8_t(std::clamp(x * 255 / kW + grain, 0, 255));
        p[1] = uint8_t(std::clamp(y * 255 / kH + grain, 0, 255));
        p[2] = uint8_t(std::clamp((x + y) * 127 / (kW + kH) + 64 + grain, 0, 255));
      }
    }
  }
  return bgr;
}

// The files, once, in a folder of their own that the file lookup serves.
struct Files {
  std::filesystem::path dir;
  Bytes picture, rc8_data, rct_data, indices;
  Files() {
    dir = std::filesystem::temp_directory_path() / ("tavoro-image-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    picture = Illustration(1);
    const Bytes rgb = fixtures::BgrToRgb(picture);
    const Bytes png = fixtures::MakePng(kW, kH, rgb, fixtures::PngSpec{});
    const Bytes jpeg = fixtures::MakeJpeg(kW, kH, 3, rgb, 90);
    for (const char* name : {"a", "b", "c"}) {
      Save(std::string(name) + ".png", png);
      Save(std::string(name) + "j.jpg", jpeg);
    }
    indices.resize(size_t(kW) * kH);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(picture[i * 3] / 16 * 16 + picture[i * 3 + 1] / 16);
    rc8_data = fixtures::EncodeRcData(indices, kW, kH, 1);
    rct_data = fixtures::EncodeRcData(picture, kW, kH, 3);
    SetBaseFolder(dir.string());
  }
  ~Files() { std::filesystem::remove_all(dir); }
  void Save(const std::string& name, const Bytes& b) {
    std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
};

Files& TheFiles() {
  static Files files;
  return files;
}

// ---- the bare library decodes ---------------------------------------------------

int BarePngRows(png_structp png, png_infop info, std::FILE* f, uint8_t* out) {
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out + size_t(y) * kStride, nullptr);
  return 0;
}

void BarePng(const std::string& path, uint8_t* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  BarePngRows(png, info, f, out);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
}

void BareJpeg(const std::string& path, uint8_t* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[8];
    JDIMENSION n = 0;
    for (; n < 8 && cinfo.output_scanline + n < cinfo.output_height; ++n)
      rows[n] = out + size_t(cinfo.output_scanline + n) * kStride;
    jpeg_read_scanlines(&cinfo, rows, n);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
}

// ---- side by side -------------------------------------------------------------------

// ours and theirs once per iteration; the reported time is ours.
void SideBySide(benchmark::State& state, const char* ratio_name, const std::function<void()>& ours,
                const std::function<void()>& theirs, int64_t pixels) {
  double a = 0, b = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ours();
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    theirs();
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    state.SetIterationTime(Seconds(t0, t1));
    a += Seconds(t0, t1);
    b += Seconds(t1, t2);
  }
  const double n = double(state.iterations());
  state.counters["ms"] = a / n * 1e3;
  state.counters[std::string(ratio_name).substr(2) + "_ms"] = b / n * 1e3;
  state.counters[ratio_name] = b > 0 ? a / b : 0;
  state.counters["Mpix/s"] = a > 0 ? n * double(pixels) / 1e6 / a : 0;
}

// The page builtins' path: the name resolved, then a new page loaded.
void LoadThroughBuiltinPath(const char* name) {
  std::string file;
  if (ResolveImageFile(name, &file) == 0) ReleasePage(LoadImagePage(file), 0);
}

void Load(benchmark::State& state, const char* first, const char* second, const char* file,
          void (*bare)(const std::string&, uint8_t*)) {
  Files& files = TheFiles();
  SetImageCacheBudget(0);
  int turn = 0;
  const std::string path = files.Path(file);
  SideBySide(
      state, "x_bare", [&] { LoadThroughBuiltinPath(++turn % 2 ? first : second); },
      [&] {
        // A new zero-filled image each time, as every loader hands out.
        std::vector<uint8_t> rows(kStride * kH + 32);
        bare(path, rows.data());
        benchmark::DoNotOptimize(rows.data());
      },
      int64_t(kW) * kH);
}

void BM_LoadPng(benchmark::State& state) { Load(state, "a", "b", "a.png", BarePng); }
void BM_LoadJpeg(benchmark::State& state) { Load(state, "aj", "bj", "aj.jpg", BareJpeg); }

void Decode(benchmark::State& state, bool rct) {
  Files& files = TheFiles();
  const int bpp = rct ? 3 : 1;
  const size_t bytes = size_t(kW) * kH * bpp;
  std::vector<uint8_t> out(bytes + 32), copy(bytes + 32);
  const Bytes& data = rct ? files.rct_data : files.rc8_data;
  const Bytes& source = rct ? files.picture : files.indices;
  const char* why = nullptr;
  SideBySide(
      state, "x_memcpy",
      [&] {
        if (rct) DecodeRctPixels(data, kW, kH, out.data(), &why);
        else DecodeRc8Pixels(data, kW, kH, out.data(), &why);
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        std::memcpy(copy.data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
      },
      int64_t(kW) * kH);
  state.counters["compressed_KiB"] = double(data.size()) / 1024;
}

void BM_DecodeRc8(benchmark::State& state) { Decode(state, false); }
void BM_DecodeRct(benchmark::State& state) { Decode(state, true); }

// A hit (a copy of the cached pixels, or the cached page itself) against a
// miss (another file of the same picture decoded, the cache off).
void Cache(benchmark::State& state, bool shared) {
  TheFiles();
  SetImageCacheBudget(256u << 20);
  std::string file;
  ResolveImageFile("a", &file);
  // Held, so that the cache keeps it with the budget at 0.
  const PageId held = LoadImageShared(file);
  SetImageCacheBudget(0);
  int turn = 0;
  SideBySide(
      state, "x_miss",
      [&] {
        if (shared) {
          PageId p = LoadImageShared(file);
          benchmark::DoNotOptimize(p);
          ReleaseImageShared(p);
        } else {
          ReleasePage(LoadImagePage(file), 0);
        }
      },
      [&] { LoadThroughBuiltinPath(++turn % 2 ? "b" : "c"); }, int64_t(kW) * kH);
  ReleaseImageShared(held);
}

void BM_CacheHit(benchmark::State& state) { Cache(state, false); }
void BM_CacheSharedHit(benchmark::State& state) { Cache(state, true); }

}  // namespace

BENCHMARK(BM_LoadPng)->Name("Load/png")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJpeg)->Name("Load/jpeg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRc8)->Name("Decode/rc8")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRct)->Name("Decode/rct")->UseManualTime()->Unit(benchmark::kMillisecond);
// A hit is so much faster than the miss beside it that a time target would
// run the misses for hours: a fixed count instead.
BENCHMARK(BM_CacheHit)->Name("Cache/hit")->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheSharedHit)
    ->Name("Cache/shared_hit")
    ->UseManualTime()
    ->Iterations(100)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
