// A save with a 1 MB object pool and a 640 x 480 thumbnail: the snapshot and
// the atomic write of a quick save, the file's bytes alone, and the load
// (checked whole, then restored into thread 0).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "platform/ui.h"
#include "runtime/debug/savepath.h"
#include "runtime/save/savefile.h"
#include "runtime/save/syscmd.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

struct Game {
  std::string root, path;
  Game() {
    platform::SetHeadless(true);
    root = (std::filesystem::temp_directory_path() / ("tavoro-save-bench-" + std::to_string(std::random_device{}())))
               .string();
    std::filesystem::create_directories(root);
    SetSaveRoot(root);
    path = SavePath("savedata\\tavoro_0001.sav");
    VarTableInit(GlobalTable());
    SwitchScriptThread(CreateScriptThread(0));
    // About 800 KB of int arrays and 215 KB of strings, some shared.
    for (int k = 0; k < 200; ++k) {
      ValueCell c{uint32_t(k + 1), kTypeIntArray, kScopeGlobal, {0}};
      c.v.arr = NewArray(kTypeIntArray, 1000, 1, 1);
      VarTableAppend(GlobalTable(), c);
    }
    for (int k = 0; k < 5000; ++k) {
      ValueCell c{uint32_t(100000 + k), kTypeString, kScopeGlobal, {0}};
      c.v.str = NewString("a string of thirty bytes #" + std::to_string(k % 10000));
      VarTableAppend(GlobalTable(), c);
    }
    Thumbnail& t = GetThumbnail();
    t.width = 640;
    t.height = 480;
    t.bgr.assign(640u * 480u * 3u, 0x5A);
    SetSavingEnabled(true);
    SetSaveMenuEnabled(true);
    TakeSavePoint();
    WriteSaveFile(path);
  }
};

Game& TheGame() {
  static Game g;
  return g;
}

void BM_QuickSave(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) {
    TakeSavePoint();
    benchmark::DoNotOptimize(WriteSaveFile(g.path));
  }
  std::vector<uint8_t> bytes = BuildSaveFile();
  state.counters["file_bytes"] = double(bytes.size());
}

void BM_BuildSaveBytes(benchmark::State& state) {
  TheGame();
  for (auto _ : state) benchmark::DoNotOptimize(BuildSaveFile());
}

void BM_LoadSave(benchmark::State& state) {
  Game& g = TheGame();
  for (auto _ : state) {
    SetPendingLoad(g.path);
    benchmark::DoNotOptimize(LoadSaveFile());
  }
}

BENCHMARK(BM_QuickSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildSaveBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSave)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
