// Text drawing: glyphs served from the glyph cache against glyphs drawn by
// FreeType and filtered, one 30-character line with each effect, a full text
// window page of four such lines with outline and shadow from cached glyphs
// (aim: within 1 ms), and the start-up build of a glyph-cache file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "graphics/page/page.h"
#include "graphics/text/render.h"
#include "platform/font.h"
#include "platform/text.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"
#include "runtime/resources/sjis_literal.h"

namespace {

// 30 full-width characters of ordinary text.
const std::string& Line30() {
  static const std::string s = SJ("今日は良い天気ですね。一緒に散歩に行きませんか？公園の桜が");
  return s;
}

PageId Page() {
  static PageId p = [] {
    platform::SetBoxFont(false);
    SetSaveRoot(std::filesystem::temp_directory_path().string());
    return CreatePage24(640, 480, 1);
  }();
  return p;
}

FontRecord Record(int effect_type) {
  FontRecord r = DefaultFontRecord();
  r.size = 24;
  r.width = 12;
  r.effect = effect_type < 0 ? kEffectNone : int32_t(uint32_t(effect_type) << 24 | 0x202020);
  UpdateCacheUsable(r);
  return r;
}

// One glyph per call, cycling through the pre-build list.
void Glyphs(benchmark::State& state, bool cached) {
  PageId page = Page();
  if (cached) OpenFontCache(DefaultFontRecord().face, 48, 96);
  else FontCacheFlush();
  FontRecord r = Record(-1);
  std::string_view list = FontCachePrebuildList().substr(0, 2 * 400);
  if (cached)  // warm: every glyph of the cycle is in the cache
    for (size_t i = 0; i < list.size(); i += 2) RenderText(&r, page, list.substr(i, 2), nullptr, true);
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RenderText(&r, page, list.substr(i, 2), nullptr, true));
    i = (i + 2) % list.size();
  }
  state.SetItemsProcessed(state.iterations());
  FontCacheFlush();
}
void BM_GlyphCached(benchmark::State& state) { Glyphs(state, true); }
void BM_GlyphUncached(benchmark::State& state) { Glyphs(state, false); }
BENCHMARK(BM_GlyphCached);
BENCHMARK(BM_GlyphUncached);

// A 30-character line from cached glyphs: no effect (-1), shadow (0), outline (1).
void BM_RenderLine30(benchmark::State& state) {
  PageId page = Page();
  OpenFontCache(DefaultFontRecord().face, 48, 96);
  FontRecord r = Record(int(state.range(0)));
  RenderText(&r, page, Line30(), nullptr, true);
  for (auto _ : state) benchmark::DoNotOptimize(RenderText(&r, page, Line30(), nullptr, true));
  state.SetItemsProcessed(state.iterations() * 30);
  FontCacheFlush();
}
BENCHMARK(BM_RenderLine30)->Arg(-1)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The text window's page: four lines of 30 full-width characters with outline and shadow.
void BM_TextWindowPage(benchmark::State& state) {
  PageId page = Page();
  OpenFontCache(DefaultFontRecord().face, 48, 96);
  FontRecord r = Record(2);
  RenderText(&r, page, Line30(), nullptr, true);
  for (auto _ : state) {
    for (int line = 0; line < 4; ++line) {
      r.x = 10;
      r.y = 300 + 32 * line;
      benchmark::DoNotOptimize(RenderText(&r, page, Line30(), nullptr, true));
    }
  }
  state.SetItemsProcessed(state.iterations() * 120);
  FontCacheFlush();
}
BENCHMARK(BM_TextWindowPage)->Unit(benchmark::kMicrosecond);

// The start-up build of one glyph-cache file of the 2,222 listed characters.
void BM_BuildFontCache(benchmark::State& state) {
  Page();
  std::filesystem::path root = std::filesystem::temp_directory_path() / "tavoro-fc-bench";
  SetSaveRoot(root.string());
  SetEnvValue("FC_NAME", SJ("ＭＳ ゴシック"));
  SetEnvValue("FC_HEIGHT", "24");
  SetEnvValue("FC_WIDTH", "12");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
    BuildFontCache();
  }
  std::filesystem::remove_all(root);
  ClearEnvValues();
  SetSaveRoot(std::filesystem::temp_directory_path().string());
}
BENCHMARK(BM_BuildFontCache)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
